#include "platform/hugepages.h"

#include <cstdint>
#include <sys/mman.h>

namespace zr {

namespace {

// Older kernels lack it and refuse the request; the pages then fault in
// one by one as they are written.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr uintptr_t PAGE_MASK_4K = 4095;

// Faults in the whole small pages inside [from, to) with one request.
void populate(uintptr_t from, uintptr_t to)
{
    from = (from + PAGE_MASK_4K) & ~PAGE_MASK_4K;
    to &= ~PAGE_MASK_4K;
    if (to > from) {
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
}

} // namespace

void adviseHugePages(void* p, size_t bytes)
{
    // Smaller arrays gain little and may share their pages with others.
    if (!p || bytes < 2 * HUGE_PAGE_BYTES) {
        return;
    }
    const uintptr_t mask = uintptr_t(HUGE_PAGE_BYTES) - 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (start + mask) & ~mask;
    const uintptr_t end = (start + bytes) & ~mask;
    if (end > first) {
        // Refused advice (no transparent huge pages) changes nothing.
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
        // The pieces before the first huge page and after the last stay on
        // small pages: up to 512 faults each when written page by page,
        // which where faults trap to a hypervisor cost more than all the
        // huge pages between them.
        populate(start, first);
        populate(end, start + bytes);
    }
}

} // namespace zr
