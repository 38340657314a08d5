#include "ptcache/depositgrid.h"

#include "platform/mutex.h"
#include "pointcloud/pathtracersample.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zr {

namespace {

// Cell coordinates stay far inside int64_t whatever the positions.
constexpr double MAX_CELL = 1e15;

} // namespace

DepositGrid::DepositGrid(float spacing) : buckets(BUCKETS)
{
    // A little over twice the spacing, so rounding at a cell face never
    // puts a point within the spacing outside the block; a spacing that
    // merges nothing (0, or not finite) gets cells of 1.
    const double cell = 2.5 * double(spacing);
    inverseCell = cell > 0.0 && std::isfinite(cell) ? 1.0 / cell : 1.0;
    for (std::unique_ptr<ZRMutex>& m : locks) {
        m.reset(createMutex(true, true));
    }
}

DepositGrid::~DepositGrid() = default;

int64_t DepositGrid::cellOf(float coordinate, float shift) const
{
    const double f = std::floor(double(coordinate) * inverseCell + double(shift));
    if (std::isnan(f)) {
        return 0;
    }
    return int64_t(std::min(std::max(f, -MAX_CELL), MAX_CELL));
}

uint64_t DepositGrid::mix(int64_t x, int64_t y, int64_t z)
{
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

uint32_t DepositGrid::bucketOf(int64_t x, int64_t y, int64_t z) const
{
    // The stripe follows the 4 x 4 x 4 block of cells (floor division), the
    // bucket within the stripe's run the cell.
    const uint32_t stripe = uint32_t(mix(x >> 2, y >> 2, z >> 2) % STRIPES);
    return stripe * BUCKETS_PER_STRIPE + uint32_t(mix(x, y, z) % BUCKETS_PER_STRIPE);
}

void DepositGrid::lock(const float p[3], Block& block)
{
    // Along each axis the cell below the point's half-cell-shifted position
    // and the next: the two cells nearest to the point.
    const int64_t x = cellOf(p[0], -0.5f), y = cellOf(p[1], -0.5f), z = cellOf(p[2], -0.5f);
    block.bucketCount = 0;
    block.stripeCount = 0;
    for (int k = 0; k < 8; ++k) {
        const uint32_t b = bucketOf(x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1));
        if (std::find(block.buckets, block.buckets + block.bucketCount, b) == block.buckets + block.bucketCount) {
            block.buckets[block.bucketCount++] = b;
        }
        const uint32_t s = b / BUCKETS_PER_STRIPE;
        if (std::find(block.stripes, block.stripes + block.stripeCount, s) == block.stripes + block.stripeCount) {
            block.stripes[block.stripeCount++] = s;
        }
    }
    // One order for every deposit: no two wait for each other in a circle.
    std::sort(block.stripes, block.stripes + block.stripeCount);
    for (uint32_t i = 0; i < block.stripeCount; ++i) {
        acquire(locks[block.stripes[i]].get());
    }
}

void DepositGrid::acquire(ZRMutex* mutex)
{
    if (mutex->tryLock()) {
        return;
    }
    // Deposits hold their locks for a microsecond or so: a few more tries
    // usually get the lock without the cost of sleeping on it and being
    // woken. Only the wait that follows a failed first try is timed.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < SPINS; ++i) {
        if (mutex->tryLock()) {
            addWait(start);
            return;
        }
    }
    mutex->lock();
    addWait(start);
}

void DepositGrid::addWait(std::chrono::steady_clock::time_point start)
{
    const auto waited = std::chrono::steady_clock::now() - start;
    waitNanoseconds.local() += int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count());
}
void DepositGrid::unlock(const Block& block)
{
    for (uint32_t i = block.stripeCount; i-- > 0;) {
        locks[block.stripes[i]]->unlock();
    }
}

void DepositGrid::insert(PathTracerSample* sample)
{
    const Vec3<float>& p = sample->position;
    buckets[bucketOf(cellOf(p.x, 0.0f), cellOf(p.y, 0.0f), cellOf(p.z, 0.0f))].push_back({p.x, p.y, p.z, sample});
}

} // namespace zr
