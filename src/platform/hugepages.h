// Huge-page advice for big arrays that are built once and filled at once:
// the first touch then costs one page fault per 2 MiB instead of one per
// 4 KiB, which dominates building a large scene's structures.
#pragma once

#include <cstddef>
#include <exception>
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
template <class T, class Allocator>
void reserveHugePages(std::vector<T, Allocator>& v, size_t n)
{
    try {
        v.reserve(n);
    } catch (const std::exception&) {
        return;
    }
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

} // namespace zr
