#include "platform/thread.h"

#include "platform/log.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace zr {

namespace {

thread_local TLSData* t_threadData = nullptr;

// "Started, not yet joined" is tracked apart from `running`, which the
// thread clears itself when its run returns: every started thread is joined
// exactly once, also when it ended before anyone joined it.
class PosixMiniThread : public MiniThread {
public:
    PosixMiniThread(Runnable* owner, TLSData* threadData) : m_owner(owner), m_threadData(threadData) {}

    ~PosixMiniThread() override { join(); }

    PosixMiniThread(const PosixMiniThread&) = delete;
    PosixMiniThread& operator=(const PosixMiniThread&) = delete;

    void start() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running.load(std::memory_order_acquire)) {
            return;
        }
        if (m_joinable) {
            pthread_join(m_handle, nullptr);
            m_joinable = false;
        }
        // Set before the new thread can clear it.
        m_running.store(true, std::memory_order_release);
        const int error = pthread_create(&m_handle, nullptr, &PosixMiniThread::procedure, this);
        if (error != 0) {
            m_running.store(false, std::memory_order_release);
            logMessage(LOG_ERROR, 6, "Could not start a thread: %s", std::strerror(error));
            return;
        }
        m_joinable = true;
    }

    void join() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_joinable) {
            pthread_join(m_handle, nullptr);
            m_joinable = false;
            m_running.store(false, std::memory_order_release);
        }
    }

    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }

    void registerThreadData() override { t_threadData = m_threadData; }

private:
    static void* procedure(void* argument)
    {
        if (!argument) {
            return reinterpret_cast<void*>(1);
        }
        PosixMiniThread* self = static_cast<PosixMiniThread*>(argument);
        self->registerThreadData();
        self->m_owner->run();
        self->m_running.store(false, std::memory_order_release);
        return nullptr;
    }

    Runnable* m_owner;
    TLSData* m_threadData;
    pthread_t m_handle{};
    std::mutex m_mutex;
    std::atomic<bool> m_running{false};
    bool m_joinable = false;
};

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
    m_miniThread->join();
    delete m_miniThread;
}

void ZRThread::start()
{
    m_miniThread->start();
}

void ZRThread::join()
{
    m_miniThread->join();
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
    delete g_mainThread;
    g_mainThread = new DummyThread(threadData);
    g_mainThread->registerThreadData();
}

TLSData* getCurrentThreadData()
{
    return t_threadData;
}

} // namespace zr
