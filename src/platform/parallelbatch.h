// Data-parallel loops over the work server, run from its owner's thread.
//
// Items are only ever added here, between batches, never from a running
// item: a task that adds work to its own server inverts the lock order of
// the server's queue and its workers.
#pragma once

#include "platform/hugepages.h"
#include "platform/workserver.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace zr {

namespace detail {

template <class Fn>
class BatchItem final : public Work {
public:
    BatchItem(const Fn& fn_, size_t index_) : fn(fn_), index(index_) {}
    bool execute() override
    {
        fn(index);
        return true;
    }

private:
    const Fn& fn;
    const size_t index;
};

} // namespace detail

// Runs fn(0) .. fn(count - 1) as one batch of `server` and waits for it;
// without a server, in order on the calling thread. An item that runs out
// of memory on a worker ends the process; on the calling thread (a server
// without workers) its std::bad_alloc leaves here.
template <class Fn>
void runBatch(WorkServer* server, size_t count, const Fn& fn)
{
    if (!server || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            fn(i);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        server->addWork(new detail::BatchItem<Fn>(fn, i));
    }
    server->start();
    server->waitUntilDone();
}

// The server for a run of batches: one the caller lends, or one of
// `threads` workers made when a batch first needs it and kept until this
// ends, so that the run starts and stops its threads once instead of once
// a batch.
class BatchServer {
public:
    BatchServer(WorkServer* lent_, uint32_t threads_) : lent(lent_), count(threads_ ? threads_ : 1) {}
    BatchServer(const BatchServer&) = delete;
    BatchServer& operator=(const BatchServer&) = delete;

    // The server to run a batch on, or null (the calling thread) with one
    // thread or when the batch is not `worth` sharing out.
    WorkServer* get(bool worth = true)
    {
        if (!worth || count <= 1) {
            return nullptr;
        }
        if (lent) {
            return lent;
        }
        if (!own) {
            own.reset(new WorkServer(count, false));
        }
        return own.get();
    }
    uint32_t threads() const { return count; }

private:
    WorkServer* const lent;
    const uint32_t count;
    std::unique_ptr<WorkServer> own;
};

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

// Room for n elements of a trivial type, left uninitialised (no serial
// zeroing, unlike a vector's), on huge pages and first touched on the
// server's threads, for arrays that the parts of a batch fill next.
template <class T>
std::unique_ptr<T[]> freshArray(WorkServer* server, uint32_t threads, size_t n)
{
    static_assert(std::is_trivially_default_constructible<T>::value, "the elements are left uninitialised");
    std::unique_ptr<T[]> a(new T[n]);
    adviseHugePages(a.get(), n * sizeof(T));
    touchPages(server, threads, a.get(), n * sizeof(T));
    return a;
}

// Sorts the n elements of `v` by their high 32 bits, elements alike in
// those keeping their order: a radix sort, each pass counted and scattered
// in parts on `server`. `scratch` is room for n more; the two arrays may
// trade places, and `scratch` is then left holding elements of no use.
void sortByHighWord(WorkServer* server, uint32_t threads, std::unique_ptr<uint64_t[]>& v,
    std::unique_ptr<uint64_t[]>& scratch, size_t n);

// Sorts `v` by `less`, which must order its elements totally (no two
// equivalent), in parts of at least `minimum` elements sorted at once and
// then merged pairwise, a round of merges at a time: the result is
// std::sort's, on any number of threads. `scratch` is room for a copy,
// which the caller may make ahead on huge pages; it is left holding
// elements of no use.
template <class T, class A, class Less>
void parallelSort(WorkServer* server, uint32_t threads, std::vector<T, A>& v, const Less& less, size_t minimum,
    std::vector<T, A>& scratch)
{
    const size_t n = v.size();
    const size_t parts = server ? partCount(n, threads, minimum) : 1;
    if (parts <= 1) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    std::vector<size_t> bounds(parts + 1);
    for (size_t k = 0; k <= parts; ++k) {
        bounds[k] = partBegin(n, parts, k);
    }
    const auto at = [&bounds](size_t i) { return std::ptrdiff_t(bounds[i]); };
    runBatch(server, parts, [&](size_t k) { std::sort(v.begin() + at(k), v.begin() + at(k + 1), less); });
    touchPages(server, threads, scratch.data() + scratch.size(), (scratch.capacity() - scratch.size()) * sizeof(T));
    scratch.resize(n);
    std::vector<T, A>* from = &v;
    std::vector<T, A>* to = &scratch;
    while (bounds.size() > 2) {
        const size_t pairs = (bounds.size() - 1) / 2;
        const bool odd = (bounds.size() - 1) % 2 != 0;
        runBatch(server, pairs + (odd ? 1 : 0), [&](size_t k) {
            if (k == pairs) {
                // The odd part out goes over as it is.
                std::copy(from->begin() + at(2 * k), from->begin() + at(2 * k + 1), to->begin() + at(2 * k));
                return;
            }
            std::merge(from->begin() + at(2 * k), from->begin() + at(2 * k + 1), from->begin() + at(2 * k + 1),
                from->begin() + at(2 * k + 2), to->begin() + at(2 * k), less);
        });
        std::vector<size_t> next;
        for (size_t i = 0; i < bounds.size(); i += 2) {
            next.push_back(bounds[i]);
        }
        if (next.back() != n) {
            next.push_back(n);
        }
        bounds.swap(next);
        std::swap(from, to);
    }
    if (from != &v) {
        v.swap(scratch);
    }
}

} // namespace zr
