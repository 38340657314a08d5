#include "tilerender/workerthreaddata.h"

#include "intersect/intersectdisplacetriangle.h"
#include "platform/benchmark.h"
#include "scene/triangle.h"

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

} // namespace zr
