/*
 * Replaces the program's global operator new and delete with malloc and free, adding a size limit
 * that can be switched on. The new forms go through allocate(), which consults process-wide
 * atomics; an AllocationCap only resets and sets these. Its effect therefore reaches all threads,
 * and caps must not overlap, because the end of one lifts the limit.
 */
#include "allocationcap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> capLimit{0}; // 0: no cap
std::atomic<size_t> capRefused{0};
std::atomic<size_t> capLargest{0};

void* allocate(size_t size)
{
    const size_t limit = capLimit.load(std::memory_order_relaxed);
    if (limit != 0) {
        size_t seen = capLargest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this size is stored or another
        // thread has stored one at least as large.
        while (size > seen && !capLargest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
        if (size > limit) {
            capRefused.fetch_add(1, std::memory_order_relaxed);
            throw std::bad_alloc();
        }
    }
    // malloc(0) may return null, which would look like a failure here.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size)
{
    return allocate(size);
}

void* operator new[](size_t size)
{
    return allocate(size);
}

// The nothrow forms too, so that every plain allocation and release meets
// (a sanitizer's runtime would otherwise supply them).
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace sceneiotest {

AllocationCap::AllocationCap(size_t limit)
{
    // The counters are cleared before the limit is set, since allocate() touches them just while a
    // limit is on.
    capRefused = 0;
    capLargest = 0;
    capLimit = limit;
}

AllocationCap::~AllocationCap()
{
    capLimit = 0;
}

size_t AllocationCap::refused() const
{
    return capRefused.load();
}

size_t AllocationCap::largest() const
{
    return capLargest.load();
}

} // namespace sceneiotest
