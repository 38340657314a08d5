// Data-parallel loops over the work server, run from its owner's thread.
//
// Items are only ever added here, between batches, never from a running
// item: a task that adds work to its own server inverts the lock order of
// the server's queue and its workers.
#pragma once

#include "platform/workserver.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace zr {

namespace detail {

template <class Fn>
class BatchItem final : public Work {
public:
    BatchItem(const Fn& fn_, size_t index_, std::atomic<bool>& outOfMemory_)
        : fn(fn_), index(index_), outOfMemory(outOfMemory_)
    {
    }
    bool execute() override
    {
        try {
            fn(index);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        return true;
    }

private:
    const Fn& fn;
    const size_t index;
    std::atomic<bool>& outOfMemory;
};

} // namespace detail

// Runs fn(0) .. fn(count - 1) as one batch of `server` and waits for it;
// without a server, in order on the calling thread. std::bad_alloc thrown
// by an item is thrown again here once the batch is over.
template <class Fn>
void runBatch(WorkServer* server, size_t count, const Fn& fn)
{
    if (!server || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            fn(i);
        }
        return;
    }
    std::atomic<bool> outOfMemory(false);
    for (size_t i = 0; i < count; ++i) {
        server->addWork(new detail::BatchItem<Fn>(fn, i, outOfMemory));
    }
    server->start();
    server->waitUntilDone();
    if (outOfMemory) {
        throw std::bad_alloc();
    }
}

// The bounds of part k of [0, n) cut into `parts` near-equal parts.
inline size_t partBegin(size_t n, size_t parts, size_t k)
{
    return parts ? n / parts * k + std::min(k, n % parts) : 0;
}

// How many parts of at least `minimum` elements [0, n) is cut into for
// `threads` threads: a few per thread, so that uneven parts even out.
size_t partCount(size_t n, uint32_t threads, size_t minimum);

// Writes into every page of [p, p + bytes) once, a share per item of
// `server` (or on the calling thread without one), so that the kernel's
// first-touch work on fresh memory (the page faults and the zeroing of the
// pages) is spread over the threads instead of falling on the one thread
// that fills the memory later. The memory must be writable and its
// contents are left undefined; meant for room just allocated.
void touchPages(WorkServer* server, uint32_t threads, void* p, size_t bytes);

} // namespace zr
