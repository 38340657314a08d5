#include "platform/thread.h"

#include "platform/carrierpool.h"
#include "platform/log.h"
#include "platform/process.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace zr {

namespace {

thread_local TLSData* t_threadData = nullptr;

// Why the last start on this thread failed, for the owner of the set.
thread_local int t_startError = 0;

// How long an operating-system thread whose run ended waits for another
// run before it ends.
constexpr auto CARRIER_IDLE_TIME = std::chrono::seconds(5);

// Starts that may still succeed, or negative without a limit; for tests.
std::atomic<int> g_startsLeft{-1};

// 0 when the limit lets one more start through, else the error a system
// without a thread to spare gives.
int takeStart()
{
    int left = g_startsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            return EAGAIN;
        }
        if (g_startsLeft.compare_exchange_weak(left, left - 1)) {
            return 0;
        }
    }
    return 0;
}

class PosixMiniThread;

// An operating-system thread that carries runs one after another: when a
// run ends it waits a while for the next start() of any MiniThread instead
// of exiting. Starting a thread costs about a third of a millisecond on
// some virtual machines, and a bake starts hundreds, a set for each phase.
struct Carrier {
    std::condition_variable wake;
    PosixMiniThread* task = nullptr; // the run handed over, under the pool's mutex
};

// The carriers waiting for a run; never destroyed, so that carriers still
// waiting while the process exits find it. The idle list always has room
// for every live carrier, made when a carrier is created: a carrier going
// back to the pool never allocates, so memory that runs out after a run
// cannot turn a finished run into a failure, nor a failure into a finished
// run.
struct CarrierPool {
    std::mutex mutex;
    std::vector<Carrier*> idle;
    size_t live = 0; // carriers created and not yet ended
};

std::atomic<CarrierPool*> g_carrierPool{nullptr};

// A child made by fork has none of its parent's carriers: it starts with an
// empty pool of its own, or its starts would go to carriers that are not
// there.
void renewCarrierPool()
{
    g_carrierPool.store(new CarrierPool());
}

CarrierPool& carrierPool()
{
    static const bool made = [] {
        renewCarrierPool();
        pthread_atfork(nullptr, nullptr, &renewCarrierPool);
        return true;
    }();
    (void)made;
    return *g_carrierPool.load();
}

void* carrierMain(void* argument);

// "Started, not yet joined" is tracked apart from `running`, which the
// carrier clears when the owner's run returns: every started run is joined
// exactly once, also when it ended before anyone joined it.
class PosixMiniThread : public MiniThread {
public:
    PosixMiniThread(Runnable* owner, TLSData* threadData) : m_owner(owner), m_threadData(threadData) {}

    // Nothing may be thrown here: a failure nobody joined is dropped.
    ~PosixMiniThread() override { takeEnd(); }

    PosixMiniThread(const PosixMiniThread&) = delete;
    PosixMiniThread& operator=(const PosixMiniThread&) = delete;

    bool start() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running.load(std::memory_order_acquire)) {
            return true;
        }
        // A run that ended unjoined needs no waiting: it is over.
        m_joinable = false;
        // Set before the carrier can clear it.
        m_running.store(true, std::memory_order_release);
        int error = takeStart();
        if (error == 0) {
            // A start that cannot allocate the carrier fails like one the
            // system refuses.
            try {
                error = hand(this);
            } catch (const std::bad_alloc&) {
                error = ENOMEM;
            }
        }
        if (error != 0) {
            m_running.store(false, std::memory_order_release);
            // Told once for the set this start belongs to, by its owner.
            t_startError = error;
            return false;
        }
        m_joinable = true;
        return true;
    }

    void join() override { takeEnd(); }

    void runHere() override
    {
        // The caller's data comes back also when the run throws.
        struct Restore {
            TLSData* caller;
            ~Restore() { t_threadData = caller; }
        } restore{t_threadData};
        t_threadData = m_threadData;
        m_owner->run();
    }

    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }

    void registerThreadData() override { t_threadData = m_threadData; }

    // On the carrier: the owner's run, then its end made known. Running out
    // of memory ends the process here; any other exception ends it as it
    // would on any thread.
    void carry()
    {
        registerThreadData();
        try {
            m_owner->run();
        } catch (const std::bad_alloc&) {
            endProcessForOutOfMemory();
        }
        // A joiner may delete this as soon as it has the mutex again, so
        // nothing of this is touched after it is released.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running.store(false, std::memory_order_release);
        m_ended.notify_all();
    }

private:
    // Waits for the end of a started run.
    void takeEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Concurrent joins wait alike; the first to see the end clears it.
        m_ended.wait(lock, [this] { return !m_joinable || !m_running.load(std::memory_order_acquire); });
        m_joinable = false;
    }

    // Gives the run to a waiting carrier, or to a new one.
    static int hand(PosixMiniThread* task)
    {
        CarrierPool& pool = carrierPool();
        {
            std::lock_guard<std::mutex> guard(pool.mutex);
            if (!pool.idle.empty()) {
                Carrier* carrier = pool.idle.back();
                pool.idle.pop_back();
                carrier->task = task;
                carrier->wake.notify_one();
                return 0;
            }
            // Throws while the start can still fail as a start.
            pool.idle.reserve(pool.live + 1);
            ++pool.live;
        }
        Carrier* carrier = nullptr;
        int error = ENOMEM;
        try {
            carrier = new Carrier();
            carrier->task = task;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            pthread_t handle;
            error = pthread_create(&handle, &attributes, &carrierMain, carrier);
            pthread_attr_destroy(&attributes);
        } catch (const std::bad_alloc&) {
        }
        if (error != 0) {
            delete carrier;
            std::lock_guard<std::mutex> guard(pool.mutex);
            --pool.live;
        }
        return error;
    }

    Runnable* m_owner;
    TLSData* m_threadData;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::atomic<bool> m_running{false};
    bool m_joinable = false;
};

void* carrierMain(void* argument)
{
    Carrier* self = static_cast<Carrier*>(argument);
    nameCurrentThread("zr-worker");
    // The crash handler runs on it after a stack overflow in a run.
    const AlternateSignalStack signalStack;
    CarrierPool& pool = carrierPool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        if (PosixMiniThread* task = self->task) {
            self->task = nullptr;
            lock.unlock();
            task->carry();
            // The next run starts without the last one's data.
            t_threadData = nullptr;
            lock.lock();
            // Never allocates: the room was made when this carrier was.
            pool.idle.push_back(self);
            continue;
        }
        if (!self->wake.wait_for(lock, CARRIER_IDLE_TIME, [self] { return self->task != nullptr; })) {
            // No run came: leave the pool, where nobody can hand this one
            // a run any more, and end.
            pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), self));
            break;
        }
    }
    --pool.live;
    lock.unlock();
    delete self;
    return nullptr;
}

// Stands for the main thread, which is never started through it.
class DummyThread : public ZRThread {
public:
    explicit DummyThread(TLSData* threadData) : ZRThread(threadData) {}
    void run() override {}
    void registerThreadData() { m_miniThread->registerThreadData(); }
};

DummyThread* g_mainThread = nullptr;

// 120-byte objects in 128-byte entries.
constexpr uint32_t TABLE128_OBJECT_SIZE = 120;
constexpr std::align_val_t ENTRY_ALIGNMENT{64};

} // namespace

MiniThread* createMiniThread(Runnable* owner, TLSData* threadData)
{
    return new PosixMiniThread(owner, threadData);
}

ZRThread::ZRThread(TLSData* threadData) : m_miniThread(createMiniThread(this, threadData)) {}

ZRThread::~ZRThread()
{
    // Deleting the thread waits for it without throwing.
    delete m_miniThread;
}

bool ZRThread::start()
{
    return m_miniThread->start();
}

void ZRThread::join()
{
    m_miniThread->join();
}

void ZRThread::runHere()
{
    m_miniThread->runHere();
}

uint32_t noteStartedThreads(uint32_t started, uint32_t requested)
{
    const uint32_t working = std::max(started, 1u);
    if (started < requested) {
        // A warning: the work goes on, on fewer threads.
        logMessage(LOG_WARNING, 6, "Could not start a thread: %s",
            std::strerror(t_startError != 0 ? t_startError : EAGAIN));
        logMessage(LOG_WARNING, 6, "Only %d of %d threads could be started, working on %d", int(started),
            int(requested), int(working));
    }
    t_startError = 0;
    return working;
}

void nameCurrentThread(const char* name)
{
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

void limitThreadStartsForTesting(int starts)
{
    g_startsLeft.store(starts < 0 ? -1 : starts);
}

size_t idleThreadCarriersForTesting()
{
    CarrierPool& pool = carrierPool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    return pool.idle.size();
}

TLSEntryTable::TLSEntryTable(uint32_t entrySize) : m_entrySize(entrySize)
{
    assert(entrySize >= 8 && entrySize % 8 == 0);
    init(1, 0);
}

TLSEntryTable::~TLSEntryTable()
{
    ::operator delete[](m_entries, ENTRY_ALIGNMENT);
}

void TLSEntryTable::init(uint32_t capacity, uint32_t objectSize)
{
    uint32_t count = 1;
    while (count < capacity && count < (1u << 31)) {
        count <<= 1;
    }
    uint32_t k = 0;
    while (k < 32 && (uint64_t(1) << k) < objectSize) {
        ++k;
    }

    const size_t bytes = size_t(count) * m_entrySize;
    unsigned char* entries = static_cast<unsigned char*>(::operator new[](bytes, ENTRY_ALIGNMENT));
    std::memset(entries, 0, bytes);
    ::operator delete[](m_entries, ENTRY_ALIGNMENT);
    m_entries = entries;
    m_mask = count - 1;
    m_shift = k == 0 ? 0 : k - 1;
}

void TLSData::initEntryTable(uint32_t capacity)
{
    if (table128) {
        table128->init(capacity, TABLE128_OBJECT_SIZE);
    }
}

void registerMainThread(TLSData* threadData)
{
    DummyThread* fresh = new DummyThread(threadData);
    delete g_mainThread;
    g_mainThread = fresh;
    g_mainThread->registerThreadData();
}

TLSData* getCurrentThreadData()
{
    return t_threadData;
}

} // namespace zr
