/*
 * Builds and frees the caches and timers of a worker thread, and turns a requested thread count
 * into one that can be started. Release follows set-up on the same data; it clears the pointers,
 * so a second release deletes null and does nothing.
 */
#include "tilerender/workerthreaddata.h"

#include "intersect/intersectdisplacetriangle.h"
#include "platform/benchmark.h"
#include "platform/log.h"
#include "scene/triangle.h"

#include <algorithm>
#include <cstdint>

namespace zr {

namespace {

constexpr uint32_t DISPLACED_TRIANGLE_ENTRIES = 64;
constexpr uint32_t TABLE128_ENTRIES = 16;
constexpr uint32_t TRIANGLE_ENTRIES = 16;

} // namespace

void setupWorkerThreadData(TLSData& data)
{
    data.table72 = new TLSEntryTable(72);
    data.table72->init(DISPLACED_TRIANGLE_ENTRIES, uint32_t(sizeof(IntersectDisplaceTriangle)));
    data.table128 = new TLSEntryTable(128);
    data.initEntryTable(TABLE128_ENTRIES);
    data.table64 = new TLSEntryTable(64);
    data.table64->init(TRIANGLE_ENTRIES, uint32_t(sizeof(Triangle)));
    data.benchmarks = createThreadBenchmarks();
}

void releaseWorkerThreadData(TLSData& data)
{
    delete data.table72;
    delete data.table128;
    delete data.table64;
    data.table72 = nullptr;
    data.table128 = nullptr;
    data.table64 = nullptr;
}

int32_t checkedRenderThreads(int64_t requested)
{
    if (requested >= 1) {
        // Clamped while still 64 bits wide: 4294967296 cast directly would become 0 threads, here
        // it becomes INT32_MAX.
        return int32_t(std::min<int64_t>(requested, INT32_MAX));
    }
    logMessage(LOG_WARNING, 6, "Frame setting renderThreads = %lld is out of range, using 1", (long long)requested);
    return 1;
}

} // namespace zr
