#include "frame/region.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(RegionTest, IntersectTable) {
    struct Case {
        Region a, b, expected;
    };
    const Case cases[] = {
        // Same region.
        {{0, 0, 100, 50, true}, {0, 0, 100, 50, true}, {0, 0, 100, 50, true}},
        // Touching: valid, width 0.
        {{0, 0, 10, 10, true}, {10, 0, 20, 10, true}, {10, 0, 10, 10, true}},
        // Disjoint: maxima raised to the minima, not valid.
        {{0, 0, 10, 10, true}, {20, 20, 30, 30, true}, {20, 20, 20, 20, false}},
        // Negative bounds clipped by a 10 x 10 layer.
        {{-5, -5, 5, 5, true}, Region(Resolution(10, 10)), {0, 0, 5, 5, true}},
        // The inputs' flags are not consulted.
        {{0, 0, 8, 8, false}, {2, 2, 4, 4, false}, {2, 2, 4, 4, true}},
        // Disjoint on one axis only.
        {{0, 0, 10, 10, true}, {2, 20, 4, 30, true}, {2, 20, 4, 20, false}},
    };
    for (const Case& c : cases) {
        const Region r = Region::intersect(c.a, c.b);
        EXPECT_EQ(r, c.expected) << "got (" << r.minX << ", " << r.minY << ", " << r.maxX << ", "
                                 << r.maxY << ", " << r.valid << ")";
        EXPECT_GE(r.width(), 0);
        EXPECT_GE(r.height(), 0);
        EXPECT_EQ(Region::intersect(c.b, c.a), c.expected);
    }
}

TEST(RegionTest, Constructors) {
    EXPECT_EQ(Region(Resolution(0, 0)), Region(0, 0, 0, 0, true));
    EXPECT_EQ(Region(Resolution(640, 480)), Region(0, 0, 640, 480, true));
    EXPECT_EQ(Region(Vec2<int>(-3, 2), Vec2<int>(5, 9)), Region(-3, 2, 5, 9, true));
    // Nothing is clamped; the flag tells.
    EXPECT_EQ(Region(Vec2<int>(5, 2), Vec2<int>(3, 9)), Region(5, 2, 3, 9, false));
    EXPECT_EQ(Region(Vec2<int>(0, 9), Vec2<int>(3, 2)), Region(0, 9, 3, 2, false));
    // A negative size from a signed caller becomes an empty resolution.
    EXPECT_EQ(Resolution(Vec2<int>(-4, 7)), Resolution(0, 7));
}

TEST(RegionTest, Contains) {
    const Region r(2, 3, 5, 7, true);
    EXPECT_TRUE(r.contains(2, 3));
    EXPECT_TRUE(r.contains(4, 6));
    EXPECT_FALSE(r.contains(5, 6));
    EXPECT_FALSE(r.contains(4, 7));
    EXPECT_FALSE(r.contains(1, 3));
}

} // namespace
} // namespace zr
