// The distance field sampler: classification, crossings and their spread.
#include "sampling/distancefieldsampler.h"
#include "samplerdriver.h"
#include "samplertest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zr {
namespace {

using zrtest::driveTile;
using zrtest::tileRect;

// Inside left of x = 3.5, hits up to x = 6.5, positions on the image plane;
// the normal turns by `angle` degrees right of the boundary.
zrtest::AnalyticShader halfPlane(float angle)
{
    // The angle is captured by value because the shader outlives this call. Returning early leaves
    // the hit without a surface flag, which makes the sample a miss.
    return [angle](const SampleRequest& q, float* v, ShadingIntersection& hit, Ray&) {
        if (q.x > 6.5f) {
            return;
        }
        v[0] = q.x < 3.5f ? 1.0f : 0.0f;
        hit.flags = ShadingIntersection::FLAG_SURFACE;
        hit.position = Vec3<float>(q.x, q.y, 0.0f);
        const float a = q.x < 3.5f ? 0.0f : angle * 3.14159265f / 180.0f;
        // At angle 0 both sides face straight along z, so `angle` is also the angle between the
        // normals of the two sides.
        hit.normal = Vec3<float>(std::sin(a), 0.0f, std::cos(a));
    };
}

std::unique_ptr<DistanceFieldSampler> makeSampler(uint32_t searchRange, float maxDistance = 10.0f)
{
    zrtest::AASettings settings;
    // One sample per pixel, at its centre, so the distances expected below can be worked out from
    // whole coordinates.
    zrtest::setRates(settings, 0, 0);
    return std::unique_ptr<DistanceFieldSampler>(
        new DistanceFieldSampler(4, true, false, settings, searchRange, maxDistance));
}

TEST(DistanceFieldSampler, WithoutCrossingsPixelsAreClassified)
{
    // Normals 60 degrees apart: the boundary is no crossing.
    std::unique_ptr<DistanceFieldSampler> sampler = makeSampler(6);
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 9, 1), halfPlane(60.0f));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x) {
            const float* p = r.values + (y * 10 + x) * 4;
            // Without a crossing the value is just the side: 1 inside, 0 outside. The fourth
            // channel and the depth follow the hits instead, so pixels 4 to 6 read 0 but still
            // count as covered.
            const float expected = x <= 3 ? 1.0f : 0.0f;
            EXPECT_EQ(p[0], expected) << x;
            EXPECT_EQ(p[2], expected) << x;
            EXPECT_EQ(p[3], x <= 6 ? 1.0f : 0.0f) << x;
            EXPECT_EQ(r.depth[y * 10 + x], x <= 6 ? 1.0f : -1.0f) << x;
        }
    }
    EXPECT_EQ(r.motion, nullptr);
}

TEST(DistanceFieldSampler, CrossingsMoveValuesTowardsOneHalf)
{
    std::unique_ptr<DistanceFieldSampler> sampler = makeSampler(6);
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 9, 0), halfPlane(30.0f));
    // The crossing lies at x = 3.5; values are 0.5 +- half the distance
    // over maxDistance 10.
    const float expected[7] = {0.675f, 0.625f, 0.575f, 0.525f, 0.475f, 0.425f, 0.375f};
    for (int x = 0; x < 7; ++x) {
        EXPECT_NEAR(r.values[x * 4], expected[x], 1e-4f) << x;
    }
    // Pixel 8 is only 4.5 from the crossing, within the search range, but it misses the surface
    // and so keeps 0.
    EXPECT_EQ(r.values[8 * 4], 0.0f);
}

TEST(DistanceFieldSampler, SearchRangeZeroChangesOnlyTheCrossingsPixel)
{
    std::unique_ptr<DistanceFieldSampler> sampler = makeSampler(0);
    EXPECT_EQ(sampler->getRingRadius(), 0);
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 9, 0), halfPlane(0.0f));
    for (int x = 0; x < 10; ++x) {
        // The crossing between pixels 3 and 4 belongs to pixel 3, which gets 0.5 + 0.5 / 20 =
        // 0.525. With no range to spread over, pixel 4 keeps its plain 0 although it is just as
        // near.
        const float expected = x == 3 ? 0.525f : (x < 3 ? 1.0f : 0.0f);
        EXPECT_NEAR(r.values[x * 4], expected, 1e-5f) << x;
    }
}

TEST(DistanceFieldSampler, FarCrossingsChangeNothing)
{
    // The nearest pixel centres are 0.5 from the crossing, beyond the maximum distance of 0.25, so
    // each pixel keeps its classification.
    std::unique_ptr<DistanceFieldSampler> sampler = makeSampler(6, 0.25f);
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 9, 0), halfPlane(0.0f));
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(r.values[x * 4], x < 4 ? 1.0f : 0.0f) << x;
    }
}

TEST(DistanceFieldSampler, CoverageStaysInsideWithoutDepthChannel)
{
    zrtest::AASettings settings;
    // The search range of 20 exceeds the whole tile, so the search has to stop at the tile's
    // bounds.
    DistanceFieldSampler sampler(4, false, false, settings, 20, 1.0f);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 9, 3), halfPlane(0.0f));
    EXPECT_EQ(r.depth, nullptr);
    // Pixel 0 lies 3.5 from the crossing, past the maximum distance of 1, and stays fully inside.
    EXPECT_NEAR(r.values[0], 1.0f, 1e-6f);
}

} // namespace
} // namespace zr
