// Locks and wait conditions of the system: mutexes, reader-writer locks and
// condition signals behind small interfaces, made only by their factories,
// plus a scoped guard, a guard for one-time initialisation and two atomic
// counter operations.
#pragma once

#include <atomic>
#include <cstdint>

namespace zr {

class ZRMutex {
public:
    // Blocks until the mutex is held; always returns true.
    virtual bool lock() = 0;
    // Takes the mutex if it is free; true if it did.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual ~ZRMutex() = default;
};

// Threaded: a re-entrant mutex, the holder may lock it again and must unlock
// it as often. Not threaded: a mutex whose operations do nothing. `spin` is
// accepted for its callers' sake and has no effect here. Owned by the caller.
ZRMutex* createMutex(bool spin, bool threaded);

// A reader-writer lock. The threaded one prefers writers, so that a stream
// of readers cannot starve a writer. Consequence: a thread that takes the
// shared side twice deadlocks if a writer queues between the two; nested
// shared locking is safe only on locks that are never taken exclusively
// (such as the texture tile buffers' locks).
class ZRRWLock {
public:
    virtual ~ZRRWLock() = default;
    // The threaded lock never tries: both return false without locking.
    // The do-nothing lock returns true.
    virtual bool tryLockShared() = 0;
    virtual bool tryLockExclusive() = 0;
    virtual void lockShared() = 0;
    virtual void lockExclusive() = 0;
    virtual void unlockShared() = 0;
    virtual void unlockExclusive() = 0;
};

// Threaded: a writer-preferring reader-writer lock. Not threaded: a lock
// whose operations do nothing. Owned by the caller.
ZRRWLock* createRWLock(bool threaded);

// The native reader-writer lock needs no lookup here: always true. With
// `verbose` it says so on standard output.
bool importSlimRWLock(bool verbose);

// A condition signal used with a ZRMutex. A notification reaches only the
// threads waiting when it is given: one given while nobody waits is lost, so
// callers test their condition under the mutex before waiting. `wait` never
// returns without a notification.
class ZRSignal {
public:
    virtual ~ZRSignal() = default;
    // The caller holds `mutex` exactly once. Releases it, waits for a
    // notification given after the call began, and holds it again on return.
    virtual void wait(ZRMutex& mutex) = 0;
    // Like wait, but gives up once sleepMilliseconds(seconds) (process.h)
    // have passed without a notification for it. True when notified.
    virtual bool waitFor(ZRMutex& mutex, float seconds) = 0;
    // Wakes one waiting thread, if any waits.
    virtual void notifyOne() = 0;
    // Wakes every thread waiting now.
    virtual void notifyAll() = 0;
};

// Always a real signal, also when threading is off. Owned by the caller.
ZRSignal* createSignal();

// Full-barrier atomic read-modify-write on the caller's 32-bit word; both
// return the new value.
uint32_t atomicIncrement(uint32_t* counter);
uint32_t atomicDecrement(uint32_t* counter);

// Locks for the lifetime of the guard, also when an exception passes.
class ScopedLock {
public:
    explicit ScopedLock(ZRMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~ScopedLock() { m_mutex->unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    ZRMutex* m_mutex;
};

// Makes something happen once when several threads may ask at the same
// time. The owner tests `isDone()`; when false it locks `mutex`, tests again,
// initialises and calls `setDone()`, then unlocks. The mutex is always a
// real one, also when threading is off.
class LazyInitGuard {
public:
    LazyInitGuard();
    ~LazyInitGuard();
    LazyInitGuard(const LazyInitGuard&) = delete;
    LazyInitGuard& operator=(const LazyInitGuard&) = delete;

    // Acquire: what the initialising thread wrote before setDone is visible
    // once this returns true.
    bool isDone() const { return done.load(std::memory_order_acquire); }
    void setDone() { done.store(true, std::memory_order_release); }

    ZRMutex* mutex;
    std::atomic<bool> done;
};

} // namespace zr
