// The texture-bake and temporal variants of the edge-adaptive sampler.
#include "platform/random.h"
#include "platform/thread.h"
#include "sampling/adaptiveedgetexturebakesampling.h"
#include "sampling/temporaladaptiveedgeaa.h"
#include "samplerdriver.h"
#include "samplertest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace zr {
namespace {

using zrtest::driveTile;
using zrtest::tileRect;

// The expected value is the mean of the corners that hit, or of all four when none hit. Pattern 5
// hits corners 0 and 2 with values 1 and 3, so the pixel must be 2; pattern 0 must give 10 / 4 =
// 2.5.
TEST(TextureBakeSampler, HitsOutweighMissesInAnyOrder)
{
    // One pixel, its four corners sampled once (a huge contrast refines
    // nothing): corner k has value k + 1 and hits when bit k of the pattern
    // is set.
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    // Sixteen patterns are all the subsets of four corners, so a hit is tried both before and
    // after a miss in each place.
    for (int pattern = 0; pattern < 16; ++pattern) {
        const zrtest::AnalyticShader shader = [&](const SampleRequest& q, float* v, ShadingIntersection& hit, Ray&) {
            for (int k = 0; k < 4; ++k) {
                // Exact comparison works here because 0.5 and -0.5 have exact float values. A
                // request at another position would leave the value and the hit as they came in.
                if (q.x == corners[k][0] && q.y == corners[k][1]) {
                    v[0] = v[1] = v[2] = v[3] = float(k + 1);
                    if (pattern & (1 << k)) {
                        hit.flags = ShadingIntersection::FLAG_SURFACE;
                        hit.t = 1.0f;
                    }
                }
            }
        };
        zrtest::AASettings settings;
        zrtest::setRates(settings, 0, 0);
        settings.contrast.value = 1e9f;
        AdaptiveEdgeTextureBakeSampling sampler(4, false, false, settings);
        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 0, 0), shader);
        float sum = 0.0f;
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            // Must mirror the rule under test: misses enter the mean only when there is no hit at
            // all.
            if (pattern == 0 || (pattern & (1 << k))) {
                sum += float(k + 1);
                ++n;
            }
        }
        EXPECT_NEAR(r.values[0], sum / float(n), 1e-6f) << "pattern " << pattern;
    }
}

// A texel a target leaves empty covers its pixel at its depth; a pixel
// whose only samples are empty texels shows their background value.
TEST(TextureBakeSampler, AnEmptyTexelOfATargetCoversItsPixel)
{
    const zrtest::AnalyticShader shader = zrtest::surfaceThenEmptyShader(1.5f, 3.5f);
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.contrast.value = 1e9f;
    AdaptiveEdgeTextureBakeSampling sampler(4, true, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 5, 0), shader);
    ASSERT_NE(r.depth, nullptr);
    // Pixels 2 and 3 have depth 2 but value 0, which is the empty texel covering them. Pixels 4
    // and 5 also have value 0, but their depth of -1 shows that nothing covers them.
    const float depth[6] = {1, 1, 2, 2, -1, -1};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(r.depth[x], depth[x]) << x;
        // The values hold four channels per pixel, so x * 4 is the first channel of pixel x.
        EXPECT_EQ(r.values[x * 4], x < 2 ? 1.0f : 0.0f) << x;
    }
}

// Replaces the weights so that a pixel's kept weights cancel.
class CancellingBake : public AdaptiveEdgeTextureBakeSampling {
public:
    using AdaptiveEdgeTextureBakeSampling::AdaptiveEdgeTextureBakeSampling;
    // Call this after construction and before a tile is driven. The table must already have at
    // least two entries, since it is overwritten in place and not resized.
    void setLevelZero(float w0, float w1)
    {
        std::vector<float>& t = filterTables[0];
        // Without the clearing, the other weights would still add up to something and the sum
        // would not cancel.
        std::fill(t.begin(), t.end(), 0.0f);
        t[0] = w0;
        t[1] = w1;
    }
};

// Every sample is 3, so with weights 0.25 and -0.25 both the weighted sum (0.75 - 0.75) and the
// weight sum are 0. Dividing one by the other would give NaN; the pixel must be exactly 0 instead.
TEST(TextureBakeSampler, CancellingWeightsGiveZeroNotNaN)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.contrast.value = 1e9f;
    CancellingBake sampler(4, false, false, settings);
    sampler.setLevelZero(0.25f, -0.25f);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 1, 1), zrtest::constantShader(3.0f));
    for (int i = 0; i < 2 * 2 * 4; ++i) {
        EXPECT_EQ(r.values[i], 0.0f) << i;
    }
}

// A filter two pixels wide makes a pixel gather weights from beyond its own area. Constant input
// must still come back as 0.75 in all 4 x 4 pixels and 4 channels, so the weights that are used
// have to be normalised.
TEST(TextureBakeSampler, PixelsWithoutPointsAreEmpty)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 2);
    settings.filterSize.value = Vec2<float>(2.0f, 2.0f);
    AdaptiveEdgeTextureBakeSampling sampler(4, false, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 3, 3), zrtest::constantShader(0.75f));
    for (int i = 0; i < 4 * 4 * 4; ++i) {
        EXPECT_NEAR(r.values[i], 0.75f, 1e-5f) << i;
    }
}

// The lens side is the whole part of the square root of dofSamples, with 0 counted as 1. The pairs
// sit on both sides of each step: 8 gives 2, 9 gives 3, 15 still gives 3 and 16 gives 4.
TEST(TemporalSampler, LensSidesFollowDofSamples)
{
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, 1}, {1, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {10, 3}, {15, 3}, {16, 4}};
    for (const auto& c : cases) {
        zrtest::AASettings settings;
        zrtest::setRates(settings, 0, 0);
        settings.dofSamples.value = c.first;
        TemporalAdaptiveEdgeAA sampler(4, false, false, settings);
        EXPECT_EQ(sampler.getSampleSet().getLensSide(), c.second) << c.first;
        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 0, 0), zrtest::constantShader(0.5f));
        // Four corners, each with its whole lens set.
        size_t last = r.requestsPerPass.back();
        // For dofSamples 10 the side is 3, so the last pass must hold 4 * 9 = 36 requests, not 40.
        EXPECT_EQ(last, size_t(4 * c.second * c.second)) << c.first;
        // The requests of all passes lie one after another, so the last pass is the tail of the
        // list.
        for (size_t i = r.requests.size() - last; i < r.requests.size(); ++i) {
            EXPECT_EQ(r.requests[i].flags, 0);
            EXPECT_GE(r.requests[i].lensU, 0.0f);
            EXPECT_LE(r.requests[i].lensU, 1.0f);
        }
        EXPECT_NEAR(r.values[0], 0.5f, 1e-5f) << c.first;
    }
}

// Value 1 and a moving ray right of x = 1; 0 and still elsewhere.
void movingRight(const SampleRequest& q, float* v, ShadingIntersection& hit, Ray& ray)
{
    const bool moving = q.x > 1.0f;
    // A moving ray returns its own shutter time, so a filtered pixel shows the mean time of its
    // samples and the tests can tell which times were used.
    v[0] = v[1] = v[2] = v[3] = moving ? q.time : 0.0f;
    hit.flags = ShadingIntersection::FLAG_SURFACE;
    hit.t = 1.0f;
    if (moving) {
        // The motion flag on the ray is what makes the sampler come back to this position with
        // time samples.
        propagateRayFlag(&ray, RAY_FLAG_MOTION);
    }
}

// A motion-blurred sampler at rate 0 that refines nothing; `log` gets what
// its construction logged.
std::unique_ptr<TemporalAdaptiveEdgeAA> motionSampler(zrtest::AASettings& settings, uint32_t timeSamples,
    std::string& log)
{
    zrtest::setRates(settings, 0, 0);
    settings.motionBlur.value = true;
    settings.timeSamples.value = timeSamples;
    settings.contrast.value = 1e9f;
    std::unique_ptr<TemporalAdaptiveEdgeAA> sampler;
    // Only the construction runs inside the capture. The sampler is stored in the outer pointer so
    // that it outlives the lambda.
    log = zrtest::captureLog(LOG_INFO, [&] { sampler.reset(new TemporalAdaptiveEdgeAA(4, false, false, settings)); });
    return sampler;
}

// The tile is four pixels by one, so its corners form 5 columns and 2 rows. The columns at 1.5,
// 2.5 and 3.5 move, and each of their six corners must get four time samples.
TEST(TemporalSampler, MovingPositionsGetTimeSamples)
{
    zrtest::AASettings settings;
    std::string log;
    std::unique_ptr<TemporalAdaptiveEdgeAA> sampler = motionSampler(settings, 4, log);
    EXPECT_NE(log.find("Using Motion Blur with 4 samples"), std::string::npos) << log;
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 3, 0), movingRight);
    // First pass: ten corners at mid-shutter; then the moving ones again.
    ASSERT_GE(r.requestsPerPass.size(), 2u);
    EXPECT_EQ(r.requestsPerPass[0], 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(r.requests[i].time, 0.5f);
    }
    std::map<float, int> timeSamplesAt;
    for (size_t i = 10; i < r.requests.size(); ++i) {
        const SampleRequest& q = r.requests[i];
        EXPECT_EQ(q.flags, SampleRequest::FLAG_TIME_SAMPLE);
        EXPECT_GT(q.x, 1.0f);
        // Keyed by x alone, so the two rows of a column are counted together.
        ++timeSamplesAt[q.x];
    }
    // The corners at 1.5, 2.5 and 3.5 (the last one counts in pixel 3).
    EXPECT_EQ(timeSamplesAt.size(), 3u);
    for (const auto& t : timeSamplesAt) {
        EXPECT_EQ(t.second, 2 * 4);
    }
    // Moving pixels hold the mean time of their time samples, near 0.5.
    EXPECT_EQ(r.values[0], 0.0f);
    // Time sample k lies in the k-th quarter of the shutter, so the plain mean of four is between
    // 0.375 and 0.625. The wider bounds leave room, as the draws are random.
    EXPECT_GT(r.values[3 * 4], 0.2f);
    EXPECT_LT(r.values[3 * 4], 0.8f);
}

// A count of 0 would leave moving positions without any sample. It is raised to 1, so the six
// moving corners give six time requests.
TEST(TemporalSampler, ZeroTimeSamplesCountAsOne)
{
    zrtest::AASettings settings;
    std::string log;
    std::unique_ptr<TemporalAdaptiveEdgeAA> sampler = motionSampler(settings, 0, log);
    EXPECT_NE(log.find("Using Motion Blur with 1 samples"), std::string::npos) << log;
    const zrtest::DriveResult r = driveTile(*sampler, tileRect(0, 0, 3, 0), movingRight);
    size_t timeSamples = 0;
    for (const SampleRequest& q : r.requests) {
        timeSamples += q.flags == SampleRequest::FLAG_TIME_SAMPLE ? 1 : 0;
    }
    EXPECT_EQ(timeSamples, 6u);
    // The moving pixel got its sample rather than staying black.
    EXPECT_GT(r.values[3 * 4], 0.0f);
}

// Replays the generator from the same seed to pin down the order of draws: lens u, lens v, then
// for each time sample its time and two numbers for the sequence index. Any reordering in expand()
// shifts all later numbers and fails the comparison.
TEST(TemporalSampler, ExpansionMatchesOneLockPerNumber)
{
    zrtest::AASettings settings;
    settings.motionBlur.value = true;
    settings.timeSamples.value = 3;
    settings.dofSamples.value = 4;
    TemporalSampleSet set(settings);
    set.prepareTile(tileRect(0, 0, 3, 3), 1, 0.5f);
    std::vector<Vec2<float>> positions;
    for (int i = 0; i < 5; ++i) {
        positions.push_back(Vec2<float>(-0.5f + float(i), 0.5f));
    }
    // This expansion runs with nothing marked and its list is not compared. It may use up random
    // numbers, which is why the seed is set after it.
    std::vector<SampleRequest> first;
    set.expand(positions, first);
    // Pixel 3, which also holds the corner at x = 3.5.
    set.markMoving(positions[3]);
    ASSERT_TRUE(set.isMoving(positions[4]));
    seedGlobalRandom(99);
    std::vector<SampleRequest> list;
    set.expand(positions, list);

    // The same draws, one locked number at a time.
    seedGlobalRandom(99);
    std::vector<SampleRequest> expected;
    const auto sequence = [] {
        // Two separate statements fix which draw becomes the low part; within one expression the
        // order of the calls would be unspecified. Draws of 0.5 and 0.5 give 128 + 256 * 128 =
        // 32896.
        const uint32_t a = uint32_t(std::floor(256.0f * nextGlobalRandom() + 0.5f));
        const uint32_t b = uint32_t(std::floor(256.0f * nextGlobalRandom() + 0.5f));
        return a + 256 * b;
    };
    for (size_t p = 0; p < positions.size(); ++p) {
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                SampleRequest q{};
                q.x = positions[p].x;
                q.y = positions[p].y;
                // Jitters within lens cell i of two: a draw of 0.25 gives 0.375 for i = 0 and
                // 0.875 for i = 1.
                q.lensU = (float(i) + 1.0f - nextGlobalRandom()) * 0.5f;
                q.lensV = (float(j) + 1.0f - nextGlobalRandom()) * 0.5f;
                // Positions 0 to 2 are still and get one request per lens cell, without a draw for
                // the time.
                if (p < 3) {
                    q.sequenceIndex = sequence();
                    expected.push_back(q);
                    continue;
                }
                q.flags = 1;
                for (int k = 0; k < 3; ++k) {
                    // The lens point is shared by the three times; only time and sequence are
                    // drawn anew. The product with 1 / 3 is kept as it is because the results are
                    // compared exactly, and a division could round differently.
                    q.time = (float(k) + nextGlobalRandom()) * (1.0f / 3.0f);
                    q.sequenceIndex = sequence();
                    expected.push_back(q);
                }
            }
        }
    }
    // Three still positions with 4 requests and two moving ones with 4 * 3 make 36. The sizes must
    // agree before the loop indexes both lists.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].x, expected[i].x) << i;
        EXPECT_EQ(list[i].lensU, expected[i].lensU) << i;
        EXPECT_EQ(list[i].lensV, expected[i].lensV) << i;
        EXPECT_EQ(list[i].time, expected[i].time) << i;
        EXPECT_EQ(list[i].flags, expected[i].flags) << i;
        EXPECT_EQ(list[i].sequenceIndex, expected[i].sequenceIndex) << i;
    }
    EXPECT_EQ(set.cellCount(positions[3]), 12u);
    EXPECT_EQ(set.cellCount(positions[4]), 12u);
    EXPECT_EQ(set.cellCount(positions[0]), 4u);
}

// Each thread owns its sampler, but all draw from the one global generator. Which thread gets
// which number depends on scheduling, so the test can only ask for finite results.
TEST(TemporalSampler, SamplersOnEightThreadsShareTheGenerator)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 1);
    settings.motionBlur.value = true;
    settings.timeSamples.value = 2;
    settings.dofSamples.value = 4;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not move.
    std::vector<float> results(8, -1.0f);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and must live until the joins.
        threads.emplace_back([&, t] {
            TemporalAdaptiveEdgeAA sampler(4, false, false, settings);
            for (int tile = 0; tile < 4; ++tile) {
                const zrtest::DriveResult r = driveTile(sampler, tileRect(tile * 4, 0, tile * 4 + 3, 3), movingRight);
                results[size_t(t)] = r.values[0];
            }
        });
    }
    // The joins must come before the results are read, and before the threads are destroyed:
    // destroying a joinable std::thread ends the program.
    for (std::thread& t : threads) {
        t.join();
    }
    for (float v : results) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

} // namespace
} // namespace zr
