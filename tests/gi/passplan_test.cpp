// The progressive renderer's pass plan from the two prepass sample rates.
#include "gi/passplan.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;

TEST(ProgressivePassPlan, Table)
{
    struct Case {
        int32_t lo, hi;
        int32_t first, final, passes;
    };
    const Case cases[] = {
        // Defaults: blocks 16, 8, 4, 2, 1.
        {-4, 0, 16, 1, 5},
        {-2, -1, 4, 2, 2},
        // One rate: one pass at the final block size.
        {-3, -3, 8, 8, 1},
        {0, 0, 1, 1, 1},
        {2, 2, 1, 1, 1},
        {1, 3, 4, 1, 3},
        // lo > hi: one pass at the final block size.
        {0, -2, 4, 4, 1},
        {3, 1, 1, 1, 1},
        // lo <= 0 < hi: from 2^-lo down to one pixel.
        {-2, 3, 4, 1, 3},
        {0, 5, 1, 1, 1},
        // Absurd rates are held to -16 ... 16.
        {-40, 0, 1 << 16, 1, 17},
        {-100, -100, 1 << 16, 1 << 16, 1},
        {10, 100, 1 << 6, 1, 7},
    };
    for (const Case& c : cases) {
        const ProgressivePassPlan plan = progressivePassPlan(c.lo, c.hi);
        EXPECT_EQ(plan.firstStep, c.first) << c.lo << " " << c.hi;
        EXPECT_EQ(plan.finalStep, c.final) << c.lo << " " << c.hi;
        EXPECT_EQ(plan.passCount, c.passes) << c.lo << " " << c.hi;
        // The passes halve the block from first to final.
        int32_t halvings = 0;
        for (int32_t step = plan.firstStep; step > plan.finalStep; step >>= 1) {
            ++halvings;
        }
        EXPECT_EQ(halvings + 1, plan.passCount) << c.lo << " " << c.hi;
    }
}

TEST(ProgressivePassPlan, Title)
{
    EXPECT_EQ(progressivePassTitle("GI calculation", 1, 5), "GI calculation (pass 1 of 5)");
    EXPECT_EQ(progressivePassTitle("GI calculation", 5, 5), "GI calculation (pass 5 of 5)");
}

} // namespace
