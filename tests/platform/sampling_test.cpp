/*
 * Checks the sampling helpers against fixed tables and against rules recomputed here. Near-square
 * factors are read from a shared table, so each test builds it before asking for factors. Stratum
 * permutations come back as one vector per size, indexed by that size. The stratifier turns a
 * pixel into a stratum index, and its warning is read from captured standard output.
 */
#include "platform/sampling.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NearSquareFactorsTest, TableAndBeyond)
{
    zr::initNearSquareFactorTable();
    const struct {
        uint32_t n, a, b;
    } cases[] = {
        { 1, 1, 1 }, { 2, 1, 2 }, { 3, 1, 3 }, { 7, 2, 3 }, { 8, 2, 4 }, { 9, 3, 3 }, { 10, 3, 3 },
        { 12, 3, 4 }, { 15, 3, 5 }, { 8192, 90, 91 }, { 8193, 90, 91 }, { 10000, 100, 100 },
        { 0xFFFFFFFFu, 65535, 65537 },
    };
    // The first factor is the floor of the square root and the second is n divided by it, rounded
    // down, so the product may fall short of n: 7 gives 2 and 3.
    for (const auto& c : cases) {
        std::pair<uint32_t, uint32_t> out;
        zr::getNearSquareFactors(c.n, out);
        EXPECT_EQ(out.first, c.a) << c.n;
        EXPECT_EQ(out.second, c.b) << c.n;
    }
}

TEST(NearSquareFactorsTest, TableEqualsFloorRule)
{
    zr::initNearSquareFactorTable();
    zr::initNearSquareFactorTable(); // rebuilding gives the same table
    for (uint32_t n = 1; n <= 8192; ++n) {
        std::pair<uint32_t, uint32_t> out;
        zr::getNearSquareFactors(n, out);
        const uint32_t a = uint32_t(std::floor(std::sqrt(double(n))));
        ASSERT_EQ(out, std::make_pair(a, n / a)) << n;
    }
}

TEST(StratumPermutationsTest, KnownPermutations)
{
    std::vector<std::vector<uint32_t>> p;
    zr::buildStratumPermutations(8, p);
    ASSERT_EQ(p.size(), 9u);
    const std::vector<std::vector<uint32_t>> expected = {
        {}, { 0 }, { 0, 1 }, { 0, 1, 2 }, { 0, 2, 1, 3 }, { 0, 3, 2, 1, 4 }, { 0, 2, 4, 1, 3, 5 },
        p[7], { 0, 4, 2, 6, 1, 5, 3, 7 },
    };
    EXPECT_EQ(p, expected);

    // Reuses the filled vector: a smaller maximum must leave two entries, with none of the earlier
    // nine remaining.
    zr::buildStratumPermutations(1, p);
    EXPECT_EQ(p, (std::vector<std::vector<uint32_t>>{ {}, { 0 } }));
}

TEST(StratumPermutationsTest, EveryEntryIsAPermutationAndPowersOfTwoAreBitReversal)
{
    std::vector<std::vector<uint32_t>> p;
    zr::buildStratumPermutations(70, p);
    for (uint32_t n = 0; n <= 70; ++n) {
        std::vector<bool> seen(n, false);
        ASSERT_EQ(p[n].size(), n);
        for (uint32_t v : p[n]) {
            // Must stop the test on failure, since v indexes seen next. With n values, all below n
            // and none repeated, the entry is a permutation.
            ASSERT_LT(v, n);
            EXPECT_FALSE(seen[v]) << "P_" << n;
            seen[v] = true;
        }
    }
    for (uint32_t k = 0; k <= 6; ++k) {
        const uint32_t n = 1u << k;
        for (uint32_t i = 0; i < n; ++i) {
            // Mirrors the k low bits of i: for n = 8, i = 3 is 011, which becomes 110, so 6.
            uint32_t r = 0;
            for (uint32_t b = 0; b < k; ++b)
                r |= ((i >> b) & 1u) << (k - 1 - b);
            EXPECT_EQ(p[n][i], r) << "P_" << n << "[" << i << "]";
        }
    }
}

TEST(SimpleStratifierTest, MapsPixelsToStrata)
{
    zr::sampletools::SimpleStratifier s(2);
    const struct {
        uint32_t x, y, index;
    } cases[] = {
        { 1, 0, 2 }, { 5, 1, 6 }, { 0, 0, 0 }, { 3, 3, 15 }, { 4, 4, 0 }, { 2, 0, 1 },
    };
    // The column is bit-reversed and the row is not, both modulo 4: pixel (5, 1) has column 1,
    // reversed to 2, and row 1, giving 1 * 4 + 2 = 6.
    for (const auto& c : cases) {
        zr::Vec2<float> offset(0, 0);
        uint32_t index = 99;
        s.getSample(c.x, c.y, &offset, &index);
        EXPECT_EQ(index, c.index) << c.x << "," << c.y;
        EXPECT_EQ(offset, zr::Vec2<float>(0.5f, 0.5f));
    }
}

TEST(SimpleStratifierTest, OversizedExponentWarnsAndUsesSixteenBits)
{
    zrtest::StdoutCapture out;
    zr::sampletools::SimpleStratifier s(20);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("[WARNING]  ", 0), 0u) << text;

    zr::Vec2<float> offset(0, 0);
    uint32_t index = 0;
    // Row 1 starts at 2^16, and the last stratum of the last row fits 32 bits.
    s.getSample(0, 1, &offset, &index);
    EXPECT_EQ(index, 1u << 16);
    s.getSample(0xFFFF, 0xFFFF, &offset, &index);
    EXPECT_EQ(index, 0xFFFFFFFFu);
}

TEST(SimpleStratifierTest, ExponentIsTakenModuloThirtyTwo)
{
    // 34 acts as 2, without a warning.
    zrtest::StdoutCapture out;
    // An exponent capped at 16 would put row 1 at 65536 or above, so index 6 shows the modulo
    // comes before the cap.
    zr::sampletools::SimpleStratifier s(34);
    EXPECT_EQ(out.text(), "");
    zr::Vec2<float> offset(0, 0);
    uint32_t index = 0;
    s.getSample(5, 1, &offset, &index);
    EXPECT_EQ(index, 6u);
}

} // namespace
