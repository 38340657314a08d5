// Preloaded into the program by the tests (LD_PRELOAD): overflows the stack
// of one of the program's threads, once the program has written a line
// holding the text ZR_OVERFLOW_AFTER through fwrite (its log). With
// ZR_OVERFLOW_THREAD "main" the main thread overflows at its next fwrite
// to another stream than the standard output (an output file being
// written); with "worker" the next worker thread (named "zr-worker")
// overflows at its next allocation by operator new.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using PlainNew = void* (*)(std::size_t);
using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);

const char* g_after = nullptr;
bool g_onMain = false;
bool g_onWorker = false;
std::atomic<bool> g_armed{false};
volatile bool g_never = false;

__attribute__((constructor)) void readSettings()
{
    g_after = std::getenv("ZR_OVERFLOW_AFTER");
    if (const char* thread = std::getenv("ZR_OVERFLOW_THREAD")) {
        g_onMain = std::strcmp(thread, "main") == 0;
        g_onWorker = std::strcmp(thread, "worker") == 0;
    }
}

// Each call takes a frame of 4 KiB until the stack is gone.
__attribute__((noinline)) int overflow(volatile char* previous)
{
    volatile char frame[4096];
    frame[0] = previous ? char(previous[0] + 1) : 1;
    if (g_never) {
        return 0;
    }
    return overflow(frame) + frame[0];
}

bool onMainThread()
{
    return syscall(SYS_gettid) == getpid();
}

bool onWorker()
{
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, "zr-worker") == 0;
}

template <class Fn>
Fn next(const char* symbol)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

void* operator new(std::size_t size)
{
    static const PlainNew real = next<PlainNew>("_Znwm");
    if (g_onWorker && g_armed.load(std::memory_order_relaxed) && onWorker()) {
        overflow(nullptr);
    }
    return real(size);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    static const Fwrite real = next<Fwrite>("fwrite");
    if (g_onMain && g_armed.load(std::memory_order_relaxed) && stream != stdout && onMainThread()) {
        overflow(nullptr);
    }
    if (!g_armed.load(std::memory_order_relaxed) && g_after && *g_after && stream == stdout) {
        const std::size_t length = size * count;
        const std::size_t needle = std::strlen(g_after);
        const char* text = static_cast<const char*>(data);
        for (std::size_t i = 0; i + needle <= length; ++i) {
            if (std::memcmp(text + i, g_after, needle) == 0) {
                g_armed = true;
                break;
            }
        }
    }
    return real(data, size, count, stream);
}
