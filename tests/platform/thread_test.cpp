#include "platform/thread.h"

#include "allocationcount.h"
#include "platform/carrierpool.h"
#include "testsupport.h"
#include "threadstartlimit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its runs and records the thread data it saw; a run can be held at
// its start until released.
class ProbeThread : public zr::ZRThread {
public:
    explicit ProbeThread(zr::TLSData* data, bool hold = false) : ZRThread(data), m_hold(hold) {}
    ~ProbeThread() override { join(); }

    void run() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++runs;
        seen = zr::getCurrentThreadData();
        ranOn = std::this_thread::get_id();
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
    }

    void awaitRuns(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return runs >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    int runCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return runs;
    }

    int runs = 0;
    zr::TLSData* seen = reinterpret_cast<zr::TLSData*>(1);
    std::thread::id ranOn;

private:
    bool m_hold;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

TEST(ThreadTest, CurrentThreadData)
{
    zr::TLSData mainData;
    zr::registerMainThread(&mainData);
    EXPECT_EQ(zr::getCurrentThreadData(), &mainData);

    zr::TLSData workerData;
    struct Case {
        zr::TLSData* data;
    };
    for (const Case& c : {Case{&workerData}, Case{nullptr}}) {
        ProbeThread thread(c.data);
        thread.start();
        thread.join();
        EXPECT_EQ(thread.seen, c.data);
    }
    // A thread without data does not inherit the main thread's.
    EXPECT_EQ(zr::getCurrentThreadData(), &mainData);
    std::thread plain([] { EXPECT_EQ(zr::getCurrentThreadData(), nullptr); });
    plain.join();
    // Leave no pointer to this test's data behind for later tests.
    zr::registerMainThread(nullptr);
    EXPECT_EQ(zr::getCurrentThreadData(), nullptr);
}

TEST(ThreadTest, StartWhileRunningStartsNothing)
{
    ProbeThread thread(nullptr, true);
    thread.start();
    thread.awaitRuns(1);
    thread.start();
    thread.release();
    thread.join();
    EXPECT_EQ(thread.runCount(), 1);

    // After it ended, a start runs it anew.
    thread.start();
    thread.join();
    EXPECT_EQ(thread.runCount(), 2);
}

TEST(ThreadTest, JoinOfNeverStartedThreadReturns)
{
    ProbeThread thread(nullptr);
    thread.join();
    thread.join();
    EXPECT_EQ(thread.runCount(), 0);
}

using zrtest::StartLimit;

using zrtest::contains;

TEST(ThreadTest, AThreadThatCannotStartRunsOnlyWhenRunHere)
{
    zr::TLSData mainData;
    zr::registerMainThread(&mainData);
    zr::TLSData workerData;
    ProbeThread thread(&workerData);
    bool started = true;
    {
        zrtest::StdoutCapture capture;
        {
            StartLimit none(0);
            started = thread.start();
        }
        thread.join();
        // The start says nothing; its set's owner tells why, once, as a
        // warning: the work goes on.
        EXPECT_EQ(capture.text(), "");
    }
    zrtest::StdoutCapture capture;
    EXPECT_EQ(zr::noteStartedThreads(0, 1), 1u);
    const std::string log = capture.text();
    EXPECT_FALSE(started);
    EXPECT_EQ(thread.runCount(), 0);
    EXPECT_EQ(log, "[WARNING]  Could not start a thread: Resource temporarily unavailable\n"
                   "[WARNING]  Only 0 of 1 threads could be started, working on 1\n");

    // The calling thread does the run, with the thread's data meanwhile.
    thread.runHere();
    thread.join();
    EXPECT_EQ(thread.runCount(), 1);
    EXPECT_EQ(thread.ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.seen, &workerData);
    EXPECT_EQ(zr::getCurrentThreadData(), &mainData);
    // Starts succeed again once the limit is lifted.
    EXPECT_TRUE(thread.start());
    thread.join();
    EXPECT_EQ(thread.runCount(), 2);
    EXPECT_NE(thread.ranOn, std::this_thread::get_id());
    zr::registerMainThread(nullptr);
}

// Takes items from a shared count until none is left, noting which thread
// took them.
class DrainThread : public zr::ZRThread {
public:
    struct Pool {
        std::atomic<int> left{0};
        std::atomic<int> taken{0};
        std::mutex mutex;
        std::set<std::thread::id> takers;
    };
    explicit DrainThread(Pool& pool) : ZRThread(nullptr), m_pool(pool) {}
    ~DrainThread() override { join(); }
    void run() override
    {
        while (m_pool.left.fetch_sub(1) > 0) {
            ++m_pool.taken;
            std::lock_guard<std::mutex> lock(m_pool.mutex);
            m_pool.takers.insert(std::this_thread::get_id());
        }
    }

private:
    Pool& m_pool;
};

TEST(ThreadSetTest, TheThreadsThatStartDoAllTheWork)
{
    const struct Case {
        int limit;
        uint32_t started;
        const char* warning;
    } cases[] = {
        {-1, 4, nullptr},
        {2, 2, "[WARNING]  Only 2 of 4 threads could be started, working on 2\n"},
        {0, 0, "[WARNING]  Only 0 of 4 threads could be started, working on 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        DrainThread::Pool pool;
        pool.left = 2000;
        std::vector<std::unique_ptr<DrainThread>> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back(new DrainThread(pool));
        }
        zrtest::StdoutCapture capture;
        uint32_t started = 0;
        {
            StartLimit limit(c.limit);
            started = zr::startThreads(threads);
        }
        zr::joinThreads(threads);
        const std::string log = capture.text();
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(pool.taken, 2000);
        EXPECT_LE(pool.takers.size(), size_t(std::max(c.started, 1u)));
        // Only with no thread started does the calling thread take items.
        EXPECT_EQ(pool.takers.count(std::this_thread::get_id()), c.started == 0 ? 1u : 0u);
        if (c.warning) {
            EXPECT_EQ(log.find(c.warning), log.rfind(c.warning)) << log;
            EXPECT_TRUE(contains(log, c.warning)) << log;
        } else {
            EXPECT_FALSE(contains(log, "[WARNING]")) << log;
        }
    }
}

// Throws from its run when told to, else notes that it ran to its end.
class ThrowingThread : public zr::ZRThread {
public:
    enum Throw { NOTHING, OUT_OF_MEMORY, OTHER };
    explicit ThrowingThread(Throw what) : ZRThread(nullptr), m_what(what) {}
    ~ThrowingThread() override { join(); }
    void run() override
    {
        if (m_what == OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        if (m_what == OTHER) {
            throw std::runtime_error("not memory");
        }
        ended = true;
    }
    std::atomic<bool> ended{false};

private:
    Throw m_what;
};

// On a started thread, running out of memory ends the process at once with
// the one line and status 1, also when other threads fail alike or wait for
// the failed one; run on the calling thread, the exception is the caller's.
TEST(ThreadTest, OutOfMemoryInARun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The log goes to the standard output; the death test reads
            // the standard error.
            dup2(2, 1);
            std::vector<std::unique_ptr<ThrowingThread>> set;
            for (int i = 0; i < 8; ++i) {
                set.emplace_back(new ThrowingThread(ThrowingThread::OUT_OF_MEMORY));
            }
            zr::startThreads(set);
            zr::joinThreads(set);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Out of memory while running the action");

    ThrowingThread here(ThrowingThread::OUT_OF_MEMORY);
    EXPECT_THROW(here.runHere(), std::bad_alloc);
    EXPECT_NO_THROW(here.join());
}

TEST(ThreadTest, AnyOtherExceptionInARunStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ThrowingThread thread(ThrowingThread::OTHER);
            thread.start();
            thread.join();
        },
        "");
}

TEST(MiniThreadTest, RestartOfEndedUnjoinedThread)
{
    struct Counter : zr::Runnable {
        std::atomic<int> runs{0};
        void run() override { ++runs; }
    } counter;
    std::unique_ptr<zr::MiniThread> thread(zr::createMiniThread(&counter, nullptr));
    EXPECT_FALSE(thread->isRunning());
    for (int round = 1; round <= 3; ++round) {
        thread->start();
        // Ended, but nobody joined it: the next start must join it first.
        while (thread->isRunning()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(counter.runs, round);
    }
    thread->join();
    thread->join();
    EXPECT_FALSE(thread->isRunning());
}

// Runs held until all have started, so that each gets an operating-system
// thread of its own, then released together.
struct HeldRun : zr::Runnable {
    std::atomic<int>& started;
    const std::atomic<bool>& released;
    HeldRun(std::atomic<int>& started_, const std::atomic<bool>& released_) : started(started_), released(released_)
    {
    }
    void run() override
    {
        ++started;
        while (!released.load()) {
            std::this_thread::yield();
        }
    }
};

// The carriers of `runs` runs at once, in a process of their own (a pool
// that starts empty), go back to the pool once their runs end without
// allocating: memory that runs out there cannot change how the run ends.
TEST(MiniThreadTest, ACarrierReturningToThePoolAllocatesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int runs : {1, 2, 3, 9}) {
        SCOPED_TRACE(std::to_string(runs) + " runs at once");
        EXPECT_EXIT(
            {
                std::atomic<int> started{0};
                std::atomic<bool> released{false};
                std::vector<std::unique_ptr<HeldRun>> held;
                std::vector<std::unique_ptr<zr::MiniThread>> threads;
                for (int k = 0; k < runs; ++k) {
                    held.emplace_back(new HeldRun(started, released));
                    threads.emplace_back(zr::createMiniThread(held.back().get(), nullptr));
                    if (!threads.back()->start()) {
                        std::_Exit(3);
                    }
                }
                while (started.load() < runs) {
                    std::this_thread::yield();
                }
                long allocations = 0;
                {
                    const zrtest::AllocationCount count;
                    released.store(true);
                    for (auto& thread : threads) {
                        thread->join();
                    }
                    while (zr::idleThreadCarriersForTesting() < size_t(runs)) {
                        std::this_thread::yield();
                    }
                    allocations = count.allocations();
                }
                std::fprintf(stderr, "allocations on the way back: %ld\n", allocations);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "allocations on the way back: 0\n");
    }
}

// Runs started from several threads at once, over and over, as the phases
// of a bake start and end their workers: every run is carried out once,
// with its own thread data, and every join returns once its run is over.
TEST(MiniThreadTest, ManyRunsStartedAndJoinedAtOnce)
{
    struct Probe : zr::Runnable {
        zr::TLSData* expected = nullptr;
        std::atomic<int> runs{0};
        std::atomic<int> wrongData{0};
        void run() override
        {
            if (zr::getCurrentThreadData() != expected)
                ++wrongData;
            ++runs;
        }
    };
    constexpr int STARTERS = 4;
    constexpr int PER_STARTER = 6;
    constexpr int ROUNDS = 150;
    std::vector<zr::TLSData> data(STARTERS * PER_STARTER);
    std::vector<Probe> probes(STARTERS * PER_STARTER);
    std::vector<std::thread> starters;
    for (int s = 0; s < STARTERS; ++s) {
        starters.emplace_back([&, s] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::vector<std::unique_ptr<zr::MiniThread>> threads;
                for (int k = 0; k < PER_STARTER; ++k) {
                    Probe& probe = probes[s * PER_STARTER + k];
                    // Every other round without thread data: a carrier that
                    // ran with data must not hand it on.
                    zr::TLSData* mine = round % 2 ? nullptr : &data[s * PER_STARTER + k];
                    probe.expected = mine;
                    threads.emplace_back(zr::createMiniThread(&probe, mine));
                    threads.back()->start();
                }
                for (int k = 0; k < PER_STARTER; ++k) {
                    threads[k]->join();
                    EXPECT_FALSE(threads[k]->isRunning());
                    EXPECT_EQ(probes[s * PER_STARTER + k].runs, round + 1);
                }
            }
        });
    }
    for (std::thread& t : starters)
        t.join();
    for (const Probe& probe : probes) {
        EXPECT_EQ(probe.runs, ROUNDS);
        EXPECT_EQ(probe.wrongData, 0);
    }
}

TEST(TLSEntryTableTest, InitEntryTableRoundsToPowerOfTwo)
{
    struct Case {
        uint32_t requested;
        uint32_t entries;
    };
    const Case cases[] = {{2, 2}, {5, 8}, {0, 1}, {1, 1}, {16, 16}, {17, 32}, {64, 64}};
    zr::TLSEntryTable table(128);
    zr::TLSData data;
    data.table128 = &table;
    for (const Case& c : cases) {
        data.initEntryTable(c.requested);
        EXPECT_EQ(table.capacity(), c.entries) << c.requested;
        EXPECT_EQ(table.mask(), c.entries - 1) << c.requested;
        EXPECT_EQ(table.shift(), 6u) << c.requested;
    }
    // Without a table there is nothing to size.
    zr::TLSData empty;
    empty.initEntryTable(4);
}

TEST(TLSEntryTableTest, ShiftFollowsObjectSize)
{
    struct Case {
        uint32_t objectSize;
        uint32_t shift;
    };
    const Case cases[] = {{64, 5}, {120, 6}, {56, 5}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {65, 6}, {128, 6}};
    zr::TLSEntryTable table(72);
    for (const Case& c : cases) {
        table.init(16, c.objectSize);
        EXPECT_EQ(table.shift(), c.shift) << c.objectSize;
    }
}

TEST(TLSEntryTableTest, EntriesAreContiguousAlignedAndEmpty)
{
    for (uint32_t size : {72u, 128u, 64u}) {
        zr::TLSEntryTable table(size);
        table.init(64, size - 8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(table.entry(0)) % 64, 0u) << size;
        EXPECT_EQ(static_cast<char*>(table.entry(1)) - static_cast<char*>(table.entry(0)), ptrdiff_t(size));
        for (uint32_t i = 0; i < table.capacity(); ++i) {
            EXPECT_EQ(*table.entryAs<const void*>(i), nullptr);
        }
    }
}

struct CachedRecord {
    const void* key;
    uint32_t rayId;
    float values[15];
};

TEST(TLSEntryTableTest, LookupMissesThenHitsAndConflictsEvict)
{
    zr::TLSEntryTable table(72);
    table.init(2, 120);
    ASSERT_EQ(table.mask(), 1u);
    ASSERT_EQ(table.shift(), 6u);

    alignas(64) static char objects[4 * 128];
    const void* a = objects;
    const void* neighbour = objects + (1u << 6);
    const void* conflicting = objects + (table.mask() + 1) * (1u << 6);

    bool hit = true;
    CachedRecord* record = table.lookupAs<CachedRecord>(a, hit);
    EXPECT_FALSE(hit);
    EXPECT_EQ(record->key, a);
    record->rayId = 7;
    record = table.lookupAs<CachedRecord>(a, hit);
    EXPECT_TRUE(hit);
    EXPECT_EQ(record->rayId, 7u);

    // The neighbour has its own entry; the conflicting object takes a's.
    table.lookup(neighbour, hit);
    EXPECT_FALSE(hit);
    table.lookup(a, hit);
    EXPECT_TRUE(hit);
    table.lookup(conflicting, hit);
    EXPECT_FALSE(hit);
    table.lookup(a, hit);
    EXPECT_FALSE(hit);
    table.lookup(neighbour, hit);
    EXPECT_TRUE(hit);
    EXPECT_EQ(table.lookups, 7u);
    EXPECT_EQ(table.hits, 3u);

    // Sizing again discards every key.
    table.init(2, 120);
    table.lookup(a, hit);
    EXPECT_FALSE(hit);
}

} // namespace
