#include "platform/process.h"

#include "platform/log.h"
#include "platform/outputfile.h"
#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace zr {

namespace {

constexpr int CRASH_EXIT_STATUS = 5;
// The status of a failed run.
constexpr int FAILURE_EXIT_STATUS = 1;
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

std::atomic<bool> g_crashExit{false};
// The log's pipe losing its reader ends the process: SIGPIPE was not ignored
// when the process started.
std::atomic<bool> g_brokenLogEnds{false};
std::atomic<bool> g_terminateHandlerInstalled{false};
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<const char*> g_stage{"running the action"};
// The thread that ends the process, 0 until one does.
std::atomic<pid_t> g_ender{0};

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Makes the calling thread the one that ends the process. False when it is
// that thread already: a fault while it ends, which it finishes at once.
// When another thread ends the process, this waits for the end. Only
// async-signal-safe calls.
bool takeEnd()
{
    const pid_t self = currentThreadId();
    pid_t expected = 0;
    if (g_ender.compare_exchange_strong(expected, self)) {
        return true;
    }
    if (expected == self) {
        return false;
    }
    for (;;) {
        pause();
    }
}

bool isIgnored(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the process by `signal` under its default handling, as it would have
// ended without a handler. Only async-signal-safe calls.
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // Only a signal whose default is to go on gets here.
    _exit(128 + signal);
}

void onFatalSignal(int)
{
    if (takeEnd()) {
        removeOpenOutputFiles();
    }
    _exit(CRASH_EXIT_STATUS);
}

// Used when no thread can be started for the signals: the old way, a
// handler that cannot wait for a file being created or committed.
void onEndingSignal(int signal)
{
    if (takeEnd()) {
        removeOpenOutputFiles();
    }
    endBySignal(signal);
}

bool isOutOfMemory(const std::exception_ptr& failure)
{
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void onTerminate()
{
    // Memory that ran out where no exception may pass is still memory that
    // ran out.
    if (isOutOfMemory(std::current_exception())) {
        endProcessForOutOfMemory();
    }
    if (takeEnd()) {
        removeOpenOutputFiles();
    }
    if (g_crashExit.load()) {
        _exit(CRASH_EXIT_STATUS);
    }
    if (g_previousTerminate) {
        g_previousTerminate();
    }
    std::abort();
}

void installTerminateHandler()
{
    bool expected = false;
    if (g_terminateHandlerInstalled.compare_exchange_strong(expected, true)) {
        g_previousTerminate = std::set_terminate(&onTerminate);
    }
}

// Waits for the signals that end a run and ends the process by the first.
class SignalThread : public Runnable {
public:
    explicit SignalThread(const sigset_t& signals) : m_signals(signals) {}

    void run() override
    {
        nameCurrentThread("zr-signals");
        for (;;) {
            int signal = 0;
            if (sigwait(&m_signals, &signal) != 0) {
                continue;
            }
            // Files are created and committed under the lock that this
            // takes: none is half listed, and no new one follows.
            if (takeEnd()) {
                closeOutputFiles();
            }
            endBySignal(signal);
        }
    }

private:
    sigset_t m_signals;
};

// `flags` SA_ONSTACK for a handler that must run after a stack overflow.
void installHandler(int signal, void (*handler)(int), int flags = 0)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

// Room for the crash handler and the calls it makes, with what the system
// itself asks for a signal frame on top.
size_t alternateStackSize()
{
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    return size_t(64 * 1024) + (minimum > 0 ? size_t(minimum) : size_t(SIGSTKSZ));
}

} // namespace

void installProcessEnd()
{
    // First, before anything here allocates: running out of memory from
    // now on ends the run with its line rather than an abort.
    setProcessStage("starting up");
    installTerminateHandler();
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : ENDING_SIGNALS) {
        // A signal the process was started to ignore stays ignored.
        if (!isIgnored(signal)) {
            sigaddset(&signals, signal);
        }
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Never freed: the thread waits until the process ends.
    SignalThread* waiter = new SignalThread(signals);
    MiniThread* thread = createMiniThread(waiter, nullptr);
    if (!thread->start()) {
        // Without the thread the signals cannot be waited for: handlers
        // take them, as well as a handler can.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        for (const int signal : ENDING_SIGNALS) {
            if (sigismember(&signals, signal)) {
                installHandler(signal, &onEndingSignal);
            }
        }
    }
    // A write into a pipe without a reader fails as a write; the logger
    // ends the run when it is the log's pipe.
    if (!isIgnored(SIGPIPE)) {
        g_brokenLogEnds.store(true);
        installHandler(SIGPIPE, SIG_IGN);
    }
    installHandler(SIGXFSZ, SIG_IGN);
}

void endProcessForBrokenLog()
{
    if (!g_brokenLogEnds.load() || g_ender.load() == currentThreadId()) {
        return;
    }
    if (takeEnd()) {
        closeOutputFiles();
    }
    endBySignal(SIGPIPE);
}

AlternateSignalStack::AlternateSignalStack()
{
    const size_t size = alternateStackSize();
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack_t previous = {};
    if (sigaltstack(&stack, &previous) != 0) {
        munmap(memory, size);
        return;
    }
    m_memory = memory;
    m_size = size;
    m_previous = previous.ss_sp;
    m_previousSize = previous.ss_size;
    m_previousFlags = previous.ss_flags;
}

AlternateSignalStack::~AlternateSignalStack()
{
    if (!m_memory) {
        return;
    }
    stack_t previous = {};
    if (m_previousFlags & SS_DISABLE) {
        previous.ss_flags = SS_DISABLE;
    } else {
        previous.ss_sp = m_previous;
        previous.ss_size = m_previousSize;
    }
    sigaltstack(&previous, nullptr);
    munmap(m_memory, m_size);
}

void setProcessStage(const char* stage)
{
    g_stage.store(stage);
}

const char* processStage()
{
    return g_stage.load();
}

void endProcessForOutOfMemory()
{
    if (!takeEnd()) {
        _exit(FAILURE_EXIT_STATUS);
    }
    static const char PREFIX[] = "Out of memory while ";
    char line[256];
    const char* stage = processStage();
    const size_t stageLength = strnlen(stage, sizeof(line) - sizeof(PREFIX));
    std::memcpy(line, PREFIX, sizeof(PREFIX) - 1);
    std::memcpy(line + sizeof(PREFIX) - 1, stage, stageLength);
    line[sizeof(PREFIX) - 1 + stageLength] = '\0';
    Logger::instance().writeWithoutAllocating(LOG_ERROR, 6, line);
    closeOutputFiles();
    _exit(FAILURE_EXIT_STATUS);
}

void setProcessPriority(int level)
{
    static constexpr int NICE_OF_LEVEL[] = {10, 0, -5};
    if (level < 0 || level > 2) {
        return;
    }
    setpriority(PRIO_PROCESS, 0, NICE_OF_LEVEL[level]);
}

void installCrashHandler(bool install)
{
    if (install) {
        // Never dropped: the main thread runs until the process ends.
        static AlternateSignalStack* mainThreadStack = new AlternateSignalStack();
        (void)mainThreadStack;
    }
    for (const int signal : CRASH_SIGNALS) {
        installHandler(signal, install ? &onFatalSignal : SIG_DFL, install ? SA_ONSTACK : 0);
    }
    g_crashExit.store(install);
    if (install) {
        installTerminateHandler();
    }
}

uint32_t sleepMilliseconds(float seconds)
{
    const float milliseconds = seconds * 1000.0f;
    if (!(milliseconds >= 1.0f)) {
        return 0;
    }
    if (milliseconds >= 4294967295.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(milliseconds);
}

void sleepSeconds(float seconds)
{
    const uint32_t milliseconds = sleepMilliseconds(seconds);
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining;
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal cuts the sleep short; sleep on for the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

namespace {

// Descriptors asked about one by one when the list of open ones cannot be
// read; none above this is taken to be open.
constexpr uint64_t DESCRIPTORS_PROBED = 65536;

// The descriptors below `limit` that are open, from the process's own list
// of them; -1 when it cannot be read (no /proc, or no descriptor left to
// read it through).
int64_t listedDescriptorsBelow(uint64_t limit)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) {
        return -1;
    }
    const int own = dirfd(folder);
    int64_t open = 0;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const unsigned long long fd = std::strtoull(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd < limit && static_cast<int>(fd) != own) {
            ++open;
        }
    }
    closedir(folder);
    return open;
}

} // namespace

uint64_t descriptorsLeft()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    const uint64_t allowed = static_cast<uint64_t>(limit.rlim_cur);
    int64_t open = listedDescriptorsBelow(allowed);
    if (open < 0) {
        open = 0;
        const uint64_t probed = allowed < DESCRIPTORS_PROBED ? allowed : DESCRIPTORS_PROBED;
        for (uint64_t fd = 0; fd < probed; ++fd) {
            if (fcntl(static_cast<int>(fd), F_GETFD) != -1) {
                ++open;
            }
        }
    }
    return allowed > static_cast<uint64_t>(open) ? allowed - static_cast<uint64_t>(open) : 0;
}

} // namespace zr
