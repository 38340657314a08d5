/*
 * Checks that setting up a worker thread's data creates three entry tables with the expected
 * capacity, entry size and shift, along with a benchmarks object, and that releasing it sets the
 * three table pointers back to null.
 */
#include "tilerender/workerthreaddata.h"

#include "intersect/intersectdisplacetriangle.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;

TEST(WorkerThreadDataTest, SetsUpThreeTablesAndTimersAndReleasesTheTables)
{
    TLSData data;
    setupWorkerThreadData(data);
    ASSERT_NE(data.table72, nullptr);
    ASSERT_NE(data.table128, nullptr);
    ASSERT_NE(data.table64, nullptr);
    EXPECT_NE(data.benchmarks, nullptr);
    struct Expected {
        const TLSEntryTable* table;
        uint32_t capacity, entrySize, shift;
    };
    // The displaced-triangle table's shift follows that record's size.
    uint32_t shift72 = 0;
    // Stops at the largest shift whose power of two is still below the record size: 72 bytes give
    // 6, since 64 < 72 <= 128.
    while ((uint64_t(1) << (shift72 + 1)) < sizeof(IntersectDisplaceTriangle)) {
        ++shift72;
    }
    const Expected tables[] = {
        {data.table72, 64, 72, shift72},
        {data.table128, 16, 128, 6},
        {data.table64, 16, 64, 5},
    };
    for (const Expected& e : tables) {
        SCOPED_TRACE(e.entrySize);
        EXPECT_EQ(e.table->capacity(), e.capacity);
        EXPECT_EQ(e.table->entrySize(), e.entrySize);
        EXPECT_EQ(e.table->shift(), e.shift);
    }
    releaseWorkerThreadData(data);
    EXPECT_EQ(data.table72, nullptr);
    EXPECT_EQ(data.table128, nullptr);
    EXPECT_EQ(data.table64, nullptr);
}

} // namespace
