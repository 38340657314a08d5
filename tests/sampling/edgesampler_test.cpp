// The edge-adaptive supersampler: lattice refinement, edge tracing and the
// reconstruction through the level tables.
#include "sampling/adaptiveedgesupersampling.h"
#include "sampling/contrast.h"
#include "sampling/newfilter.h"
#include "samplerdriver.h"
#include "samplertest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace zr {
namespace {

using zrtest::driveTile;
using zrtest::tileRect;

// Present lattice points of tile pixel (c, r), its square taken with the
// border offset.
int presentInPixel(const AdaptiveEdgeSuperSampling& s, int c, int r)
{
    const SampleLattice& l = s.getLattice();
    // Lattice steps per pixel at the finest level: 2 for level 1, 4 for level 2.
    const int64_t G = int64_t(1) << s.getMaxLevel();
    const int64_t b = s.getBorder();
    int n = 0;
    // The square is half open, so a point on the right or bottom border counts with the next pixel
    // and none counts twice. At level 2 without a border, pixel (1, 0) covers columns 4 to 7 and
    // rows 0 to 3.
    for (int64_t gy = (r + b) * G; gy < (r + b + 1) * G; ++gy) {
        for (int64_t gx = (c + b) * G; gx < (c + b + 1) * G; ++gx) {
            n += l.isPresent(gx, gy) ? 1 : 0;
        }
    }
    return n;
}

TEST(EdgeSampler, ContrastIsRelativeAboveOne)
{
    struct Case {
        float a, b;
        bool edge;
    };
    // Above magnitude 1 the difference is divided by the magnitude: 10 and 10.5 differ by 0.5,
    // more than the threshold, but by under 5 percent. Below 1 it counts as it is, so 0.15 between
    // 0.2 and 0.35 is an edge. The pair -3 and 3 shows that magnitude ignores the sign.
    const Case cases[] = {{10.0f, 10.5f, false}, {0.2f, 0.35f, true}, {-3.0f, 3.0f, true}, {0.5f, 0.55f, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(contrastExceeds(&c.a, &c.b, 1, 0.1f), c.edge) << c.a << " / " << c.b;
    }
    const float a[3] = {0.0f, 0.0f, 0.0f};
    const float b[3] = {0.0f, 0.0f, 0.5f};
    // One channel over the threshold is enough.
    EXPECT_TRUE(contrastExceeds(a, b, 3, 0.1f));
}

TEST(EdgeSampler, ConstantTileAtRateZeroTakesOnlyTheCorners)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 15, 9), zrtest::constantShader(0.5f));
    // Samples sit on pixel corners, which neighbours share: 16 x 10 pixels have 17 x 11 corners.
    // Without contrast no pixel centre is added.
    EXPECT_EQ(r.requests.size(), 17u * 11u);
    EXPECT_EQ(r.passes, 1);
    for (int i = 0; i < 16 * 10 * 4; ++i) {
        ASSERT_NEAR(r.values[i], 0.5f, 1e-6f) << i;
    }
    for (const SampleRequest& q : r.requests) {
        EXPECT_EQ(q.lensU, 0.5f);
        EXPECT_EQ(q.time, 0.0f);
        EXPECT_EQ(q.gridIndex, 0u);
        EXPECT_LT(q.sequenceIndex, 257u * 256u);
    }
}

TEST(EdgeSampler, UniformRatesFillTheFinestLattice)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 2, 2);
    // Tracing is off so that only the regular refinement adds points.
    settings.edgeTracing.value = false;
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    EXPECT_EQ(sampler.getMinLevel(), 2);
    EXPECT_EQ(sampler.getMaxLevel(), 2);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 3, 2), zrtest::constantShader(0.5f));
    // One pass for each of the levels 0, 1 and 2. The minimum level forces refinement even though
    // the shader has no contrast.
    EXPECT_EQ(r.passes, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Half of the 4 x 4 lattice positions in a pixel are used at level 2.
            EXPECT_EQ(presentInPixel(sampler, x, y), 8) << x << ", " << y;
        }
    }
}

TEST(EdgeSampler, WideFilterPadsTheTile)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.filterSize.value = Vec2<float>(1.5f, 1.0f);
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    EXPECT_EQ(sampler.getBorder(), 1);
    // Half a pixel to reach the corner, plus the border of one pixel.
    EXPECT_EQ(sampler.getLatticeOffset(), 1.5f);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 15, 15), zrtest::constantShader(0.5f));
    // The border makes the tile 18 x 18 pixels, which have 19 x 19 corners.
    EXPECT_EQ(r.requests.size(), 19u * 19u);
    // Two lattice steps per pixel even at rate 0, because the finest level is then 1 to leave room
    // for the pixel centres.
    EXPECT_EQ(sampler.getLattice().getWidth(), 18 * 2);
    for (int i = 0; i < 16 * 16 * 4; ++i) {
        ASSERT_NEAR(r.values[i], 0.5f, 1e-5f) << i;
    }
}

// Every pair of levels and every filter, narrow and wide, with and without
// edge tracing, over a tile with an edge: a constant reconstructs to itself.
TEST(EdgeSampler, ConstantReconstructsForEveryLevelPairAndFilter)
{
    // Value 0.5 everywhere, but every sample to the right of x = 2.3 hits
    // at another distance, and the contrast is taken on a changing fourth
    // channel so that refinement and tracing run.
    const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection& hit, Ray&) {
        v[0] = v[1] = v[2] = 0.5f;
        // Zero inside a circle around (2.3, 1.6) and one outside, so neighbouring pixels end up at
        // different levels while the first three channels stay constant.
        v[3] = (q.x - 2.3f) * (q.x - 2.3f) + (q.y - 1.6f) * (q.y - 1.6f) < 2.0f ? 0.0f : 1.0f;
        hit.flags = ShadingIntersection::FLAG_SURFACE;
        hit.t = q.x < 2.3f ? 1.0f : 2.0f;
    };
    // Rates 0-3 against 1-4 give every level pair (min = max included).
    for (int minRate = 0; minRate <= 3; ++minRate) {
        for (int maxRate = 1; maxRate <= 4; ++maxRate) {
            for (uint32_t type = 0; type <= FilterType::Vosk; ++type) {
                for (float size : {1.0f, 2.0f}) {
                    for (bool tracing : {false, true}) {
                        zrtest::AASettings settings;
                        zrtest::setRates(settings, minRate, maxRate);
                        settings.filter.setValue(type);
                        settings.filterSize.value = Vec2<float>(size, size);
                        settings.edgeTracing.value = tracing;
                        AdaptiveEdgeSuperSampling sampler(4, true, false, settings);
                        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 3, 2), shader);
                        for (int i = 0; i < 4 * 3; ++i) {
                            // Whatever mix of levels covers a pixel, the weights it gathers must
                            // add up to one; a missing or doubled sample would move the result off
                            // 0.5.
                            ASSERT_NEAR(r.values[i * 4], 0.5f, 1e-5f)
                                << "rates " << minRate << "/" << maxRate << " filter " << type << " size " << size
                                << " tracing " << tracing << " pixel " << i;
                            // Every sample hits at 1 or 2, so a smaller depth would mean a pixel
                            // that no hit reached.
                            ASSERT_GE(r.depth[i], 1.0f);
                            ASSERT_LE(r.depth[i], 2.0f);
                        }
                    }
                }
            }
        }
    }
}

TEST(EdgeSampler, StepEdgeGivesMonotoneValues)
{
    for (uint32_t type : {0u, 1u, 3u}) {
        for (bool tracing : {false, true}) {
            zrtest::AASettings settings;
            zrtest::setRates(settings, 0, 3);
            settings.filter.setValue(type);
            settings.filterSize.value = Vec2<float>(2.0f, 2.0f);
            settings.edgeTracing.value = tracing;
            AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
            const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 15, 3), zrtest::stepShader(7.3f));
            for (int y = 0; y < 4; ++y) {
                for (int x = 1; x < 16; ++x) {
                    // Values may only rise from left to right. A dip near the edge would point to
                    // wrong weights where refined pixels meet coarse ones; the small margin allows
                    // for rounding.
                    EXPECT_GE(r.values[(y * 16 + x) * 4] + 1e-6f, r.values[(y * 16 + x - 1) * 4])
                        << "filter " << type << " tracing " << tracing << " at " << x << ", " << y;
                }
                // The first and last pixels lie beyond the filter's reach from the edge, so they
                // must keep the plain step values.
                EXPECT_NEAR(r.values[(y * 16) * 4], 0.0f, 1e-6f);
                EXPECT_NEAR(r.values[(y * 16 + 15) * 4], 1.0f, 1e-6f);
            }
        }
    }
}

TEST(EdgeSampler, TracedPointsAreQueuedOnce)
{
    // A thin diagonal line that coarse samples mostly miss.
    const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection&, Ray&) {
        const float d = std::fabs(q.x - 0.7f * q.y - 2.1f);
        // The line is 0.6 wide in x, less than the one pixel between corner samples.
        v[0] = v[1] = v[2] = v[3] = d < 0.3f ? 1.0f : 0.0f;
    };
    for (int maxRate = 1; maxRate <= 4; ++maxRate) {
        zrtest::AASettings settings;
        zrtest::setRates(settings, 0, maxRate);
        AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 11, 11), shader);
        std::set<std::pair<float, float>> seen;
        for (const SampleRequest& q : r.requests) {
            // The requests of all passes share one set. A lattice point reached both by refinement
            // and by tracing, or traced from two sides, has to be asked for only once.
            EXPECT_TRUE(seen.insert({q.x, q.y}).second) << "twice: " << q.x << ", " << q.y;
        }
        // Holds even for a finest level of 1, where the two levels alone take two passes: the rest
        // is tracing.
        EXPECT_GT(r.passes, 2);
    }
}

TEST(EdgeSampler, TracingWithTwoLevelsEndsAfterAnEmptyRequestList)
{
    zrtest::AASettings settings;
    // Levels don't go below 0, so the minimum rate of -2 ends at 0, while the maximum rate of 0 is
    // raised to level 1.
    zrtest::setRates(settings, -2, 0);
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    EXPECT_EQ(sampler.getMinLevel(), 0);
    EXPECT_EQ(sampler.getMaxLevel(), 1);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 9, 5), zrtest::stepShader(4.6f));
    ASSERT_GE(r.requestsPerPass.size(), 2u);
    // Tracing goes on as long as a pass yields new points, so the last pass is the one that asks
    // for nothing.
    EXPECT_EQ(r.requestsPerPass.back(), 0u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            // At level 1 a pixel owns at most its corner point and its centre.
            EXPECT_LE(presentInPixel(sampler, x, y), 2);
        }
        // Pixel 4 spans 3.5 to 4.5, so the step at 4.6 lies in pixel 5 and the corners of pixel 4
        // all read 0. Its centre is sampled because tracing follows the edge out of pixel 5, not
        // because of contrast of its own.
        EXPECT_EQ(presentInPixel(sampler, 4, y), 2) << y;
    }
}

TEST(EdgeSampler, FilterSizeIsTakenOnceAtConstruction)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 2);
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    // Changed only after construction: the border and offset checked below must still be those of
    // a filter one pixel wide. A size picked up later would no longer fit the lattice and tables.
    settings.filterSize.value = Vec2<float>(2.0f, 2.0f);
    settings.filter.setValue(FilterType::Gauss);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 3, 3), zrtest::stepShader(1.6f));
    EXPECT_EQ(sampler.getBorder(), 0);
    EXPECT_EQ(sampler.getLatticeOffset(), 0.5f);
    const std::vector<std::vector<float>>& tables = sampler.getFilterTables();
    ASSERT_EQ(tables.size(), 3u);
    for (int level = 0; level <= 2; ++level) {
        // Each level has its own table, with one weight for every sample a pixel has at that
        // level.
        EXPECT_EQ(tables[size_t(level)].size(), size_t(LEVEL_SAMPLE_COUNTS[level]));
    }
    EXPECT_NEAR(r.values[0], 0.0f, 1e-6f);
    EXPECT_NEAR(r.values[3 * 4], 1.0f, 1e-6f);
}

TEST(EdgeSampler, ClampAppliesBeforeStoring)
{
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.clamp.value = true;
    AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
    const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 1, 1), zrtest::constantShader(5.0f));
    EXPECT_NEAR(r.values[0], 1.0f, 1e-6f);
}

TEST(EdgeSampler, DiagnoseShowsTheRefinedPixel)
{
    struct Case {
        float size;
        int column;
    };
    // The step at 7.3 falls into pixel 7, which spans 6.5 to 7.5. Size 1.5 adds a border of one
    // pixel, and the mark then appears at the padded column, 7 + 1 = 8.
    for (const Case& c : {Case{1.0f, 7}, Case{1.5f, 8}}) {
        zrtest::AASettings settings;
        zrtest::setRates(settings, 0, 1);
        settings.edgeTracing.value = false;
        settings.diagnose.value = true;
        settings.filterSize.value = Vec2<float>(c.size, c.size);
        AdaptiveEdgeSuperSampling sampler(4, false, false, settings);
        std::string log;
        zrtest::DriveResult r;
        // The tile is driven inside the capture so that everything logged on the way is collected;
        // the result is declared outside to outlive the lambda.
        log = zrtest::captureLog(LOG_VERBOSE, [&] {
            r = driveTile(sampler, tileRect(0, 0, 15, 3), zrtest::stepShader(7.3f));
        });
        EXPECT_EQ(log.find("Samples taken per pixel"), std::string::npos);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 16; ++x) {
                for (int k = 0; k < 4; ++k) {
                    // The refined pixel reads 1 in each channel and the others 0.5, so the output
                    // here is the refinement and not the shaded step.
                    EXPECT_EQ(r.values[(y * 16 + x) * 4 + k], x == c.column ? 1.0f : 0.5f)
                        << "size " << c.size << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Records the splats instead of adding them.
class SplatRecorder : public AdaptiveEdgeSuperSampling {
public:
    using AdaptiveEdgeSuperSampling::AdaptiveEdgeSuperSampling;
    // Called by the reconstruction for each weight entry a sample feeds. Nothing is passed on to
    // the base class, so no picture is accumulated and callers look only at the records. The first
    // channel is enough to recognise a sample.
    void splatValue(int64_t pixel, int32_t level, int64_t entry, bool, const float* values) override
    {
        splats.emplace(pixel, level, entry, values[0]);
    }
    // Pixel, level, table entry and value. As a set it merges equal records, so tests can compare
    // contents without depending on the order or number of calls.
    std::set<std::tuple<int64_t, int32_t, int64_t, float>> splats;
};

TEST(EdgeSampler, RightCornerOnAPixelBorderCountsInTheLeftPixel)
{
    // Only the sample at image x = 0.5 (the border between pixels 0 and 1)
    // is non-zero; a huge contrast keeps every pixel unrefined.
    const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection&, Ray&) {
        // Comparing floats exactly works here because corner coordinates are whole numbers plus
        // one half.
        v[0] = (q.x == 0.5f && q.y == -0.5f) ? 1.0f : 0.0f;
    };
    zrtest::AASettings settings;
    zrtest::setRates(settings, 0, 0);
    settings.contrast.value = 1e9f;
    SplatRecorder sampler(4, false, false, settings);
    driveTile(sampler, tileRect(0, 0, 1, 0), shader);
    std::set<std::tuple<int64_t, int32_t, int64_t, float>> lit;
    for (const auto& s : sampler.splats) {
        // Keeps the splats of the single lit sample; the other corners carry 0.
        if (std::get<3>(s) == 1.0f) {
            lit.insert(s);
        }
    }
    // Lower right corner (entry 1) of pixel 0, lower left (entry 0) of 1.
    const std::set<std::tuple<int64_t, int32_t, int64_t, float>> expected = {{0, 0, 1, 1.0f}, {1, 0, 0, 1.0f}};
    EXPECT_EQ(lit, expected);
}

TEST(EdgeSampler, FinestCellOnAPixelBorderUsesTheLastSubCell)
{
    // Rates 1/1 with a value only at lattice (2, 0): the right end of the
    // finest diagonal of sub-cell (1, 0) in pixel 0.
    const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection&, Ray&) {
        // Lattice x = (0.5 + offset 0.5) * 2 steps per pixel = 2, and y = (-0.5 + 0.5) * 2 = 0.
        v[0] = (q.x == 0.5f && q.y == -0.5f) ? 1.0f : 0.0f;
    };
    zrtest::AASettings settings;
    zrtest::setRates(settings, 1, 1);
    settings.contrast.value = 1e9f;
    settings.edgeTracing.value = false;
    SplatRecorder sampler(4, false, false, settings);
    driveTile(sampler, tileRect(0, 0, 1, 0), shader);
    std::set<int64_t> pixels;
    for (const auto& s : sampler.splats) {
        if (std::get<3>(s) == 1.0f) {
            pixels.insert(std::get<0>(s));
            if (std::get<0>(s) == 0) {
                // Sub-cell (2^L - 1, 0) of level 1, as its lower right end.
                EXPECT_EQ(std::get<2>(s), 2 * 1 + 0);
            }
        }
    }
    // The lit point starts the square of pixel 1, yet pixel 0 must receive it as well. Without
    // this check the loop would also pass if pixel 0 got nothing.
    EXPECT_TRUE(pixels.count(0));
}

TEST(EdgeSampler, DepthIsTheNearestRepresentingHit)
{
    struct Case {
        int minRate, maxRate;
    };
    // From fine to coarse, because the samples that represent a pixel differ with its level.
    for (const Case& c : {Case{3, 4}, Case{1, 2}, Case{0, 0}}) {
        // Left half hits at 4, right half at 2, a column of misses at x = 5.
        const zrtest::AnalyticShader shader = [](const SampleRequest& q, float* v, ShadingIntersection& hit, Ray&) {
            v[0] = q.x < 3.0f ? 0.0f : 1.0f;
            // Samples from 4.4 to 5.6 miss. That band covers the whole of pixel 5, from 4.5 to
            // 5.5, including its corners.
            if (q.x > 5.6f || q.x < 4.4f) {
                hit.flags = ShadingIntersection::FLAG_SURFACE;
                hit.t = q.x < 3.0f ? 4.0f : 2.0f;
            }
        };
        zrtest::AASettings settings;
        zrtest::setRates(settings, c.minRate, c.maxRate);
        AdaptiveEdgeSuperSampling sampler(4, true, true, settings);
        const zrtest::DriveResult r = driveTile(sampler, tileRect(0, 0, 7, 1), shader);
        ASSERT_NE(r.depth, nullptr);
        ASSERT_NE(r.motion, nullptr);
        EXPECT_EQ(r.depth[0], 4.0f) << c.minRate;
        EXPECT_EQ(r.depth[7], 2.0f) << c.minRate;
        // Pixel 3 spans 2.5 to 3.5 and sees hits at 4 and at 2; the nearer one wins and the two
        // are not averaged.
        EXPECT_EQ(r.depth[3], 2.0f) << c.minRate;
        // All samples of pixel 5 miss, and hits in the neighbouring pixels must not leak in.
        EXPECT_EQ(r.depth[5], -1.0f) << c.minRate;
        EXPECT_EQ(r.motion[0], 0.0f);
    }
}

} // namespace
} // namespace zr
