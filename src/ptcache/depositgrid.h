// The cache's index for deposits: a hashed grid of cells at least twice the
// point spacing wide, so that every point a deposit can merge into lies in
// the 2 x 2 x 2 cells nearest to it. The cells' buckets are guarded by
// striped locks, one per block of 4 x 4 x 4 cells (hashed), which a deposit
// takes for its eight cells in index order, mostly a single lock: deposits
// far apart run at once, deposits that could meet one point are serialised.
#pragma once

#include "platform/threadslots.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class PathTracerSample;
class ZRMutex;

class DepositGrid {
public:
    static constexpr uint32_t BUCKETS = 1u << 16;
    // Enough stripes that deposits of eight threads seldom meet on one by
    // chance; each stripe guards its own run of buckets.
    static constexpr uint32_t STRIPES = 1024;
    static constexpr uint32_t BUCKETS_PER_STRIPE = BUCKETS / STRIPES;
    // Tries of a taken lock before sleeping on it.
    static constexpr int SPINS = 200;

    // `spacing` is the merge distance; cells are a little over twice it.
    explicit DepositGrid(float spacing);
    ~DepositGrid();
    DepositGrid(const DepositGrid&) = delete;
    DepositGrid& operator=(const DepositGrid&) = delete;

    // The buckets of the eight cells nearest to a position, and the stripes
    // that guard them, each once and in ascending order.
    struct Block {
        uint32_t buckets[8];
        uint32_t bucketCount = 0;
        uint32_t stripes[8];
        uint32_t stripeCount = 0;
    };
    void lock(const float position[3], Block& block);
    void unlock(const Block& block);
    // Takes `mutex`; time spent waiting for it counts as lock wait.
    void acquire(ZRMutex* mutex);
    // Seconds the deposits have waited for their locks, summed over the
    // threads.
    // Summed over the threads; read once the depositing threads are done.
    double lockWait() const
    {
        int64_t sum = 0;
        waitNanoseconds.forEach([&sum](int64_t n) { sum += n; });
        return double(sum) * 1e-9;
    }

    // A filed point with a copy of its position, so that the distance test
    // of a search reads the bucket alone.
    struct Entry {
        float x, y, z;
        PathTracerSample* sample;
    };
    // The points of a bucket; read and changed only under its stripe.
    const std::vector<Entry>& points(uint32_t bucket) const { return buckets[bucket]; }
    // Files a point in its cell's bucket; the caller holds the cell's
    // stripe (a deposit's point lies in its own block) or runs alone.
    void insert(PathTracerSample* sample);

private:
    int64_t cellOf(float coordinate, float shift) const;
    void addWait(std::chrono::steady_clock::time_point start);
    uint32_t bucketOf(int64_t x, int64_t y, int64_t z) const;
    static uint64_t mix(int64_t x, int64_t y, int64_t z);

    double inverseCell;
    std::vector<std::vector<Entry>> buckets;
    // Made one by one: a throw part-way through the constructor frees those
    // made so far.
    std::unique_ptr<ZRMutex> locks[STRIPES];
    // Each thread's own total.
    ThreadSlots<int64_t> waitNanoseconds;
};

} // namespace zr
