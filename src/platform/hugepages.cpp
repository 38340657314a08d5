#include "platform/hugepages.h"

#include <cstdint>
#include <sys/mman.h>

namespace zr {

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
    }
}

} // namespace zr
