#include "platform/process.h"

#include "platform/outputfile.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace zr {

namespace {

constexpr int CRASH_EXIT_STATUS = 5;
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

bool g_crashHandlerInstalled = false;
std::terminate_handler g_previousTerminate = nullptr;

// Only async-signal-safe calls here.
void onFatalSignal(int)
{
    _exit(CRASH_EXIT_STATUS);
}

void onInterrupt(int signal)
{
    removeOpenOutputFiles();
    // The signal is blocked while this runs: it ends the process as soon
    // as the default handling is back and the mask lets it through.
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

[[noreturn]] void onTerminate()
{
    _exit(CRASH_EXIT_STATUS);
}

} // namespace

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
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = install ? &onFatalSignal : SIG_DFL;
    for (int signal : CRASH_SIGNALS) {
        sigaction(signal, &action, nullptr);
    }
    if (install) {
        if (!g_crashHandlerInstalled) {
            g_previousTerminate = std::set_terminate(&onTerminate);
            g_crashHandlerInstalled = true;
        }
    } else if (g_crashHandlerInstalled) {
        std::set_terminate(g_previousTerminate);
        g_crashHandlerInstalled = false;
    }
}

void installInterruptHandler()
{
    struct sigaction action = {};
    // Both blocked while either runs, so that a second interrupt does not
    // end the process before the files are gone.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_handler = &onInterrupt;
    for (int signal : {SIGINT, SIGTERM}) {
        // A signal the process was started to ignore stays ignored.
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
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

} // namespace zr
