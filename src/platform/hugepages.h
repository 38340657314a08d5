// Huge-page advice for big arrays that are built once and filled at once:
// the first touch then costs one page fault per 2 MiB instead of one per
// 4 KiB, which dominates building a large scene's structures.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zr {

constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes) and
// faults in the small pages at either end of them.
// Only advice: memory the kernel declines to back stays as it was.
void adviseHugePages(void* p, size_t bytes);

// Reserves room for n elements and advises huge pages over it, before
// anything is written; callers then fill it without reallocating. When
// the room cannot be had nothing is reserved, and the caller's own
// allocation reports the shortage as it would have.
template <class T, class A>
void reserveHugePages(std::vector<T, A>& v, size_t n)
{
    try {
        v.reserve(n);
    } catch (const std::exception&) {
        return;
    }
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

// The standard allocator, except that an element made without a value (by
// resize, say) is default-initialised: a trivial one is left as the memory
// was instead of being zeroed one by one, for big arrays whose every element
// is written next, often by the parts of a batch.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }

    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U))
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A vector whose resize leaves new trivial elements unwritten.
template <class T>
using FreshVector = std::vector<T, DefaultInitAllocator<T>>;

} // namespace zr
