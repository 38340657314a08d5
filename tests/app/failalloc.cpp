// Preloaded into the program by the tests (LD_PRELOAD): the allocation
// number ZR_FAIL_ALLOC_AT (counted from 1) made by operator new on the
// program's worker threads, those named "zr-worker", throws
// std::bad_alloc, once. With ZR_FAIL_ALLOC_AFTER set, allocations are
// counted only once the program has written a line holding that text
// through fwrite (its log), so that a test can aim past the scene loading,
// whose mesh building deals with a failed allocation itself; set to
// "main()", they are counted from the program's main function on, past the
// static initialisers. When it has failed, the time of the failure
// (CLOCK_MONOTONIC, in milliseconds) is written to the file named by
// ZR_FAIL_ALLOC_MARK, so that the test knows the failure happened and when.
//
// More choices, for a sweep over every kind of allocation:
// - ZR_FAIL_ALLOC_CALLS=all counts the C allocator's calls as well (malloc,
//   calloc, realloc, posix_memalign, aligned_alloc), which fail as they do
//   without memory: a null pointer (or ENOMEM) and errno ENOMEM. An
//   operator new counts once, not again for the malloc inside it; it fails
//   as it does when that malloc fails, with errno ENOMEM and std::bad_alloc.
// - ZR_FAIL_ALLOC_THREADS picks the threads counted: "worker" (the
//   default), "main" (the process's first thread), "other" (all but the
//   first) or "any".
// - ZR_FAIL_ALLOC_ONWARD=1 fails every counted allocation from the n-th on
//   rather than the n-th alone.
// - ZR_FAIL_ALLOC_RECOVER=1 makes the chosen allocation succeed, leaving
//   errno ENOMEM behind as glibc does after a heap growth it could not make
//   with brk and made with mmap instead.
// - ZR_FAIL_ALLOC_COUNT names a file that a process ending through exit()
//   leaves the number of allocations it counted in, so that a test can
//   spread its n over a run.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {

using PlainNew = void* (*)(std::size_t);
using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);
using PosixMemalign = int (*)(void**, std::size_t, std::size_t);
using AlignedAlloc = void* (*)(std::size_t, std::size_t);
using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

enum class Threads { Worker, Main, Other, Any };

long g_failAt = -1;
const char* g_mark = nullptr;
const char* g_after = nullptr;
const char* g_countFile = nullptr;
bool g_fromMain = false;
bool g_countC = false;
bool g_onward = false;
bool g_recover = false;
Threads g_threads = Threads::Worker;
std::atomic<bool> g_armed{true};
std::atomic<long> g_count{0};
std::atomic<bool> g_marked{false};
PosixMemalign g_posixMemalign = nullptr;
AlignedAlloc g_alignedAlloc = nullptr;
Main g_main = nullptr;

// 0 not looked at yet, 1 a worker, 2 any other thread. The program names
// its workers before they first allocate.
thread_local int t_kind __attribute__((tls_model("initial-exec"))) = 0;
// Inside operator new: the malloc it makes is not counted again.
thread_local bool t_inNew __attribute__((tls_model("initial-exec"))) = false;

Threads threadsOf(const char* text)
{
    if (!text) {
        return Threads::Worker;
    }
    if (std::strcmp(text, "main") == 0) {
        return Threads::Main;
    }
    if (std::strcmp(text, "other") == 0) {
        return Threads::Other;
    }
    if (std::strcmp(text, "any") == 0) {
        return Threads::Any;
    }
    return Threads::Worker;
}

__attribute__((constructor)) void readSettings()
{
    if (const char* at = std::getenv("ZR_FAIL_ALLOC_AT")) {
        g_failAt = std::atol(at);
    }
    g_mark = std::getenv("ZR_FAIL_ALLOC_MARK");
    g_after = std::getenv("ZR_FAIL_ALLOC_AFTER");
    g_countFile = std::getenv("ZR_FAIL_ALLOC_COUNT");
    const char* calls = std::getenv("ZR_FAIL_ALLOC_CALLS");
    g_countC = calls && std::strcmp(calls, "all") == 0;
    const char* onward = std::getenv("ZR_FAIL_ALLOC_ONWARD");
    g_onward = onward && std::strcmp(onward, "1") == 0;
    const char* recover = std::getenv("ZR_FAIL_ALLOC_RECOVER");
    g_recover = recover && std::strcmp(recover, "1") == 0;
    g_threads = threadsOf(std::getenv("ZR_FAIL_ALLOC_THREADS"));
    g_posixMemalign = reinterpret_cast<PosixMemalign>(dlsym(RTLD_NEXT, "posix_memalign"));
    g_alignedAlloc = reinterpret_cast<AlignedAlloc>(dlsym(RTLD_NEXT, "aligned_alloc"));
    if (g_after && std::strcmp(g_after, "main()") == 0) {
        g_fromMain = true;
        g_after = nullptr;
        g_armed = false;
    } else if (g_after && *g_after) {
        g_armed = false;
    }
}

__attribute__((destructor)) void writeCount()
{
    if (!g_countFile) {
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof(text), "%ld\n", g_count.load());
    const int fd = open(g_countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, text, static_cast<size_t>(length));
        close(fd);
    }
}

bool onCountedThread()
{
    switch (g_threads) {
    case Threads::Any:
        return true;
    case Threads::Main:
        return syscall(SYS_gettid) == getpid();
    case Threads::Other:
        return syscall(SYS_gettid) != getpid();
    case Threads::Worker:
        break;
    }
    if (t_kind == 0) {
        char name[16] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        t_kind = std::strcmp(name, "zr-worker") == 0 ? 1 : 2;
    }
    return t_kind == 1;
}

void markFailure()
{
    bool expected = false;
    if (!g_mark || !g_marked.compare_exchange_strong(expected, true)) {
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

// True when this allocation is to fail.
bool failsHere()
{
    if ((g_failAt <= 0 && !g_countFile) || !g_armed.load(std::memory_order_relaxed) || !onCountedThread()) {
        return false;
    }
    const long number = g_count.fetch_add(1) + 1;
    if (number == g_failAt || (g_onward && number > g_failAt)) {
        markFailure();
        return true;
    }
    return false;
}

// For the C allocator: true when this call is to fail.
bool cFailsHere()
{
    if (!g_countC || t_inNew) {
        return false;
    }
    return failsHere();
}

// Counts an operator new and makes its own malloc uncounted; the chosen one
// fails, or under ZR_FAIL_ALLOC_RECOVER is made and leaves errno ENOMEM.
class NewScope {
public:
    NewScope()
    {
        if (failsHere()) {
            errno = ENOMEM;
            if (!g_recover) {
                throw std::bad_alloc();
            }
            m_recovered = true;
        }
        t_inNew = true;
    }
    ~NewScope()
    {
        t_inNew = false;
        if (m_recovered) {
            errno = ENOMEM;
        }
    }

private:
    bool m_recovered = false;
};

template <class Fn>
Fn next(const char* symbol)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

int armedMain(int argc, char** argv, char** environment)
{
    g_armed = true;
    return g_main(argc, argv, environment);
}

} // namespace

void* operator new(std::size_t size)
{
    static const PlainNew real = next<PlainNew>("_Znwm");
    NewScope scope;
    return real(size);
}

void* operator new[](std::size_t size)
{
    static const PlainNew real = next<PlainNew>("_Znam");
    NewScope scope;
    return real(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    static const AlignedNew real = next<AlignedNew>("_ZnwmSt11align_val_t");
    NewScope scope;
    return real(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    static const AlignedNew real = next<AlignedNew>("_ZnamSt11align_val_t");
    NewScope scope;
    return real(size, alignment);
}

extern "C" void* malloc(std::size_t size)
{
    if (cFailsHere()) {
        void* memory = g_recover ? __libc_malloc(size) : nullptr;
        errno = ENOMEM;
        return memory;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    if (cFailsHere()) {
        void* memory = g_recover ? __libc_calloc(count, size) : nullptr;
        errno = ENOMEM;
        return memory;
    }
    return __libc_calloc(count, size);
}

// A failed realloc leaves the block as it was; a realloc to 0 bytes frees
// it, which is no allocation.
extern "C" void* realloc(void* pointer, std::size_t size)
{
    if ((size != 0 || !pointer) && cFailsHere()) {
        void* memory = g_recover ? __libc_realloc(pointer, size) : nullptr;
        errno = ENOMEM;
        return memory;
    }
    return __libc_realloc(pointer, size);
}

extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (cFailsHere()) {
        errno = ENOMEM;
        return ENOMEM;
    }
    return g_posixMemalign(result, alignment, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (cFailsHere()) {
        errno = ENOMEM;
        return nullptr;
    }
    return g_alignedAlloc(alignment, size);
}

extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*loaderFini)(), void* stackEnd)
{
    static const StartMain real = next<StartMain>("__libc_start_main");
    g_main = main;
    return real(g_fromMain ? &armedMain : main, argc, argv, init, fini, loaderFini, stackEnd);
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
