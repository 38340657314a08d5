/*
 * Tests the locks, the signal, the atomic counters and the lazy-initialisation guard with real
 * threads. What must happen is awaited through joins, promises or polling under the mutex, so slow
 * machines only take longer; fixed sleeps serve only to show that something does not happen. The
 * signal tests mostly share SignalFixture, whose counters are guarded by the same mutex its
 * waiters hand to wait, and each waiter needs a notification before its thread can be joined.
 */
#include "platform/mutex.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a wrongly released thread to get going; used only where a
// test must show that something does NOT happen.
constexpr auto SETTLE = 20ms;

// Tries the mutex from another thread, because the holder's own tryLock succeeds on a reentrant
// mutex and would prove nothing. std::launch::async matters: a deferred task would run inside
// get() on the calling thread. A successful try is undone, so the mutex is left as it was found.
bool tryLockElsewhere(zr::ZRMutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               const bool taken = mutex.tryLock();
               if (taken) {
                   mutex.unlock();
               }
               return taken;
           })
        .get();
}

TEST(MutexTest, ThreadedMutexIsReentrantAndExcludesOthers)
{
    std::unique_ptr<zr::ZRMutex> mutex(zr::createMutex(true, true));
    EXPECT_TRUE(mutex->lock());
    EXPECT_TRUE(mutex->lock());
    EXPECT_FALSE(tryLockElsewhere(*mutex));
    mutex->unlock();
    EXPECT_FALSE(tryLockElsewhere(*mutex)) << "held until unlocked as often as locked";
    mutex->unlock();
    EXPECT_TRUE(tryLockElsewhere(*mutex));

    // The holder may also re-enter through tryLock.
    EXPECT_TRUE(mutex->tryLock());
    EXPECT_TRUE(mutex->tryLock());
    mutex->unlock();
    mutex->unlock();
    EXPECT_TRUE(tryLockElsewhere(*mutex));
}

TEST(MutexTest, UnthreadedMutexesDoNothing)
{
    for (bool spin : {true, false}) {
        std::unique_ptr<zr::ZRMutex> mutex(zr::createMutex(spin, false));
        EXPECT_TRUE(mutex->lock());
        EXPECT_TRUE(mutex->tryLock());
        // Another thread gets in although this one has locked twice, so such a mutex excludes
        // nobody.
        EXPECT_TRUE(tryLockElsewhere(*mutex));
        mutex->unlock();
        mutex->unlock();
    }
}

TEST(MutexTest, ScopedLockHoldsForItsScope)
{
    std::unique_ptr<zr::ZRMutex> mutex(zr::createMutex(true, true));
    {
        zr::ScopedLock lock(mutex.get());
        EXPECT_FALSE(tryLockElsewhere(*mutex));
    }
    EXPECT_TRUE(tryLockElsewhere(*mutex));
}

TEST(RWLockTest, ReadersShareAndWriterWaitsForAll)
{
    std::unique_ptr<zr::ZRRWLock> lock(zr::createRWLock(true));
    lock->lockShared();
    // A second reader gets in while the first holds the lock.
    std::promise<void> secondReaderIn;
    std::promise<void> releaseSecondReader;
    std::thread reader([&] {
        lock->lockShared();
        secondReaderIn.set_value();
        // Keeps the shared lock until the main thread has released its own, so that the writer
        // faces one remaining reader.
        releaseSecondReader.get_future().wait();
        lock->unlockShared();
    });
    ASSERT_EQ(secondReaderIn.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> writerIn(false);
    std::thread writer([&] {
        lock->lockExclusive();
        // Set while the lock is held, so a true value means the writer got in.
        writerIn = true;
        lock->unlockExclusive();
    });
    // The writer gets time to enter wrongly; a correct lock keeps it waiting however long this
    // takes.
    std::this_thread::sleep_for(SETTLE);
    EXPECT_FALSE(writerIn);
    lock->unlockShared();
    std::this_thread::sleep_for(SETTLE);
    EXPECT_FALSE(writerIn) << "one reader still holds the lock";
    releaseSecondReader.set_value();
    // Returns only once the writer has had the lock, which shows that the last reader's exit lets
    // it in.
    writer.join();
    reader.join();
    EXPECT_TRUE(writerIn);
}

TEST(RWLockTest, TryOperations)
{
    struct Case {
        bool threaded;
        bool expected;
    };
    // A threaded lock refuses both tries even when it is free, so callers cannot use them to take
    // it; an unthreaded one accepts both, even one after the other.
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        std::unique_ptr<zr::ZRRWLock> lock(zr::createRWLock(c.threaded));
        EXPECT_EQ(lock->tryLockShared(), c.expected) << "threaded " << c.threaded;
        EXPECT_EQ(lock->tryLockExclusive(), c.expected) << "threaded " << c.threaded;
        // The failed tries took nothing: the lock is still free.
        lock->lockExclusive();
        lock->unlockExclusive();
    }
}

TEST(RWLockTest, ImportReportsOnlyWhenVerbose)
{
    struct Case {
        bool verbose;
        const char* output;
    };
    for (const Case& c : {Case{true, "Successfully imported Fast RWLock\n"}, Case{false, ""}}) {
        zrtest::StdoutCapture out;
        // Success is reported in both cases; the flag only decides whether the line is printed.
        EXPECT_TRUE(zr::importSlimRWLock(c.verbose));
        EXPECT_EQ(out.text(), c.output);
    }
}

// Waiters on one signal, each counting itself in under the mutex just before
// it waits, so the count tells how many are registered.
struct SignalFixture {
    std::unique_ptr<zr::ZRMutex> mutex{zr::createMutex(true, true)};
    std::unique_ptr<zr::ZRSignal> signal{zr::createSignal()};
    int waiting = 0;
    int woken = 0;
    std::vector<std::thread> threads;

    void addWaiter()
    {
        threads.emplace_back([this] {
            mutex->lock();
            // Counted under the mutex that is given up only inside wait. Whoever reads the count
            // under the mutex therefore finds this waiter already registered, and a notification
            // sent after that cannot miss it.
            ++waiting;
            signal->wait(*mutex);
            // wait returns with the mutex held again, so this count is guarded too.
            ++woken;
            mutex->unlock();
        });
    }
    // Blocks until `count` waiters are inside wait().
    void awaitWaiting(int count)
    {
        for (;;) {
            // Taken anew in each pass; a lock held across the loop would keep the waiters from
            // ever counting themselves.
            zr::ScopedLock lock(mutex.get());
            if (waiting >= count) {
                return;
            }
            std::this_thread::yield();
        }
    }
    int wokenCount()
    {
        zr::ScopedLock lock(mutex.get());
        return woken;
    }
    // Needs a notification for each waiter first, or it blocks for good. Afterwards `woken` can be
    // read without the mutex, as no waiter thread is left.
    void joinAll()
    {
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

TEST(SignalTest, NotificationWithoutWaiterIsLost)
{
    SignalFixture f;
    // Nobody waits yet, so neither call may be stored up for the waiter added next.
    f.signal->notifyOne();
    f.signal->notifyAll();
    f.addWaiter();
    f.awaitWaiting(1);
    std::this_thread::sleep_for(SETTLE);
    EXPECT_EQ(f.wokenCount(), 0);
    {
        zr::ScopedLock lock(f.mutex.get());
        // Given while the waiter is registered, so this one does release it.
        f.signal->notifyOne();
    }
    f.joinAll();
    EXPECT_EQ(f.woken, 1);
}

TEST(SignalTest, NotifyOneReleasesExactlyOne)
{
    SignalFixture f;
    for (int i = 0; i < 2; ++i) {
        f.addWaiter();
    }
    f.awaitWaiting(2);
    f.signal->notifyOne();
    // Waits for the first waiter to leave, however long that takes; only then does the sleep give
    // a second one the chance to leave wrongly.
    for (;;) {
        if (f.wokenCount() == 1) {
            break;
        }
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(SETTLE);
    EXPECT_EQ(f.wokenCount(), 1);
    // The other waiter is still registered and needs its own notification before joinAll.
    f.signal->notifyOne();
    f.joinAll();
    EXPECT_EQ(f.woken, 2);
}

TEST(SignalTest, NotifyAllWakesOnlyThoseAlreadyWaiting)
{
    SignalFixture f;
    for (int i = 0; i < 3; ++i) {
        f.addWaiter();
    }
    f.awaitWaiting(3);

    // This thread becomes a fourth waiter right after notifying, before the
    // three can leave (they need the mutex it holds). The last of the three
    // wakes it later with a notification of its own.
    bool lateNotification = false;
    // Sends the second notification only after all three waiters have left. Reading `woken` under
    // the mutex also means that this thread gets past its loop only once the main thread has given
    // up the mutex inside wait.
    std::thread last([&] {
        for (;;) {
            zr::ScopedLock lock(f.mutex.get());
            if (f.woken == 3) {
                break;
            }
            std::this_thread::yield();
        }
        // Time for a wrongly woken fourth waiter to return first.
        std::this_thread::sleep_for(SETTLE);
        zr::ScopedLock lock(f.mutex.get());
        lateNotification = true;
        f.signal->notifyOne();
    });
    // Held from before notifyAll until wait gives it up, so the three released threads cannot
    // return before this thread has registered as the fourth.
    f.mutex->lock();
    f.signal->notifyAll();
    f.signal->wait(*f.mutex);
    // Read with the mutex held after wait. Had the first notification ended the wait, the flag
    // would still be false.
    EXPECT_TRUE(lateNotification) << "woken by the notification given before it waited";
    EXPECT_EQ(f.woken, 3);
    f.mutex->unlock();
    last.join();
    f.joinAll();
}

TEST(SignalTest, ATimedWaitEndsAtItsNotificationOrItsDeadline)
{
    SignalFixture f;
    // Nobody notifies: a wait of no time gives up at once, and leaves no
    // count behind that would keep a later waiter from its notification.
    f.mutex->lock();
    // false stands for a passed deadline, true for a notification.
    EXPECT_FALSE(f.signal->waitFor(*f.mutex, 0.0f));
    f.mutex->unlock();
    f.addWaiter();
    f.awaitWaiting(1);
    f.signal->notifyOne();
    f.joinAll();
    EXPECT_EQ(f.woken, 1);

    // A notification given while it waits ends a wait far longer than any
    // test runs.
    bool notified = false;
    std::thread notifier([&] {
        // `waiting` is not lowered when a waiter leaves: the one above still counts as 1, and this
        // thread's own step makes it 2.
        f.awaitWaiting(2);
        zr::ScopedLock lock(f.mutex.get());
        f.signal->notifyAll();
    });
    f.mutex->lock();
    // Counted under the mutex just before waiting, as addWaiter does, so the notifier cannot fire
    // too early.
    ++f.waiting;
    notified = f.signal->waitFor(*f.mutex, 1e6f);
    f.mutex->unlock();
    notifier.join();
    EXPECT_TRUE(notified);
}

TEST(SignalTest, PingPong)
{
    constexpr int ROUNDS = 100000;
    std::unique_ptr<zr::ZRMutex> mutex(zr::createMutex(true, true));
    // One signal for each player, so a notification reaches the one whose turn it is.
    std::unique_ptr<zr::ZRSignal> signals[2] = {std::unique_ptr<zr::ZRSignal>(zr::createSignal()),
                                                std::unique_ptr<zr::ZRSignal>(zr::createSignal())};
    int turn = 0;
    int64_t sum = 0;
    auto player = [&](int self) {
        // Held for the whole game and given up only inside wait, which guards `turn` and `sum`.
        zr::ScopedLock lock(mutex.get());
        for (int round = 0; round < ROUNDS; ++round) {
            // The turn is checked before waiting because notifications are not kept: if the other
            // player has already handed over, waiting now would miss the call and hang.
            while (turn != self) {
                signals[self]->wait(*mutex);
            }
            // Player 0 adds 1 and player 1 adds 2, so a round gives 3 and 100000 rounds give
            // 300000; a skipped or doubled turn changes the sum.
            sum += self + 1;
            turn = 1 - self;
            signals[1 - self]->notifyOne();
        }
    };
    std::thread other(player, 1);
    player(0);
    other.join();
    EXPECT_EQ(sum, int64_t(ROUNDS) * 3);
}

TEST(AtomicTest, IncrementAndDecrementReturnTheNewValue)
{
    struct Case {
        uint32_t start;
        bool increment;
        uint32_t expected;
    };
    // The last two cases wrap around: 0xFFFFFFFF + 1 gives 0, and 0 - 1 gives 0xFFFFFFFF.
    const Case cases[] = {{0, true, 1}, {1, false, 0}, {0xFFFFFFFFu, true, 0}, {0, false, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        uint32_t counter = c.start;
        const uint32_t result = c.increment ? zr::atomicIncrement(&counter) : zr::atomicDecrement(&counter);
        EXPECT_EQ(result, c.expected) << c.start;
        EXPECT_EQ(counter, c.expected);
    }
}

TEST(AtomicTest, ConcurrentUpdatesAreNotLost)
{
    constexpr int THREADS = 4;
    constexpr int STEPS = 20000;
    uint32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < STEPS; ++i) {
                zr::atomicIncrement(&counter);
                // Odd threads undo each of their steps, so only threads 0 and 2 add to the total:
                // 2 * 20000 = 40000. A lost update in either direction would shift it.
                if (t % 2) {
                    zr::atomicDecrement(&counter);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, uint32_t(THREADS / 2 * STEPS));
}

TEST(LazyInitGuardTest, InitialisesOnceUnderContention)
{
    zr::LazyInitGuard guard;
    EXPECT_FALSE(guard.isDone());
    int initialisations = 0;
    int value = 0;
    std::vector<std::thread> threads;
    std::vector<int> seen(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // The first check skips the mutex once the work is done. The second, under the mutex,
            // is needed because another thread may have finished while this one waited for the
            // lock.
            if (!guard.isDone()) {
                zr::ScopedLock lock(guard.mutex);
                if (!guard.isDone()) {
                    ++initialisations;
                    value = 42;
                    // Comes after `value` is stored: a thread that sees the guard as done skips
                    // the mutex and reads the value at once.
                    guard.setDone();
                }
            }
            // Each thread writes only its own element, so no lock is needed here.
            seen[t] = value;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(initialisations, 1);
    for (int v : seen) {
        EXPECT_EQ(v, 42);
    }
}

} // namespace
