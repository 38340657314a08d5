#include "platform/parallelbatch.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <sys/mman.h>

namespace zr {

namespace {

constexpr size_t PAGE_BYTES = 4096;
// Below this much memory one thread touches it all.
constexpr size_t TOUCH_SHARE = size_t(4) << 20;
// The fewest elements of a part of a radix pass, and the bits a pass sorts:
// more buckets than about a thousand scatter writes over more places than
// the caches keep.
constexpr size_t RADIX_SHARE = 65536;
constexpr uint32_t RADIX_BITS = 10;
constexpr size_t RADIX_BUCKETS = size_t(1) << RADIX_BITS;

// Older kernels lack it and refuse the advice; the pages are then written.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults in the pages of [p + begin, p + end) for writing. One call does it
// for the whole range: a write per page takes a fault each, which costs
// about twenty times as much where faults trap to a hypervisor.
void touchRange(volatile unsigned char* p, size_t begin, size_t end)
{
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p + begin) + PAGE_BYTES - 1) & ~uintptr_t(PAGE_BYTES - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p + end) & ~uintptr_t(PAGE_BYTES - 1);
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) {
        // What is left: the part's pieces of pages at either end.
        if (begin < end) {
            p[begin] = 0;
            p[end - 1] = 0;
        }
        return;
    }
    // The first byte of the range and the first of every page after it.
    for (size_t at = begin; at < end; at = (at / PAGE_BYTES + 1) * PAGE_BYTES) {
        p[at] = 0;
    }
}

} // namespace

size_t partCount(size_t n, uint32_t threads, size_t minimum)
{
    if (threads <= 1 || n == 0) {
        return n ? 1 : 0;
    }
    const size_t most = minimum ? std::max<size_t>(n / minimum, 1) : n;
    return std::min<size_t>(size_t(threads) * 4, most);
}

void sortByHighWord(WorkServer* server, uint32_t threads, std::unique_ptr<uint64_t[]>& v,
    std::unique_ptr<uint64_t[]>& scratch, size_t n)
{
    // A part per thread: the parts cost alike, and each more part is as
    // many more places written at once.
    const size_t parts = server && n ? std::min<size_t>(std::max<size_t>(n / RADIX_SHARE, 1), threads) : 1;
    // Per part, the count of each bucket, then where its next element goes.
    std::vector<size_t> slots(std::max<size_t>(parts, 1) * RADIX_BUCKETS);
    for (uint32_t shift = 32; shift < 64; shift += RADIX_BITS) {
        const uint64_t* from = v.get();
        runBatch(server, parts, [&](size_t k) {
            size_t* count = &slots[k * RADIX_BUCKETS];
            std::fill(count, count + RADIX_BUCKETS, size_t(0));
            for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
                ++count[(from[i] >> shift) & (RADIX_BUCKETS - 1)];
            }
        });
        // Bucket after bucket, and within a bucket part after part: the
        // order of elements alike in this pass's bits stays.
        size_t at = 0;
        bool oneBucket = false;
        for (size_t b = 0; b < RADIX_BUCKETS; ++b) {
            const size_t first = at;
            for (size_t k = 0; k < parts; ++k) {
                const size_t count = slots[k * RADIX_BUCKETS + b];
                slots[k * RADIX_BUCKETS + b] = at;
                at += count;
            }
            oneBucket = oneBucket || at - first == n;
        }
        if (oneBucket) {
            continue; // the pass would move nothing
        }
        uint64_t* to = scratch.get();
        runBatch(server, parts, [&](size_t k) {
            size_t* next = &slots[k * RADIX_BUCKETS];
            for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
                const uint64_t x = from[i];
                to[next[(x >> shift) & (RADIX_BUCKETS - 1)]++] = x;
            }
        });
        v.swap(scratch);
    }
}

void touchPages(WorkServer* server, uint32_t threads, void* p, size_t bytes)
{
    if (!p || bytes == 0) {
        return;
    }
    volatile unsigned char* const base = static_cast<unsigned char*>(p);
    const size_t parts = server ? partCount(bytes, threads, TOUCH_SHARE) : 1;
    runBatch(server, parts, [&](size_t k) {
        touchRange(base, partBegin(bytes, parts, k), partBegin(bytes, parts, k + 1));
    });
}

} // namespace zr
