#include "platform/workserver.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/process.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace zr {

bool Work::execute(std::atomic<bool>& /*stopRequested*/, int /*workerIndex*/)
{
    return execute();
}

bool Work::execute()
{
    return false;
}

WorkServer::Outcome WorkServer::runItem(Work* item, std::atomic<bool>& stopRequested, int workerIndex)
{
    const std::unique_ptr<Work> owned(item);
    Outcome outcome;
    outcome.succeeded = item->execute(stopRequested, workerIndex);
    if (!outcome.succeeded) {
        outcome.error = item->getErrorText();
    }
    return outcome;
}

void WorkServer::report(const Outcome& outcome)
{
    if (!outcome.succeeded) {
        setError(outcome.error);
    }
}

// One worker: sleeps on its signal until the dispatcher hands it an item.
class WorkThread : public Runnable {
public:
    WorkThread(WorkServer* server, uint32_t index)
        : m_current(nullptr), m_server(server), m_mutex(createMutex(true, true)), m_signal(createSignal()),
          m_stopRequested(false), m_index(index)
    {
        m_thread = createMiniThread(this, nullptr);
        m_started = m_thread->start();
    }

    // False when the worker's thread could not be started: it takes no item.
    bool started() const { return m_started; }

    // Wakes the worker and joins it. A worker that has just finished its item
    // either waits already or checks the stop flag before it would wait,
    // since the notification is given under its mutex.
    ~WorkThread() override
    {
        requestStop();
        m_thread->join();
        delete m_signal;
        delete m_mutex;
        delete m_thread;
    }

    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    // Asks the worker to end once its item is done; the destructor waits
    // for that. Asking all workers first lets them wake at once.
    void requestStop()
    {
        flagStop();
        m_mutex->lock();
        m_signal->notifyOne();
        m_mutex->unlock();
    }

    // The flag alone, which a running item sees, without the worker's
    // mutex: an idle worker still needs requestStop to wake.
    void flagStop() { m_stopRequested.store(true); }

    // Only for an idle worker.
    bool assign(Work* item)
    {
        ScopedLock lock(m_mutex);
        m_current = item;
        m_signal->notifyOne();
        return true;
    }

    void run() override
    {
        // Held while an item runs; released to report it and to wait.
        m_mutex->lock();
        for (;;) {
            if (m_current) {
                const WorkServer::Outcome outcome =
                    WorkServer::runItem(m_current, m_stopRequested, static_cast<int>(m_index));
                m_current = nullptr;
                // The dispatcher takes this mutex while it holds the queue
                // mutex, so the queue mutex is taken only without it. An item
                // assigned meanwhile is found by the check below.
                m_mutex->unlock();
                m_server->report(outcome);
                m_server->onWorkDone(this);
                m_mutex->lock();
                continue;
            }
            if (m_stopRequested.load()) {
                break;
            }
            m_signal->wait(*m_mutex);
        }
        m_mutex->unlock();
    }

private:
    Work* m_current;
    WorkServer* m_server;
    MiniThread* m_thread;
    bool m_started;
    ZRMutex* m_mutex;
    ZRSignal* m_signal;
    std::atomic<bool> m_stopRequested;
    uint32_t m_index;
};

WorkServer::WorkServer(uint32_t threadCount, bool startNow)
    : m_workSignal(createSignal()), m_queueMutex(createMutex(true, true)), m_state(IDLE), m_dispatching(false),
      m_dispatcher(nullptr), m_doneSignal(createSignal()), m_doneMutex(createMutex(true, true)), m_addedCount(0),
      m_error(false), m_workerCount(0)
{
    m_dispatcher = createMiniThread(this, nullptr);
    if (threadCount == 0) {
        threadCount = 1;
    }
    m_idleThreads.reserve(threadCount);
    m_busyThreads.reserve(threadCount);
    for (uint32_t index = 0; index < threadCount; ++index) {
        WorkThread* worker = new WorkThread(this, index);
        // A worker without a thread would take items and never run them.
        if (!worker->started()) {
            delete worker;
            continue;
        }
        ++m_workerCount;
        ScopedLock lock(m_queueMutex);
        m_idleThreads.push_back(worker);
    }
    noteStartedThreads(m_workerCount, threadCount);
    if (startNow) {
        start();
    }
}

// The dispatcher only returns at shut-down: joining workers here, under the
// queue mutex, would deadlock with a worker reporting its item. Their items
// are awaited until every worker is idle; then they are stopped and deleted
// outside the mutex. Nothing here allocates: a shut-down that ran
// out of memory would end the process after its owner took the work for
// done.
WorkServer::~WorkServer()
{
    m_queueMutex->lock();
    m_state = SHUTDOWN;
    m_workSignal->notifyAll();
    m_queueMutex->unlock();
    m_dispatcher->join();

    // A running item sees the stop; a worker reporting its last item moves
    // itself to the idle list and signals, and with the dispatcher gone
    // nobody else waits here. A busy worker's own mutex is not taken
    // meanwhile: its item may need the queue's.
    m_queueMutex->lock();
    for (WorkThread* worker : m_busyThreads) {
        worker->flagStop();
    }
    while (!m_busyThreads.empty()) {
        m_workSignal->wait(*m_queueMutex);
    }
    m_queueMutex->unlock();

    // Every worker idle: nobody changes the list any more.
    for (WorkThread* worker : m_idleThreads) {
        worker->requestStop();
    }
    for (WorkThread* worker : m_idleThreads) {
        delete worker;
    }
    for (Work* item : m_queue) {
        delete item;
    }
    delete m_queueMutex;
    delete m_workSignal;
    delete m_dispatcher;
    delete m_doneMutex;
    delete m_doneSignal;
}

void WorkServer::addWork(Work* item)
{
    ScopedLock lock(m_queueMutex);
    m_queue.push_back(item);
    ++m_addedCount;
    if (m_state != SHUTDOWN) {
        m_state = ADDED;
    }
    m_workSignal->notifyOne();
}

void WorkServer::start()
{
    {
        ScopedLock lock(m_queueMutex);
        if (m_dispatching) {
            // The running dispatcher picks up whatever was added.
            return;
        }
        m_dispatching = true;
    }
    // The previous run has found the server idle but may not have ended yet;
    // starting a thread that still runs would do nothing and drop the batch.
    m_dispatcher->join();
    if (m_workerCount > 0 && m_dispatcher->start()) {
        return;
    }
    // Without a dispatcher thread the calling thread dispatches; without a
    // worker it runs the items itself. Either way the batch is done here.
    if (m_workerCount > 0) {
        run();
    } else {
        runQueueHere();
    }
}

void WorkServer::runQueueHere()
{
    std::atomic<bool> stopRequested(false);
    ScopedLock lock(m_queueMutex);
    // An item that throws (out of memory) ends the batch: the rest is
    // dropped and the server is left idle for the caller to unwind.
    struct EndBatch {
        WorkServer& server;
        ~EndBatch()
        {
            server.m_dispatching = false;
            if (std::uncaught_exceptions() > 0) {
                for (Work* item : server.m_queue) {
                    delete item;
                }
                server.m_queue.clear();
            }
        }
    } endBatch{*this};
    while (!m_queue.empty() && m_state != SHUTDOWN) {
        Work* item = m_queue.front();
        m_queue.pop_front();
        m_queueMutex->unlock();
        Outcome outcome;
        try {
            outcome = runItem(item, stopRequested, 0);
        } catch (...) {
            m_queueMutex->lock();
            throw;
        }
        report(outcome);
        m_queueMutex->lock();
    }
}

bool WorkServer::isPending() const
{
    return !m_queue.empty() || !m_busyThreads.empty();
}

void WorkServer::waitUntilDone()
{
    m_queueMutex->lock();
    if (!isPending()) {
        m_queueMutex->unlock();
        return;
    }
    // Taken before the queue mutex opens, so the dispatcher cannot signal
    // between the check and the wait.
    m_doneMutex->lock();
    m_queueMutex->unlock();
    m_doneSignal->wait(*m_doneMutex);
    m_doneMutex->unlock();
}

void WorkServer::waitWithProgress(float pollSeconds, float step)
{
    bool pending;
    {
        ScopedLock lock(m_queueMutex);
        pending = isPending();
    }
    if (!pending || !(step > 0.0f)) {
        // A step that does not advance would never leave the logging loop.
        waitUntilDone();
        logMessage(LOG_PROGRESS, 6, "Progress: 100%%");
        return;
    }

    // Progress is read every `pollSeconds`, but the end is looked for in
    // short slices: a load that finishes just after a poll should not wait
    // out the rest of the interval.
    const float slice = std::min(pollSeconds, 0.002f);
    float threshold = step;
    for (;;) {
        float slept = 0.0f;
        do {
            {
                ScopedLock lock(m_queueMutex);
                pending = isPending();
            }
            if (!pending) {
                break;
            }
            sleepSeconds(slice);
            slept += slice;
        } while (slept < pollSeconds);
        if (!pending) {
            break;
        }
        int32_t finished;
        int32_t added;
        {
            ScopedLock lock(m_queueMutex);
            added = m_addedCount;
            finished = added - static_cast<int32_t>(m_queue.size()) - static_cast<int32_t>(m_busyThreads.size());
        }
        const float fraction = static_cast<float>(finished) / static_cast<float>(added);
        while (fraction >= threshold) {
            logMessage(LOG_PROGRESS, 6, "Progress: %d%%", static_cast<int>(threshold * 100.0f));
            threshold += step;
        }
    }
    while (threshold < 1.0f + step / 2.0f) {
        logMessage(LOG_PROGRESS, 6, "Progress: %d%%", static_cast<int>(threshold * 100.0f));
        threshold += step;
    }
}

bool WorkServer::getError(std::string& message)
{
    ScopedLock lock(m_queueMutex);
    message = m_errorMessage;
    return m_error;
}

void WorkServer::run()
{
    // Held throughout, except while waiting for the next event.
    m_queueMutex->lock();
    for (;;) {
        if (m_state == SHUTDOWN) {
            break;
        }
        if (m_state == ADDED || m_state == WORK_DONE) {
            // The worker that became idle last gets the next item.
            while (!m_idleThreads.empty() && !m_queue.empty()) {
                Work* item = m_queue.front();
                m_queue.pop_front();
                WorkThread* worker = m_idleThreads.back();
                m_idleThreads.pop_back();
                worker->assign(item);
                m_busyThreads.push_back(worker);
            }
        }
        if (m_busyThreads.empty() && m_queue.empty()) {
            m_doneMutex->lock();
            m_doneSignal->notifyAll();
            m_doneMutex->unlock();
            break;
        }
        m_workSignal->wait(*m_queueMutex);
    }
    m_dispatching = false;
    m_queueMutex->unlock();
}

void WorkServer::onWorkDone(WorkThread* worker)
{
    ScopedLock lock(m_queueMutex);
    const auto found = std::find(m_busyThreads.begin(), m_busyThreads.end(), worker);
    if (found != m_busyThreads.end()) {
        *found = m_busyThreads.back();
        m_busyThreads.pop_back();
    }
    m_idleThreads.push_back(worker);
    // Shut-down is final: a late report must not make the dispatcher go on.
    if (m_state != SHUTDOWN) {
        m_state = WORK_DONE;
    }
    m_workSignal->notifyOne();
}

void WorkServer::setError(const std::string& message)
{
    ScopedLock lock(m_queueMutex);
    // The first text stays: a later item without one must not wipe it.
    if (m_errorMessage.empty()) {
        m_errorMessage = message;
    }
    m_error = true;
}

} // namespace zr
