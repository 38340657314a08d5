// The adaptive grid sampler, driven through the tile renderer's calling
// order on analytic shaders.
#include "sampling/adaptiveldaa.h"
#include "samplerdriver.h"
#include "samplertest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

namespace zr {
namespace {

using zrtest::driveTile;
using zrtest::tileRect;

TEST(AdaptiveLDAA, ConstantTileTakesTheCoarseGridOnly)
{
    zrtest::AASettings settings;
    // The arguments are the number of channels, then whether depth and motion are wanted; an
    // output not asked for comes back as null.
    AdaptiveLDAA sampler(4, true, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 15, 15), zrtest::constantShader(0.5f, 3.0f));
    // The 25 requests are 5 x 5 points 4 pixels apart, which span the 16 pixels from 0 to 16.
    // Without contrast no cell is refined, so the first pass is also the last.
    EXPECT_EQ(r.requests.size(), 25u);
    EXPECT_EQ(r.passes, 1);
    for (int i = 0; i < 16 * 16 * 4; ++i) {
        // Compared exactly: interpolating between equal grid values must not disturb them.
        ASSERT_EQ(r.values[i], 0.5f) << i;
    }
    ASSERT_NE(r.depth, nullptr);
    for (int i = 0; i < 16 * 16; ++i) {
        ASSERT_EQ(r.depth[i], 3.0f) << i;
    }
    EXPECT_EQ(r.motion, nullptr);
}

TEST(AdaptiveLDAA, StepEdgeIsRefinedToThePixel)
{
    zrtest::AASettings settings;
    AdaptiveLDAA sampler(4, false, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 15, 15), zrtest::stepShader(7.3f));
    // One pass for each spacing: 4, 2 and 1 pixels.
    EXPECT_EQ(r.passes, 3);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Pixel centres lie on whole coordinates, so pixel 7 is still left of the edge at 7.3
            // and pixel 8 is right of it. No blended value appears once the spacing is down to one
            // pixel.
            const float expected = x < 7.3f ? 0.0f : 1.0f;
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(r.values[(y * 16 + x) * 4 + c], expected) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(sampler.getSamplesTaken(), int64_t(r.requests.size()));

    // A new sampler is built for the changed setting. Its output marks where samples went instead
    // of showing the shaded step.
    settings.diagnose.value = true;
    AdaptiveLDAA diagnose(4, false, false, settings);
    const zrtest::DriveResult d = driveTile(diagnose, tileRect(0, 0, 15, 15), zrtest::stepShader(7.3f));
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(d.values[(y * 16 + 7) * 4], 1.0f) << y;
        // These pixels lie between coarse points, in the cells 0 to 4 and 8 to 12 that the edge
        // doesn't cross, so they are never sampled. Pixels 0, 4, 8 and 12 are left out because
        // they are coarse points themselves.
        for (int x : {1, 2, 3, 9, 10, 11}) {
            EXPECT_EQ(d.values[(y * 16 + x) * 4 + 3], 0.0f) << x << ", " << y;
        }
    }
}

TEST(AdaptiveLDAA, RatesZeroSampleEveryPixelCentreOnce)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    AdaptiveLDAA sampler(4, false, false, settings);
    // The tile runs from 10 to 17 and from 20 to 23, both ends included: 8 x 4 = 32 pixels. It
    // starts away from the origin to show that requests use image coordinates.
    const zrtest::DriveResult r = driveTile(sampler, tileRect(10, 20, 17, 23), zrtest::stepShader(13.5f));
    EXPECT_EQ(r.passes, 1);
    ASSERT_EQ(r.requests.size(), 32u);
    // A set drops duplicates, so 32 entries from 32 requests prove that no position was asked for
    // twice.
    std::set<std::pair<float, float>> centres;
    for (const SampleRequest& q : r.requests) {
        EXPECT_EQ(q.x, std::floor(q.x));
        // With a single lens and time sample, both sit in the middle of their range.
        EXPECT_EQ(q.lensU, 0.5f);
        EXPECT_EQ(q.time, 0.5f);
        EXPECT_EQ(q.flags, 0);
        centres.insert({q.x, q.y});
    }
    EXPECT_EQ(centres.size(), 32u);
    EXPECT_EQ(centres.begin()->first, 10.0f);
    // Pairs are ordered by x and then y, so the last one is the lower end of the rightmost column,
    // at y = 23.
    EXPECT_EQ(centres.rbegin()->second, 23.0f);
    EXPECT_EQ(r.values[0], 0.0f);
    // Values are indexed from the tile's corner: the fifth pixel is x = 14, right of the edge at
    // 13.5.
    EXPECT_EQ(r.values[4 * 4], 1.0f);
}

TEST(AdaptiveLDAA, LensSamplesAreSharedByTheirTimeSamples)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.dofSamples.value = 5;
    settings.timeSamples.value = 3;
    AdaptiveLDAA sampler(4, false, false, settings);
    // A fixed seed, as the lens and time positions are spread at random within their strata.
    sampler.reseedRandom(7);
    // Five lens samples don't form a square grid, so the count drops to 2 x 2.
    EXPECT_EQ(sampler.getLensSamplesU() * sampler.getLensSamplesV(), 4);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 0, 0), zrtest::constantShader(1.0f));
    ASSERT_EQ(r.requests.size(), 12u);
    for (int lens = 0; lens < 4; ++lens) {
        const int i = lens % 2;
        const int j = lens / 2;
        for (int k = 0; k < 3; ++k) {
            // Requests come lens sample by lens sample, each with its three times in a row. Lens
            // sample 3 has i = 1 and j = 1, owns requests 9 to 11 and must lie between 0.5 and 1
            // on both axes; its middle time lies between 1/3 and 2/3.
            const SampleRequest& q = r.requests[size_t(lens * 3 + k)];
            EXPECT_EQ(q.lensU, r.requests[size_t(lens * 3)].lensU);
            EXPECT_EQ(q.lensV, r.requests[size_t(lens * 3)].lensV);
            EXPECT_GE(q.lensU, i * 0.5f);
            EXPECT_LE(q.lensU, (i + 1) * 0.5f);
            EXPECT_GE(q.lensV, j * 0.5f);
            EXPECT_LE(q.lensV, (j + 1) * 0.5f);
            EXPECT_GE(q.time, k / 3.0f);
            EXPECT_LE(q.time, (k + 1) / 3.0f);
            // All twelve requests feed the same grid point.
            EXPECT_EQ(q.gridIndex, r.requests[0].gridIndex);
        }
    }
    // The point holds the sum of its twelve samples; the pixel their mean.
    EXPECT_FLOAT_EQ(r.values[0], 1.0f);
}

TEST(AdaptiveLDAA, RatesAreClampedAndStepsFollow)
{
    struct Case {
        int minRate, maxRate;
        int gridScale, minStep, maxStep;
    };
    // Rates are powers of two. A positive maximum rate sets the grid points per pixel, and steps
    // count in those points: 1/2 gives scale 4, and 2^(2-1) = 2 as the largest step. Rates stop at
    // -4 and 4, so -7/5 gives scale 16 and a step of 2^8 = 256. A minimum above the maximum is
    // lowered to it, as in 3/1 and -1/-2.
    const Case cases[] = {
        {-2, 0, 1, 1, 4},
        {0, 0, 1, 1, 1},
        {3, 1, 2, 1, 1},
        {-7, 5, 16, 1, 256},
        {1, 2, 4, 1, 2},
        {-2, -2, 1, 4, 4},
        {-1, -2, 1, 4, 4},
    };
    for (const Case& c : cases) {
        zrtest::AASettings settings;
        zrtest::setRates(settings, c.minRate, c.maxRate);
        AdaptiveLDAA sampler(4, false, false, settings);
        EXPECT_EQ(sampler.getGridScale(), c.gridScale) << c.minRate << "/" << c.maxRate;
        EXPECT_EQ(sampler.getMinStep(), c.minStep) << c.minRate << "/" << c.maxRate;
        EXPECT_EQ(sampler.getMaxStep(), c.maxStep) << c.minRate << "/" << c.maxRate;
    }
}

TEST(AdaptiveLDAA, WideFiltersKeepAConstantConstant)
{
    for (uint32_t type : {0u, 1u, 3u}) {
        zrtest::AASettings settings;
        zrtest::setRates(settings, -1, 1);
        settings.filter.setValue(type);
        // Wider than a pixel and different along x and y, so each pixel gathers neighbours and the
        // filter reaches past the tile's edge. The constant survives only if the weights are
        // normalised there too.
        settings.filterSize.value = Vec2<float>(2.5f, 1.5f);
        AdaptiveLDAA sampler(4, false, false, settings);
        const zrtest::DriveResult r = driveTile(sampler, tileRect(3, 5, 10, 9), zrtest::constantShader(0.25f));
        for (int i = 0; i < 8 * 5 * 4; ++i) {
            ASSERT_NEAR(r.values[i], 0.25f, 1e-6f) << "type " << type << " at " << i;
        }
    }
}

TEST(AdaptiveLDAA, HardEdgesKeepTheBackgroundOutOfHitPixels)
{
    // Left of x = 4 hits a surface of value 1; the rest is background 0.
    const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection& hit, Ray&) {
        // Rate 1 places samples half a pixel apart, so the one at 3.0 hits and the one at 3.5
        // misses. Pixel 3 therefore holds both kinds.
        if (q.x < 3.4f) {
            v[0] = v[1] = v[2] = v[3] = 1.0f;
            hit.flags = ShadingIntersection::FLAG_SURFACE;
            hit.t = 1.0f;
        }
    };
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 1);
    settings.filter.setValue(FilterType::Triangle);
    // A filter 3 pixels wide reaches from pixel 3 into the background and from pixel 4 into the
    // surface, so any mixing would show.
    settings.filterSize.value = Vec2<float>(3.0f, 3.0f);
    settings.hardEdges.value = true;
    AdaptiveLDAA hard(4, true, false, settings);
    const zrtest::DriveResult r = driveTile(hard, tileRect(0, 0, 7, 0), shader);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(r.values[x * 4], x < 4 ? 1.0f : 0.0f) << x;
        // A pixel without a hit has depth -1.
        EXPECT_EQ(r.depth[x], x < 4 ? 1.0f : -1.0f) << x;
    }
    settings.hardEdges.value = false;
    AdaptiveLDAA soft(4, false, false, settings);
    const zrtest::DriveResult s = driveTile(soft, tileRect(0, 0, 7, 0), shader);
    // The counterpart: with hard edges off the same filter does mix, so pixel 3 loses value and
    // pixel 4 gains some. This shows that the exact values above come from the setting.
    EXPECT_LT(s.values[3 * 4], 1.0f);
    EXPECT_GT(s.values[4 * 4], 0.0f);
}

// A texel a target leaves empty (a transfer that found no source) shows
// the background but covers its pixel at its depth: the coverage the
// filters after the bake read. It is no hit, so no hit pixel blends it in.
TEST(AdaptiveLDAA, AnEmptyTexelOfATargetCoversItsPixelWithoutBeingAHit)
{
    const zrtest::AnalyticShader shader = zrtest::surfaceThenEmptyShader(3.4f, 5.4f);
    for (const bool hardEdges : {true, false}) {
        SCOPED_TRACE(hardEdges);
        zrtest::AASettings settings;
        zrtest::setRates(settings, 0, 1);
        settings.hardEdges.value = hardEdges;
        AdaptiveLDAA sampler(4, true, false, settings);
        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 7, 0), shader);
        // Pixels 0 to 3 show the surface at depth 1, pixels 4 and 5 the empty texels at depth 2,
        // and the last two nothing.
        const float depth[8] = {1, 1, 1, 1, 2, 2, -1, -1};
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(r.depth[x], depth[x]) << x;
            // Only hard edges promise unmixed values; the depths must hold in both cases.
            if (hardEdges) {
                EXPECT_EQ(r.values[x * 4], x < 4 ? 1.0f : 0.0f) << x;
            }
        }
    }
}

TEST(AdaptiveLDAA, ClampLimitsIncomingValues)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.clamp.value = true;
    AdaptiveLDAA sampler(4, false, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 1, 0), zrtest::constantShader(5.0f));
    EXPECT_EQ(r.values[0], 1.0f);
}

TEST(AdaptiveLDAA, StorageIsReusedAcrossTilesOfDifferentSizes)
{
    zrtest::AASettings settings;
    AdaptiveLDAA sampler(4, true, false, settings);
    // The tiles are 4 x 4, then 37 x 10, then 2 x 2. Storage has to grow and is then used by a
    // smaller tile, where a stale size or leftover value would show. The edge at 6.5 crosses only
    // the middle tile; the first is all 0 and the last all 1.
    const zr::TileRect tiles[] = {tileRect(0, 0, 3, 3), tileRect(4, 0, 40, 9), tileRect(41, 0, 42, 1)};
    for (const zr::TileRect& tile : tiles) {
        const zrtest::DriveResult r = driveTile(sampler, tile, zrtest::stepShader(6.5f));
        const int w = tile.x1 - tile.x0 + 1;
        const int h = tile.y1 - tile.y0 + 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(r.values[(y * w + x) * 4], tile.x0 + x < 6.5f ? 0.0f : 1.0f) << tile.x0 + x;
            }
        }
    }
}

} // namespace
} // namespace zr
