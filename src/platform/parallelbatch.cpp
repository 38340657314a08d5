#include "platform/parallelbatch.h"

#include <algorithm>
#include <cstdint>

namespace zr {

namespace {

constexpr size_t PAGE_BYTES = 4096;
// Below this much memory one thread touches it all.
constexpr size_t TOUCH_SHARE = size_t(4) << 20;

} // namespace

size_t partCount(size_t n, uint32_t threads, size_t minimum)
{
    if (threads <= 1 || n == 0) {
        return n ? 1 : 0;
    }
    const size_t most = minimum ? std::max<size_t>(n / minimum, 1) : n;
    return std::min<size_t>(size_t(threads) * 4, most);
}

void touchPages(WorkServer* server, uint32_t threads, void* p, size_t bytes)
{
    if (!p || bytes == 0) {
        return;
    }
    volatile unsigned char* const base = static_cast<unsigned char*>(p);
    const size_t parts = server ? partCount(bytes, threads, TOUCH_SHARE) : 1;
    runBatch(server, parts, [&](size_t k) {
        const size_t begin = partBegin(bytes, parts, k);
        const size_t end = partBegin(bytes, parts, k + 1);
        // The first byte of the part and the first of every page after it.
        for (size_t at = begin; at < end; at = (at / PAGE_BYTES + 1) * PAGE_BYTES) {
            base[at] = 0;
        }
    });
}

} // namespace zr
