/*
 * Checks the server that runs queued work items on worker threads in batches: addWork() queues an
 * item, start() sets the batch going, and waitUntilDone() or waitWithProgress() waits for its end.
 * The item classes note what they did in a Journal, which must outlive the server because the
 * items' destructors write to it too. Its plain containers are read without the lock, at points
 * where no worker runs an item. GatedItem holds a worker at a known place and StartLimit bounds
 * the threads that can start, which makes states repeatable that otherwise depend on timing.
 */
#include "platform/workserver.h"

#include "platform/thread.h"

#include "testsupport.h"
#include "threadstartlimit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the items of a test did, shared by them and the test.
struct Journal {
    // Guards order, workers and threads. The counters are atomic, so destructors and other items
    // raise them without it.
    std::mutex mutex;
    std::vector<int> order;
    // The entry at i is the worker index that was passed to the item whose id is order[i]; both
    // are pushed under one lock and stay in step.
    std::vector<int> workers;
    std::atomic<int> ran{0};
    std::atomic<int> deleted{0};
    // Counts items that found thread data on the thread they ran on.
    std::atomic<int> withThreadData{0};
    std::set<std::thread::id> threads;
};

// Notes its id, worker index and thread, then succeeds or fails as the constructor was told.
// Running and deletion are counted apart, so a test can tell an item that ran from one that was
// dropped unrun.
class RecordingItem : public zr::Work {
public:
    RecordingItem(Journal& journal, int id, bool result = true) : m_journal(journal), m_id(id), m_result(result) {}
    ~RecordingItem() override { ++m_journal.deleted; }
    bool execute(std::atomic<bool>& /*stopRequested*/, int workerIndex) override
    {
        std::lock_guard<std::mutex> lock(m_journal.mutex);
        m_journal.order.push_back(m_id);
        m_journal.workers.push_back(workerIndex);
        m_journal.threads.insert(std::this_thread::get_id());
        ++m_journal.ran;
        if (zr::getCurrentThreadData()) {
            ++m_journal.withThreadData;
        }
        return m_result;
    }

private:
    Journal& m_journal;
    int m_id;
    bool m_result;
};

// Runs until the test opens its gate, or until the server asks it to stop.
class GatedItem : public zr::Work {
public:
    // Belongs to the test and not to the item, because the server deletes the item. A gate serves
    // a single item: a second set_value() on the promise would throw std::future_error.
    struct Gate {
        std::promise<void> started;
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release()
        {
            // The flag is set under the mutex that the item holds while it tests the flag, so the
            // notification cannot fall between that test and the wait.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        }
    };
    GatedItem(Journal& journal, Gate& gate) : m_journal(journal), m_gate(gate) {}
    ~GatedItem() override { ++m_journal.deleted; }
    bool execute(std::atomic<bool>& stopRequested, int /*workerIndex*/) override
    {
        ++m_journal.ran;
        // Lets the test wait until a worker is inside this item, so its next steps do not race
        // with the start.
        m_gate.started.set_value();
        std::unique_lock<std::mutex> lock(m_gate.mutex);
        while (!m_gate.open && !stopRequested) {
            // A stop request only sets the atomic flag and does not notify this condition
            // variable. The wait is therefore limited to 1 ms, after which both conditions are
            // tested again.
            m_gate.changed.wait_for(lock, 1ms);
        }
        return true;
    }

private:
    Journal& m_journal;
    Gate& m_gate;
};

// Runs out of memory.
class OutOfMemoryItem : public zr::Work {
public:
    explicit OutOfMemoryItem(Journal& journal) : m_journal(journal) {}
    ~OutOfMemoryItem() override { ++m_journal.deleted; }
    bool execute(std::atomic<bool>& /*stopRequested*/, int /*workerIndex*/) override
    {
        ++m_journal.ran;
        throw std::bad_alloc();
    }

private:
    Journal& m_journal;
};

using zrtest::StartLimit;

// Overrides only the argument-less operation.
class PlainItem : public zr::Work {
public:
    explicit PlainItem(Journal& journal) : m_journal(journal) {}
    ~PlainItem() override { ++m_journal.deleted; }
    // Gets neither the stop flag nor the worker index, so the item is counted in ran but leaves no
    // entry in order or workers.
    bool execute() override
    {
        ++m_journal.ran;
        return true;
    }

private:
    Journal& m_journal;
};

std::vector<std::string> progressLines(std::initializer_list<int> percentages)
{
    std::vector<std::string> result;
    for (int p : percentages) {
        result.push_back("[PROGRESS] Progress: " + std::to_string(p) + "%");
    }
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // Text after the last newline is dropped: "a\nb" gives only "a". The newlines themselves are
    // left out, as in progressLines(), so the two results can be compared.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

TEST(WorkServerTest, NothingAdded)
{
    // Both a server that never started and one started with an empty batch must return from the
    // waits at once and report 100%.
    for (bool started : {false, true}) {
        zr::WorkServer server(2, false);
        if (started) {
            server.start();
        }
        zrtest::StdoutCapture out;
        server.waitWithProgress(0.05f, 0.1f);
        EXPECT_EQ(out.text(), "[PROGRESS] Progress: 100%\n");
        server.waitUntilDone();
        std::string message = "unchanged";
        // Without a failure the message is cleared rather than left alone.
        EXPECT_FALSE(server.getError(message));
        EXPECT_EQ(message, "");
    }
}

TEST(WorkServerTest, OneWorkerRunsItemsInOrder)
{
    Journal journal;
    zr::TLSData mainData;
    // The main thread gets thread data first, so that a count of 0 below means the workers do not
    // share it, and not that there was none to find.
    zr::registerMainThread(&mainData);
    {
        zr::WorkServer server(1, false);
        for (int id = 1; id <= 3; ++id) {
            server.addWork(new RecordingItem(journal, id));
        }
        server.start();
        server.waitUntilDone();
        EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(journal.workers, (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(journal.deleted, 3);
    }
    // mainData ends with this test, so the registration must not keep pointing to it.
    zr::registerMainThread(nullptr);
    EXPECT_EQ(journal.withThreadData, 0) << "work-server threads carry no thread data";
}

TEST(WorkServerTest, FirstItemGoesToTheHighestIndex)
{
    Journal journal;
    zr::WorkServer server(4, false);
    server.addWork(new RecordingItem(journal, 1));
    server.start();
    server.waitUntilDone();
    // Four workers have the indices 0 to 3, and the only item of the batch goes to 3.
    EXPECT_EQ(journal.workers, std::vector<int>{3});
}

TEST(WorkServerTest, ZeroThreadsMeansOne)
{
    Journal journal;
    zr::WorkServer server(0, false);
    server.addWork(new RecordingItem(journal, 1));
    server.addWork(new PlainItem(journal));
    server.start();
    server.waitUntilDone();
    EXPECT_EQ(journal.ran, 2);
    EXPECT_EQ(journal.workers, std::vector<int>{0});
}

TEST(WorkServerTest, FailureIsReportedAndStays)
{
    Journal journal;
    zr::WorkServer server(2, false);
    server.addWork(new RecordingItem(journal, 1));
    server.addWork(new RecordingItem(journal, 2, false));
    server.addWork(new RecordingItem(journal, 3));
    // The base operation fails as well.
    server.addWork(new zr::Work());
    server.start();
    server.waitUntilDone();
    // The base item fails without touching the journal, so four items give counts of 3.
    EXPECT_EQ(journal.ran, 3) << "a failure does not stop the batch";
    EXPECT_EQ(journal.deleted, 3) << "failed items are deleted too";
    std::string message = "unchanged";
    EXPECT_TRUE(server.getError(message));
    EXPECT_EQ(message, "");

    // This batch succeeds as a whole, yet getError() still returns true afterwards: a failure
    // lasts beyond the batch it happened in.
    server.addWork(new RecordingItem(journal, 4));
    server.start();
    server.waitWithProgress(0.001f, 0.5f);
    EXPECT_EQ(journal.ran, 4);
    EXPECT_TRUE(server.getError(message));
}

// Fails with the text it was given.
class ExplainedFailure : public zr::Work {
public:
    explicit ExplainedFailure(const std::string& text) : m_text(text) {}
    bool execute() override { return false; }
    std::string getErrorText() const override { return m_text; }

private:
    std::string m_text;
};

TEST(WorkServerTest, TheFirstFailureTextIsKept)
{
    Journal journal;
    // One worker: the items fail in the order they were added.
    zr::WorkServer server(1, false);
    // This item fails without a text, which leaves the place free for the next one. "Cannot load
    // a.qtm: first" is the first text that is not empty, and neither the later text nor the empty
    // one replaces it.
    server.addWork(new RecordingItem(journal, 1, false));
    server.addWork(new ExplainedFailure("Cannot load a.qtm: first"));
    server.addWork(new RecordingItem(journal, 2, false));
    server.addWork(new ExplainedFailure("Cannot load b.qtm: second"));
    server.addWork(new ExplainedFailure(""));
    server.start();
    server.waitUntilDone();
    std::string message;
    EXPECT_TRUE(server.getError(message));
    EXPECT_EQ(message, "Cannot load a.qtm: first");

    // A succeeding item's text is never read.
    class ExplainedSuccess : public ExplainedFailure {
    public:
        using ExplainedFailure::ExplainedFailure;
        bool execute() override { return true; }
    };
    zr::WorkServer clean(2, false);
    clean.addWork(new ExplainedSuccess("not a failure"));
    clean.start();
    clean.waitUntilDone();
    message = "unchanged";
    EXPECT_FALSE(clean.getError(message));
    EXPECT_EQ(message, "");
}

TEST(WorkServerTest, ProgressCountsEarlierBatches)
{
    Journal journal;
    zr::WorkServer server(1, false);
    for (int id = 0; id < 10; ++id) {
        server.addWork(new RecordingItem(journal, id));
    }
    server.start();
    server.waitUntilDone();

    // Second batch: two items finish, the third holds the worker, seven wait.
    GatedItem::Gate gate;
    server.addWork(new RecordingItem(journal, 10));
    server.addWork(new RecordingItem(journal, 11));
    server.addWork(new GatedItem(journal, gate));
    for (int id = 13; id < 20; ++id) {
        server.addWork(new RecordingItem(journal, id));
    }
    server.start();
    // With one worker, the gated item can only have started once items 10 and 11 were done, so
    // exactly 12 items are finished when polling begins.
    gate.started.get_future().wait();

    zrtest::StdoutCapture out;
    // Opens the gate once the first poll (12 of 20 items done) has logged
    // up to 60%; gives up after a while so that a fault cannot hang.
    bool firstPollReachedSixty = false;
    std::thread opener([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // On Linux this opens the file behind standard output through a descriptor of its own,
            // so reading does not move the position at which the log is written.
            if (zrtest::readFile("/proc/self/fd/1").find("Progress: 60%") != std::string::npos) {
                firstPollReachedSixty = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // Reached on both ways out of the loop: even if the 60% line never appears, the gated item
        // ends and waitWithProgress() can return.
        gate.release();
    });
    server.waitWithProgress(0.01f, 0.1f);
    // The join also orders the opener's write of the plain bool before the read below.
    opener.join();
    const std::string text = out.text();
    EXPECT_TRUE(firstPollReachedSixty) << text;
    // The first poll sees 12 of 20, which is 60%, and prints the six steps up to it at once.
    // Counting the second batch alone would give 2 of 10, so 60% would not appear while the gate
    // is shut.
    EXPECT_EQ(lines(text), progressLines({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(journal.ran, 20);
}

TEST(WorkServerTest, ManyBatchCycles)
{
    Journal journal;
    zr::WorkServer server(2, false);
    constexpr int CYCLES = 10000;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        server.addWork(new PlainItem(journal));
        server.start();
        server.waitUntilDone();
        // Checked in each cycle, because waitUntilDone() may return only when the item has been
        // deleted as well as run. Asserting stops the loop at the first cycle that differs.
        ASSERT_EQ(journal.deleted, cycle + 1);
    }
    EXPECT_EQ(journal.ran, CYCLES);
}

TEST(WorkServerTest, DestructionDeletesQueuedItemsUnrun)
{
    struct Case {
        bool started;
        int ran;
    };
    // Without a start none of the five items runs. With one, the gated item occupies the only
    // worker, so the four behind it stay queued; its gate never opens, and only the stop request
    // from the destructor ends it.
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        // Declared outside the server's block, because the destructor of the server still deletes
        // items that refer to both.
        Journal journal;
        GatedItem::Gate gate;
        {
            zr::WorkServer server(1, false);
            server.addWork(new GatedItem(journal, gate));
            for (int id = 0; id < 4; ++id) {
                server.addWork(new RecordingItem(journal, id));
            }
            if (c.started) {
                server.start();
                // The running item ends when the server asks it to stop.
                gate.started.get_future().wait();
            }
        }
        EXPECT_EQ(journal.ran, c.ran) << "started " << c.started;
        EXPECT_EQ(journal.deleted, 5) << "started " << c.started;
    }
}

TEST(WorkServerTest, StartNowWithNothingQueuedThenBatch)
{
    Journal journal;
    zr::WorkServer server(3, true);
    for (int id = 0; id < 20; ++id) {
        server.addWork(new RecordingItem(journal, id));
    }
    server.start();
    server.waitUntilDone();
    EXPECT_EQ(journal.ran, 20);
    EXPECT_EQ(journal.deleted, 20);
}

// Workers whose thread could not be started take no item: the batch goes to
// those that started, and is done on the calling thread when none did (also
// when the dispatcher's own thread cannot be started).
TEST(WorkServerTest, WorkersThatCannotStartTakeNoItems)
{
    // The limit is the number of threads that can start, indices the worker indices that may
    // appear, and here tells whether items ran on the calling thread. A null warning means that no
    // warning may be logged.
    const struct Case {
        int limit;
        std::set<int> indices;
        bool here;
        const char* warning;
    } cases[] = {
        {0, {0}, true, "[WARNING]  Only 0 of 4 threads could be started, working on 1\n"},
        {2, {0, 1}, false, "[WARNING]  Only 2 of 4 threads could be started, working on 2\n"},
        // Every worker started, the dispatcher did not.
        {4, {0, 1, 2, 3}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Journal journal;
        zrtest::StdoutCapture out;
        {
            // Declared before the server, so that it is in force when the server starts its
            // threads and ends only after the server has gone.
            StartLimit limit(c.limit);
            zr::WorkServer server(4, false);
            // Two batches of 30 go through the same server, one for each way of waiting, which
            // makes 60 items.
            for (const bool withProgress : {true, false}) {
                for (int id = 0; id < 30; ++id) {
                    server.addWork(new RecordingItem(journal, id));
                }
                server.start();
                if (withProgress) {
                    server.waitWithProgress(0.01f, 0.5f);
                } else {
                    server.waitUntilDone();
                }
            }
        }
        const std::string text = out.text();
        EXPECT_EQ(journal.ran, 60);
        EXPECT_EQ(journal.deleted, 60);
        for (int index : journal.workers) {
            // Only an index outside the set is an error; which of the allowed workers takes an
            // item depends on scheduling.
            EXPECT_EQ(c.indices.count(index), 1u) << index;
        }
        EXPECT_EQ(journal.threads.count(std::this_thread::get_id()), c.here ? 1u : 0u);
        EXPECT_NE(text.find("[PROGRESS] Progress: 100%\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
        if (c.warning) {
            const std::string why = "[WARNING]  Could not start a thread: ";
            EXPECT_NE(text.find(why), std::string::npos) << text;
            // The first and the last occurrence are at the same place only if the line was logged
            // once, over both batches together.
            EXPECT_EQ(text.find(why), text.rfind(why)) << text;
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
            EXPECT_EQ(text.find(c.warning), text.rfind(c.warning)) << text;
        } else {
            EXPECT_EQ(text.find("[WARNING]"), std::string::npos) << text;
        }
    }
}

// An item that runs out of memory on a worker ends the process with the one
// line and status 1; run by the thread that starts the batch (no worker),
// its exception leaves start(), the rest of the batch is dropped, and the
// server takes further batches.
TEST(WorkServerTest, OutOfMemoryInAnItem)
{
    // In this style the child process runs the test program anew instead of going on from a fork,
    // which matters when the parent may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The log goes to the standard output; the death test reads
            // the standard error.
            dup2(2, 1);
            Journal journal;
            zr::WorkServer server(2, false);
            server.addWork(new OutOfMemoryItem(journal));
            server.start();
            server.waitUntilDone();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Out of memory while running the action");

    Journal journal;
    // No thread can start from here on, so this thread runs the batch itself and the exception can
    // reach the caller of start().
    StartLimit starts(0);
    zrtest::StdoutCapture out;
    zr::WorkServer server(1, false);
    server.addWork(new RecordingItem(journal, 1));
    server.addWork(new OutOfMemoryItem(journal));
    for (int id = 3; id <= 6; ++id) {
        server.addWork(new RecordingItem(journal, id));
    }
    EXPECT_THROW(server.start(), std::bad_alloc);
    // Item 1 is noted. The item that throws counts as run but notes no id, and items 3 to 6 are
    // deleted unrun: 2 ran, 6 deleted.
    EXPECT_EQ(journal.order, std::vector<int>{1});
    EXPECT_EQ(journal.ran, 2);
    EXPECT_EQ(journal.deleted, 6);
    EXPECT_NO_THROW(server.waitUntilDone());

    server.addWork(new RecordingItem(journal, 7));
    server.start();
    EXPECT_NO_THROW(server.waitUntilDone());
    // Only 7 was added to the order, so nothing of the dropped batch came back with the new one.
    EXPECT_EQ(journal.order, (std::vector<int>{1, 7}));
}

} // namespace
