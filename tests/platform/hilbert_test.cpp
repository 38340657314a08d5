/*
 * Checks two ways of ordering grid cells along a Hilbert curve: HilbertCurve lists the cells of a
 * w by h grid, while hilbertIndex and hilbertIndex2D turn a point into its position on the curve.
 * The listing is held to short known orders, then to visiting each cell once. The index is held to
 * known values, then to being a permutation in unit steps, and in three dimensions to
 * referenceIndex. That function must stay independent of the code under test, or agreement with it
 * would prove nothing.
 */
#include "platform/hilbert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using zr::HilbertCurve;
using zr::Vec2;

// The compact Hilbert index of a point, bit by bit as Hamilton gives it:
// the reference the three-dimensional fast path must match exactly.
uint32_t referenceIndex(uint32_t n, uint32_t b, const uint32_t* c)
{
    // The result is cut to 32 bits, so n * b may be at most 32; the tests here reach 30.
    const uint32_t total = n * b;
    const uint32_t mask = (1u << n) - 1u;
    uint64_t t = 0;
    for (uint32_t j = 0; j < b; ++j)
        for (uint32_t d = 0; d < n; ++d)
            t |= uint64_t((c[d] >> j) & 1u) << (j * n + d);
    // Bit j of coordinate d sits at j * n + d, so each n-bit digit of t holds one bit of every
    // coordinate. The XOR combines each digit with the one above it. For (2, 1) with two bits, t
    // is 0110 and xr is 0111.
    const uint64_t xr = t ^ (t >> n);
    uint64_t index = 0;
    uint32_t rotation = 0;
    uint32_t flip = 0;
    // Digits are taken from the top down. s is signed so that stepping below zero ends the loop;
    // an unsigned value would wrap round.
    for (int32_t s = int32_t(total - n); s >= 0; s -= int32_t(n)) {
        const uint32_t v = flip ^ uint32_t((xr >> s) & mask);
        // Rotates v right within n bits. With a rotation of 0 the left shift moves v wholly past
        // the mask, so v stays unchanged.
        const uint32_t g = ((v >> rotation) | (v << (n - rotation))) & mask;
        index = (index << n) | g;
        flip = 1u << rotation;
        uint32_t step = 0;
        // step is one more than the position of the lowest set bit of g, or 0 if there is none.
        // The top bit is not looked at, so with n = 3 a g of 100 gives 0.
        for (uint32_t k = 0; k + 1 < n; ++k)
            if (g & (1u << k)) {
                step = k + 1;
                break;
            }
        rotation = (rotation + step + 1) % n;
    }
    // The quotient has a one at the bottom of each digit; shifted right, it marks the top bit of
    // every digit but the highest. With n = 2 and four bits, 15 / 3 is 0101 and the mask 0010. For
    // (2, 1) it turns the collected 0110 into 0100.
    index ^= (((uint64_t(1) << total) - 1) / mask) >> 1;
    // The doubling shifts give each bit the XOR of itself and all bits above it, which decodes the
    // Gray code: 0100 becomes 0110, then 0111, the 7 that the tests expect for (2, 1).
    for (uint32_t d = 1; d < total; d <<= 1)
        index ^= index >> d;
    return uint32_t(index & ((uint64_t(1) << total) - 1));
}

std::vector<Vec2<float>> cellsOf(int w, int h)
{
    HilbertCurve curve;
    std::vector<Vec2<float>> cells;
    curve.generate(w, h, cells);
    return cells;
}

TEST(HilbertCurveTest, ListsTheDocumentedOrders)
{
    const struct {
        int w, h;
        std::vector<Vec2<float>> prefix;
    } cases[] = {
        { 3, 2, { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 2, 1 }, { 2, 0 } } },
        { 8, 8, { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 }, { 2, 0 } } },
        { 2, 2, { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } } },
        { 1, 1, { { 0, 0 } } },
        { 0, 0, { { 0, 0 } } },
    };
    for (const auto& c : cases) {
        const std::vector<Vec2<float>> cells = cellsOf(c.w, c.h);
        // Stops before the loop could read past the end of a list that is too short. The 0 by 0
        // case asks only that (0, 0) comes first, not how long the list is.
        ASSERT_GE(cells.size(), c.prefix.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < c.prefix.size(); ++i)
            EXPECT_EQ(cells[i], c.prefix[i]) << c.w << "x" << c.h << " cell " << i;
    }
    EXPECT_EQ(cellsOf(3, 2).size(), 6u);
    EXPECT_EQ(cellsOf(1, 1).size(), 1u);
}

TEST(HilbertCurveTest, VisitsEveryCellOnceInUnitSteps)
{
    const std::pair<int, int> sizes[] = { { 5, 3 }, { 1, 7 }, { 16, 16 }, { 17, 2 }, { 30, 20 } };
    for (const auto& s : sizes) {
        HilbertCurve curve;
        std::vector<Vec2<float>> cells = { { 99, 99 } }; // must be cleared
        curve.generate(s.first, s.second, cells);
        ASSERT_EQ(cells.size(), size_t(s.first * s.second)) << s.first << "x" << s.second;
        std::set<std::pair<float, float>> seen;
        for (const Vec2<float>& c : cells) {
            EXPECT_TRUE(c.x >= 0 && c.x < s.first && c.y >= 0 && c.y < s.second);
            seen.insert({ c.x, c.y });
        }
        // With w * h cells listed, all inside the grid and none repeated, no cell can be missing.
        EXPECT_EQ(seen.size(), cells.size());
    }
    // On a full power-of-two square consecutive cells are neighbours.
    const std::vector<Vec2<float>> full = cellsOf(16, 16);
    // Only the full square is held to unit steps, since other sizes may jump: the 3 by 2 order
    // above goes from (0, 1) to (2, 1).
    for (size_t i = 1; i < full.size(); ++i)
        EXPECT_EQ(std::abs(full[i].x - full[i - 1].x) + std::abs(full[i].y - full[i - 1].y), 1.0f) << i;
}

TEST(HilbertIndexTest, KnownIndices)
{
    const uint32_t five[] = { 5 };
    // In one dimension the curve is the line itself, so the index equals the coordinate.
    EXPECT_EQ(zr::hilbertIndex(1, 10, five), 5u);
    const uint32_t p3[] = { 1, 2, 3 };
    EXPECT_EQ(zr::hilbertIndex(3, 2, p3), 36u);
    const uint32_t p2[] = { 2, 1 };
    EXPECT_EQ(zr::hilbertIndex(2, 2, p2), 7u);
    EXPECT_EQ(zr::hilbertIndex2D(2, 1, 4), 7u);
}

TEST(HilbertIndexTest, FourByFourGridTable)
{
    // Rows are y and columns x, so the point (2, 1) is expected[1][2], which is 7.
    const uint32_t expected[4][4] = {
        { 0, 3, 4, 5 },
        { 1, 2, 7, 6 },
        { 14, 13, 8, 9 },
        { 15, 12, 11, 10 },
    };
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t c[2] = { x, y };
            EXPECT_EQ(zr::hilbertIndex(2, 2, c), expected[y][x]) << x << "," << y;
            EXPECT_EQ(zr::hilbertIndex2D(x, y, 4), expected[y][x]) << x << "," << y;
        }
}

TEST(HilbertIndexTest, OneBitOrderAndBitsFromSize)
{
    // With one bit the curve first steps along x, but in the two-bit table it first steps along y.
    // An index therefore has meaning only together with its bit count.
    const uint32_t order[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(zr::hilbertIndex(2, 1, order[i]), i);
    // Size 5 needs 3 bits: (7, 7) lies inside that grid's 64 cells, and the
    // index equals the explicit 3-bit form.
    const uint32_t c[2] = { 6, 3 };
    // Size 5 is rounded up to 8 cells a side, so x = 6 is a valid coordinate although it exceeds
    // the size.
    EXPECT_EQ(zr::hilbertIndex2D(6, 3, 5), zr::hilbertIndex(2, 3, c));
    EXPECT_EQ(zr::hilbertIndex2D(0, 0, 1), 0u);
}

TEST(HilbertIndexTest, IndicesAreAPermutationWithUnitSteps)
{
    // 3 dimensions x 10 bits is how the scene sorts; check a smaller cube
    // exhaustively: distinct indices, consecutive ones one cell apart.
    const uint32_t bits = 3, side = 1u << bits;
    // One slot for each of the 512 cells, empty until an index claims it. Distinct indices below
    // 512 fill every slot, which the later loop needs when it reads three coordinates from each.
    std::vector<std::vector<uint32_t>> byIndex(side * side * side);
    for (uint32_t z = 0; z < side; ++z)
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t c[3] = { x, y, z };
                const uint32_t i = zr::hilbertIndex(3, bits, c);
                ASSERT_LT(i, byIndex.size());
                EXPECT_TRUE(byIndex[i].empty()) << "index " << i << " twice";
                byIndex[i] = { x, y, z };
            }
    for (size_t i = 1; i < byIndex.size(); ++i) {
        uint32_t dist = 0;
        // The casts to int come before the subtraction because a step from 1 down to 0 would wrap
        // in unsigned arithmetic.
        for (int d = 0; d < 3; ++d)
            dist += uint32_t(std::abs(int(byIndex[i][d]) - int(byIndex[i - 1][d])));
        EXPECT_EQ(dist, 1u) << i;
    }
    const uint32_t far[3] = { 1023, 1023, 1023 };
    EXPECT_LT(zr::hilbertIndex(3, 10, far), 1u << 30);
}

TEST(HilbertIndexTest, ThreeDimensionsMatchTheBitByBitIndex)
{
    // Whole cubes up to 16 cells a side, then random points and the
    // corners of the larger ones, up to the scene's 10 bits.
    for (uint32_t bits = 1; bits <= 4; ++bits) {
        const uint32_t side = 1u << bits;
        for (uint32_t z = 0; z < side; ++z)
            for (uint32_t y = 0; y < side; ++y)
                for (uint32_t x = 0; x < side; ++x) {
                    const uint32_t c[3] = { x, y, z };
                    ASSERT_EQ(zr::hilbertIndex(3, bits, c), referenceIndex(3, bits, c))
                        << bits << " bits at " << x << "," << y << "," << z;
                }
    }
    // The fixed seed gives the same points on every run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    for (uint32_t bits = 5; bits <= 10; ++bits) {
        const uint32_t top = (1u << bits) - 1u;
        std::vector<std::vector<uint32_t>> points = { { 0, 0, 0 }, { top, top, top }, { top, 0, 0 },
            { 0, top, 0 }, { 0, 0, top }, { top, top, 0 } };
        // Masking with top keeps each coordinate inside the cube: at 5 bits, from 0 to 31.
        for (int k = 0; k < 50000; ++k)
            points.push_back({ uint32_t(random()) & top, uint32_t(random()) & top, uint32_t(random()) & top });
        for (const auto& p : points)
            ASSERT_EQ(zr::hilbertIndex(3, bits, p.data()), referenceIndex(3, bits, p.data()))
                << bits << " bits at " << p[0] << "," << p[1] << "," << p[2];
    }
}

} // namespace
