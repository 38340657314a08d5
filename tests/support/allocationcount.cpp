/*
 * Replaces the global operator new and delete so that a test can count allocations. The replaced
 * forms of new go through one helper, which adds to a global counter while a flag is set; an
 * AllocationCount zeroes the counter and sets the flag, and its destructor clears the flag. Both
 * are shared by the whole program, so only one count may live at a time.
 */
#include "allocationcount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* allocate(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would read as a failure here, so an empty request asks for
    // 1 byte.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

namespace zrtest {

AllocationCount::AllocationCount()
{
    // Zeroed before counting starts, so that no allocation seen after the flag is set gets wiped.
    g_allocations.store(0);
    g_counting.store(true);
}

AllocationCount::~AllocationCount()
{
    g_counting.store(false);
}

long AllocationCount::allocations() const
{
    return g_allocations.load();
}

} // namespace zrtest

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// The nothrow forms and every release too, so that each allocation and its
// release meet (a sanitizer's runtime would otherwise supply some of them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
