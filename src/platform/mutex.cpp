#include "platform/mutex.h"

#include "platform/process.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace zr {

namespace {

class DummyMutex : public ZRMutex {
public:
    bool lock() override { return true; }
    bool tryLock() override { return true; }
    void unlock() override {}
};

// Re-entrant: some callers lock again a mutex they already hold.
class PosixMutex : public ZRMutex {
public:
    PosixMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PosixMutex() override { pthread_mutex_destroy(&m_mutex); }
    PosixMutex(const PosixMutex&) = delete;
    PosixMutex& operator=(const PosixMutex&) = delete;

    bool lock() override
    {
        pthread_mutex_lock(&m_mutex);
        return true;
    }
    bool tryLock() override { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() override { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

class ZRRWLockDummy : public ZRRWLock {
public:
    bool tryLockShared() override { return true; }
    bool tryLockExclusive() override { return true; }
    void lockShared() override {}
    void lockExclusive() override {}
    void unlockShared() override {}
    void unlockExclusive() override {}
};

class PosixRWLock : public ZRRWLock {
public:
    PosixRWLock()
    {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~PosixRWLock() override { pthread_rwlock_destroy(&m_lock); }
    PosixRWLock(const PosixRWLock&) = delete;
    PosixRWLock& operator=(const PosixRWLock&) = delete;

    // Callers rely on these never taking the lock.
    bool tryLockShared() override { return false; }
    bool tryLockExclusive() override { return false; }
    void lockShared() override { pthread_rwlock_rdlock(&m_lock); }
    void lockExclusive() override { pthread_rwlock_wrlock(&m_lock); }
    void unlockShared() override { pthread_rwlock_unlock(&m_lock); }
    void unlockExclusive() override { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};

// A condition variable with counters: `releaseCount` waiters may leave, but
// only those that began before the latest effective notification (their
// remembered generation differs), so a late waiter never takes a wake-up
// meant for an earlier one and a notification without waiters is lost.
class PosixSignal : public ZRSignal {
public:
    void wait(ZRMutex& mutex) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const uint32_t generation = m_generation;
        ++m_waiters;
        // Registered before the caller's mutex opens: a notifier that takes
        // it next already counts this waiter.
        mutex.unlock();
        while (m_releaseCount == 0 || m_generation == generation) {
            m_wake.wait(guard);
        }
        --m_waiters;
        --m_releaseCount;
        guard.unlock();
        mutex.lock();
    }

    bool waitFor(ZRMutex& mutex, float seconds) override
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepMilliseconds(seconds));
        std::unique_lock<std::mutex> guard(m_lock);
        const uint32_t generation = m_generation;
        ++m_waiters;
        mutex.unlock();
        bool notified = true;
        while (m_releaseCount == 0 || m_generation == generation) {
            // A notification counted for this waiter before the deadline
            // passed is still taken, so that no release is left over.
            if (m_wake.wait_until(guard, deadline) == std::cv_status::timeout
                && (m_releaseCount == 0 || m_generation == generation)) {
                notified = false;
                break;
            }
        }
        --m_waiters;
        if (notified) {
            --m_releaseCount;
        }
        guard.unlock();
        mutex.lock();
        return notified;
    }

    void notifyOne() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_waiters <= m_releaseCount) {
                return;
            }
            ++m_releaseCount;
            ++m_generation;
        }
        // Every waiter re-checks; only `releaseCount` of the eligible ones
        // leave. Woken outside the lock so that they need not wait for it.
        m_wake.notify_all();
    }

    void notifyAll() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_waiters == 0) {
                return;
            }
            m_releaseCount = m_waiters;
            ++m_generation;
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int32_t m_waiters = 0;
    int32_t m_releaseCount = 0;
    uint32_t m_generation = 0;
};

} // namespace

ZRMutex* createMutex(bool /*spin*/, bool threaded)
{
    if (!threaded) {
        return new DummyMutex();
    }
    return new PosixMutex();
}

ZRRWLock* createRWLock(bool threaded)
{
    if (!threaded) {
        return new ZRRWLockDummy();
    }
    return new PosixRWLock();
}

bool importSlimRWLock(bool verbose)
{
    if (verbose) {
        std::fputs("Successfully imported Fast RWLock\n", stdout);
        std::fflush(stdout);
    }
    return true;
}

ZRSignal* createSignal()
{
    return new PosixSignal();
}

uint32_t atomicIncrement(uint32_t* counter)
{
    return __atomic_add_fetch(counter, 1u, __ATOMIC_SEQ_CST);
}

uint32_t atomicDecrement(uint32_t* counter)
{
    return __atomic_sub_fetch(counter, 1u, __ATOMIC_SEQ_CST);
}

LazyInitGuard::LazyInitGuard() : mutex(new PosixMutex()), done(false) {}

LazyInitGuard::~LazyInitGuard()
{
    delete mutex;
}

} // namespace zr
