// Threads as objects, and the per-thread data every thread may carry.
//
// A worker class derives from ZRThread, implements `run`, and is started and
// joined through its base. Each thread may carry a TLSData, found from any
// code on that thread through getCurrentThreadData().
//
// A start can fail when the system has no thread to spare: it is logged and
// reported, and the owner of a set of threads leaves the work to those that
// started (or does it on its own thread when none did). A std::bad_alloc
// that ends a run on a started thread ends the process at once (see
// endProcessForOutOfMemory in process.h): the other threads may be waiting
// for what that run would have done, under locks it held, so nothing
// waits for them. Run on the calling thread (runHere), the exception goes
// to the caller as any other would.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zr {

class TLSData;
class BenchmarkTable;

class Runnable {
public:
    virtual void run() = 0;
    virtual ~Runnable() = default;
};

// The operating-system thread behind a ZRThread (or any Runnable).
class MiniThread {
public:
    virtual ~MiniThread() = default;
    // Starts a thread running the owner's `run`. Does nothing while the
    // previous run is still going; after it ended the thread is started anew.
    // False when no thread could be started: nothing runs then; why is told
    // by noteStartedThreads, once for the set.
    virtual bool start() = 0;
    // Waits for the started thread to end. Returns at once when the thread
    // never started or was joined already. Concurrent joins are serialised.
    // Never throws.
    virtual void join() = 0;
    // Runs the owner's `run` on the calling thread, with this thread's
    // TLSData as the calling thread's meanwhile; for a thread that could not
    // be started. What the run throws goes to the caller.
    virtual void runHere() = 0;
    // True from `start` until the owner's `run` has returned.
    virtual bool isRunning() const = 0;
    // Makes this thread's TLSData the calling thread's.
    virtual void registerThreadData() = 0;
};

// A thread for `owner`, not started; `threadData` may be null. Neither is
// owned. The caller owns the result; deleting it joins a thread still
// unjoined.
MiniThread* createMiniThread(Runnable* owner, TLSData* threadData);

class ZRThread : public Runnable {
public:
    // `threadData` (may be null) becomes the thread's TLSData; not owned.
    explicit ZRThread(TLSData* threadData);
    // Joins, then frees the thread. It runs after the derived class's members
    // are gone, so owners join a running thread before deleting it.
    ~ZRThread() override;
    ZRThread(const ZRThread&) = delete;
    ZRThread& operator=(const ZRThread&) = delete;

    // False when the thread could not be started.
    bool start();
    void join();
    void runHere();

protected:
    MiniThread* m_miniThread;
};

// For the owner of a set of `requested` threads of which `started` could be
// started: when fewer started, logs once, as warnings, why the last start
// failed ("Could not start a thread: %s") and that only those work; returns
// how many threads do the work (at least 1: the calling thread runs one of
// them itself when none started).
uint32_t noteStartedThreads(uint32_t started, uint32_t requested);

// Starts every thread of a set (pointers, plain or smart) and returns how
// many started, noting it as above; when none did, the calling thread runs
// the first one's work before this returns. For sets whose threads share
// out the work among themselves as they go.
template <class Threads>
uint32_t startThreads(Threads& threads)
{
    uint32_t started = 0;
    for (auto& thread : threads) {
        started += thread->start() ? 1u : 0u;
    }
    noteStartedThreads(started, uint32_t(threads.size()));
    if (started == 0 && !threads.empty()) {
        threads.front()->runHere();
    }
    return started;
}

// Joins every thread of a set (pointers, plain or smart).
template <class Threads>
void joinThreads(Threads& threads)
{
    for (auto& thread : threads) {
        thread->join();
    }
}

// Gives the calling thread a name that tools such as top and gdb show; cut
// at 15 characters.
void nameCurrentThread(const char* name);

// For tests: from now on only `starts` more thread starts succeed, the
// following ones fail as when the system has no thread to spare; a negative
// count lifts the limit.
void limitThreadStartsForTesting(int starts);

// Per-thread cache of the last object seen per slot: a direct-mapped table of
// fixed-size raw entries. The first 8 bytes of an entry are the key (the
// address of the cached object, null when empty); the rest is data whose
// layout belongs to the using code. Entries are contiguous in a 64-byte
// aligned array, so an entry is aligned to the largest power of two dividing
// its size (8 for 72-byte entries). Each table belongs to one thread and
// takes no lock.
class TLSEntryTable {
public:
    // `entrySize`: bytes per entry, a multiple of 8 of at least 8 (72, 128
    // or 64 in the system). Starts with one empty entry.
    explicit TLSEntryTable(uint32_t entrySize);
    ~TLSEntryTable();
    TLSEntryTable(const TLSEntryTable&) = delete;
    TLSEntryTable& operator=(const TLSEntryTable&) = delete;

    // Discards all entries and makes the smallest power of two of at least
    // `capacity` (at least 1) empty ones. The address shift is derived from
    // the size of the cached objects: k - 1 for the smallest k with
    // 2^k >= objectSize (0 when k is 0), so that neighbours in an array of
    // such objects fall into different entries.
    void init(uint32_t capacity, uint32_t objectSize);

    // The entry for `object`; `hit` tells whether it already cached that
    // object. On a miss the key is set to `object` and the caller refills the
    // rest of the entry.
    void* lookup(const void* object, bool& hit)
    {
        ++lookups;
        const uintptr_t address = reinterpret_cast<uintptr_t>(object);
        unsigned char* entry = m_entries + ((address >> m_shift) & m_mask) * m_entrySize;
        const void* key;
        std::memcpy(&key, entry, sizeof(key));
        hit = key == object;
        if (hit) {
            ++hits;
        } else {
            std::memcpy(entry, &object, sizeof(object));
        }
        return entry;
    }

    template <class T>
    T* lookupAs(const void* object, bool& hit)
    {
        checkRecord<T>();
        return static_cast<T*>(lookup(object, hit));
    }

    void* entry(uint32_t index)
    {
        assert(index <= m_mask);
        return m_entries + index * m_entrySize;
    }

    template <class T>
    T* entryAs(uint32_t index)
    {
        checkRecord<T>();
        return static_cast<T*>(entry(index));
    }

    uint32_t entrySize() const { return m_entrySize; }
    uint32_t capacity() const { return m_mask + 1; }
    uint32_t mask() const { return m_mask; }
    uint32_t shift() const { return m_shift; }

    // Counted by lookup(); the users may read and reset them.
    uint32_t hits = 0;
    uint32_t lookups = 0;

private:
    // A record laid over an entry starts with the key and must fit.
    template <class T>
    void checkRecord() const
    {
        static_assert(std::is_trivially_copyable<T>::value, "entry records are raw bytes");
        static_assert(alignof(T) <= 8, "entries are only 8-byte aligned");
        assert(sizeof(T) <= m_entrySize);
    }

    unsigned char* m_entries = nullptr;
    uint32_t m_entrySize;
    uint32_t m_shift = 0;
    uint32_t m_mask = 0;
};

class TLSDataBase {
public:
    virtual ~TLSDataBase() = default;
};

// The per-thread data of a thread. Its owner (the object that owns the
// thread) fills in the pointers and frees the tables; nothing here is freed
// by the TLSData. Never shared between threads, never locked.
class TLSData : public TLSDataBase {
public:
    // Sizes the 128-byte table (120-byte objects) for `capacity` entries,
    // rounded up to a power of two. Does nothing when there is no such table.
    void initEntryTable(uint32_t capacity);

    uint32_t nextRayId = 0;
    TLSEntryTable* table72 = nullptr;
    TLSEntryTable* table128 = nullptr;
    BenchmarkTable* benchmarks = nullptr;
    TLSEntryTable* table64 = nullptr;
};

// Gives the calling thread, which must be the main thread, `threadData` as
// its TLSData and represents it by a thread object kept for the rest of the
// run. Called once during start-up, before any other thread is created.
void registerMainThread(TLSData* threadData);

// The calling thread's TLSData: null in a thread started without one and on
// the work server's threads.
TLSData* getCurrentThreadData();

} // namespace zr
