// A batch of independent work items run on a fixed pool of worker threads.
//
// An owner constructs the server, adds every item of a batch, starts it,
// waits (silently or logging progress), reads the error flag, and may then
// run further batches the same way before destroying the server. The
// dispatcher and the workers carry no TLSData: items use no per-thread data,
// named benchmarks or ray ids.
//
// Workers whose thread could not be started take no items; with none at all
// the thread calling start() runs the batch itself. An item that runs out of
// memory on a worker ends the process (see thread.h); run by the thread
// calling start(), its exception drops the rest of the batch and leaves
// start().
#pragma once

#include "platform/thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zr {

class ZRMutex;
class ZRSignal;

// A work item. Override one of the two operations; true means success.
class Work {
public:
    // `stopRequested` turns true when the server shuts down; long items may
    // poll it. `workerIndex` (0 to thread count - 1) lets items pick
    // per-worker scratch data. The default calls execute().
    virtual bool execute(std::atomic<bool>& stopRequested, int workerIndex);
    // The default fails.
    virtual bool execute();
    // Why the item failed, read once it failed; empty when it has nothing
    // to say.
    virtual std::string getErrorText() const { return std::string(); }
    virtual ~Work() = default;
};

class WorkThread;

class WorkServer : public Runnable {
public:
    // Starts `threadCount` workers (0 is taken as 1), which sleep until given
    // an item; logs a warning when only some could be started. With
    // `startNow` the dispatcher starts at once as well.
    WorkServer(uint32_t threadCount, bool startNow);
    // Stops the dispatcher and the workers. Items still running finish;
    // items still queued are deleted without running.
    ~WorkServer() override;
    WorkServer(const WorkServer&) = delete;
    WorkServer& operator=(const WorkServer&) = delete;

    // Queues `item`; the server owns it from now on and deletes it after it
    // ran, whatever it returned. The owner must keep no pointer to it.
    void addWork(Work* item);
    // Dispatches the queued batch. Call it after adding the batch: a
    // dispatcher that finds nothing to do ends at once. When the dispatcher
    // or every worker could not be started, the batch is done on the calling
    // thread before this returns.
    void start();
    // Returns once the queue is empty and no item runs; at once if so
    // already.
    void waitUntilDone();
    // Waits like waitUntilDone, polling every `pollSeconds`, and logs
    // "Progress: N%" for every `step` of the share of items ever added that
    // has finished.
    void waitWithProgress(float pollSeconds, float step);
    // True once any item has failed, for the rest of the server's life;
    // `message` receives the error text of the first failed item that gave
    // one (empty when none did).
    bool getError(std::string& message);

    // The dispatcher loop; runs on the server's own thread.
    void run() override;

private:
    friend class WorkThread;
    // What running an item came to.
    struct Outcome {
        bool succeeded = true;
        std::string error;
    };
    // Runs `item` and deletes it; takes no lock of the server.
    static Outcome runItem(Work* item, std::atomic<bool>& stopRequested, int workerIndex);
    // Enters an item's outcome; without the worker's mutex.
    void report(const Outcome& outcome);
    // Called by a worker after it deleted its item.
    void onWorkDone(WorkThread* worker);
    void setError(const std::string& message);
    // The batch run on the calling thread, for a server without workers.
    void runQueueHere();
    bool isPending() const;

    enum State { IDLE = 0, ADDED = 1, WORK_DONE = 2, SHUTDOWN = 3 };

    ZRSignal* m_workSignal;
    // Guards everything below except the done signal and the dispatcher.
    ZRMutex* m_queueMutex;
    std::deque<Work*> m_queue;
    std::vector<WorkThread*> m_busyThreads;
    std::vector<WorkThread*> m_idleThreads;
    int32_t m_state;
    // True from start() until the dispatcher has found the server idle.
    bool m_dispatching;
    MiniThread* m_dispatcher;
    ZRSignal* m_doneSignal;
    // Taken after the queue mutex, never before.
    ZRMutex* m_doneMutex;
    int32_t m_addedCount;
    bool m_error;
    std::string m_errorMessage;
    // Workers whose thread started.
    uint32_t m_workerCount;
};

} // namespace zr
