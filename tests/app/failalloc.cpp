// Preloaded into the program by the tests (LD_PRELOAD): the allocation
// number ZR_FAIL_ALLOC_AT (counted from 1) made by operator new on the
// program's worker threads, those named "zr-worker", throws
// std::bad_alloc, once. With ZR_FAIL_ALLOC_AFTER set, allocations are
// counted only once the program has written a line holding that text
// through fwrite (its log), so that a test can aim past the scene loading,
// whose mesh building deals with a failed allocation itself. When it has
// thrown, the time of the throw (CLOCK_MONOTONIC, in milliseconds) is
// written to the file named by ZR_FAIL_ALLOC_MARK, so that the test knows
// the failure happened and when.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using PlainNew = void* (*)(std::size_t);
using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);

long g_failAt = -1;
const char* g_mark = nullptr;
const char* g_after = nullptr;
std::atomic<bool> g_armed{true};
std::atomic<long> g_count{0};

// 0 not looked at yet, 1 a worker, 2 any other thread. The program names
// its workers before they first allocate.
thread_local int t_kind = 0;

__attribute__((constructor)) void readSettings()
{
    if (const char* at = std::getenv("ZR_FAIL_ALLOC_AT")) {
        g_failAt = std::atol(at);
    }
    g_mark = std::getenv("ZR_FAIL_ALLOC_MARK");
    g_after = std::getenv("ZR_FAIL_ALLOC_AFTER");
    if (g_after && *g_after) {
        g_armed = false;
    }
}

bool onWorker()
{
    if (t_kind == 0) {
        char name[16] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        t_kind = std::strcmp(name, "zr-worker") == 0 ? 1 : 2;
    }
    return t_kind == 1;
}

void markThrow()
{
    if (!g_mark) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[32];
    const int length = std::snprintf(text, sizeof(text), "%lld\n",
        static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    const int fd = open(g_mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, text, static_cast<size_t>(length));
        close(fd);
    }
}

void failHere()
{
    if (g_failAt > 0 && g_armed.load(std::memory_order_relaxed) && onWorker() &&
        g_count.fetch_add(1) + 1 == g_failAt) {
        markThrow();
        throw std::bad_alloc();
    }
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
    failHere();
    return real(size);
}

void* operator new[](std::size_t size)
{
    static const PlainNew real = next<PlainNew>("_Znam");
    failHere();
    return real(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    static const AlignedNew real = next<AlignedNew>("_ZnwmSt11align_val_t");
    failHere();
    return real(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    static const AlignedNew real = next<AlignedNew>("_ZnamSt11align_val_t");
    failHere();
    return real(size, alignment);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    static const Fwrite real = next<Fwrite>("fwrite");
    if (!g_armed.load(std::memory_order_relaxed) && g_after) {
        const std::size_t length = size * count;
        const char* text = static_cast<const char*>(data);
        const std::size_t needle = std::strlen(g_after);
        for (std::size_t i = 0; i + needle <= length; ++i) {
            if (std::memcmp(text + i, g_after, needle) == 0) {
                g_armed = true;
                break;
            }
        }
    }
    return real(data, size, count, stream);
}
