/*
 * Tests the path tracer cache from deposits through to finalizing. A cache is given a cloud with
 * createPointCloud, takes deposits that merge into nearby points facing a similar way, and needs
 * buildKdTree before a lookup returns anything but the default colour. buildAndSave goes on to
 * replace the raw values with filtered ones, sets the finalized and precalculated flags, and must
 * leave the raw cloud usable when aborted. The Finalizing fixture supplies a grid of points and
 * the pass data that carries the thread count.
 */
#include "ptcachetest.h"

#include "allocationcap.h"

#include "config/instantiator.h"
#include "platform/log.h"
#include "ptcache/finalizecommand.h"
#include "ptcache/pathtracerkdtree.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "shading/passthreaddata.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <sstream>

namespace {

using namespace zr;
using namespace pttest;

const Vec3<float> UP(0.0f, 0.0f, 1.0f);

// Gives a unit normal turned from UP towards +x, so its dot product with UP is the cosine of the
// angle: about 0.94 for 20 degrees and 0.87 for 30.
Vec3<float> tilted(float degrees)
{
    const float a = degrees * 3.14159265f / 180.0f;
    return Vec3<float>(std::sin(a), 0.0f, std::cos(a));
}

TEST(PathTracerCache, NormalThresholdBecomesHalfAngleCosine)
{
    struct Case {
        float threshold;
        float cosine;
    };
    // The threshold is clamped to 0..1, taken as the cosine of an angle, and the angle is halved.
    // 0.707 is about 45 degrees and gives cos 22.5 = 0.92385; 1.5 clamps to 1 and stays 1; -1
    // clamps to 0, which is 90 degrees, and gives cos 45 = 0.7071.
    for (const Case& c : {Case{0.707f, 0.92385066f}, Case{1.5f, 1.0f}, Case{-1.0f, 0.70710677f}}) {
        EXPECT_EQ(pathTracerNormalCosine(c.threshold), c.cosine) << c.threshold;
    }

    // 0.707 accepts a point 20 degrees off the query normal, not 30.
    PathTracerCache cache;
    cache.createPointCloud(box(10.0f), 0.5f, pathTracerNormalCosine(0.707f), false);
    deposit(cache, Vec3<float>(5, 5, 5), UP, Vec3<float>(1, 1, 1));
    cache.buildKdTree();
    EXPECT_GT(lookup(cache, Vec3<float>(5, 5, 5), tilted(20.0f)).r, 0.0f);
    EXPECT_EQ(lookup(cache, Vec3<float>(5, 5, 5), tilted(30.0f)).r, 0.0f);
}

TEST(PathTracerCache, DepositsAtOnePointSumIntoOne)
{
    PathTracerCache cache;
    cache.createPointCloud(box(10.0f), 0.5f, pathTracerNormalCosine(0.707f), false);
    EXPECT_EQ(cache.pointSpacing, 0.5f);
    const Vec3<float> E(0.25f, 0.5f, 1.0f);
    deposit(cache, Vec3<float>(5, 5, 5), UP, E);
    // This deposit lies 0.1 from the first and the next one 0.2, both within the spacing of 0.5,
    // so they add to the existing point.
    deposit(cache, Vec3<float>(5.1f, 5, 5), UP, E);
    deposit(cache, Vec3<float>(5, 5.2f, 5), UP, E);
    ASSERT_EQ(cache.pointCloud->samples.size(), 1u);
    const auto& s = *static_cast<const PathTracerSample*>(cache.pointCloud->samples[0]);
    EXPECT_EQ(s.numSamples, 3);
    // The point stores the sum, 3 * 0.25, and not the mean; dividing by the sample count is left
    // to the lookup.
    EXPECT_FLOAT_EQ(s.irradiance.x, 0.75f);
    EXPECT_FLOAT_EQ(s.irradiance.z, 3.0f);
    // Farther than the spacing, or facing away: new points.
    deposit(cache, Vec3<float>(6, 5, 5), UP, E);
    deposit(cache, Vec3<float>(5, 5, 5), Vec3<float>(0, 0, -1), E);
    EXPECT_EQ(cache.pointCloud->samples.size(), 3u);

    // No tree yet: the default colour.
    cache.defaultColor[1] = 0.125f;
    EXPECT_EQ(lookup(cache, Vec3<float>(5, 5, 5), UP).g, 0.125f);
    cache.buildKdTree();
    PathTracerCache::SamplingOptions boxFilter;
    boxFilter.filterType = PathTracerFilterType::Box;
    boxFilter.filterSize = 1.0f;
    const Color c = lookup(cache, Vec3<float>(5, 5, 5), UP, &boxFilter);
    // The lookup gives irradiance per sample times pi: 0.75 / 3 * pi for red. Each of the three
    // points has the same irradiance per sample, so the result doesn't depend on which of them the
    // filter gathers.
    EXPECT_FLOAT_EQ(c.r, 0.25f * 3.1415927f);
    EXPECT_FLOAT_EQ(c.b, 3.1415927f);
    uint32_t count = 0, bytes = 0;
    cache.getPointStatistics(count, bytes);
    EXPECT_EQ(count, 3u);
    // The byte count is 56 for each point, 168 here.
    EXPECT_EQ(bytes, 3u * 56u);
}

TEST(PathTracerCache, StatisticsLines)
{
    PathTracerCache cache;
    std::ostringstream empty;
    cache.createPointCloud(box(10.0f), 0.5f, 0.9f, false);
    cache.printStatistics(empty);
    EXPECT_NE(empty.str().find("PathTracer Cached Points          : 0\n"), std::string::npos);
    // With no points the average must print as 0 instead of dividing by zero.
    EXPECT_NE(empty.str().find("PathTracer Average Rays per Point : 0\n"), std::string::npos);

    deposit(cache, Vec3<float>(1, 1, 1), UP, Vec3<float>(1, 1, 1), 3);
    deposit(cache, Vec3<float>(5, 5, 5), UP, Vec3<float>(1, 1, 1), 4);
    std::ostringstream out;
    cache.printStatistics(out);
    // The average is a whole number rounded down: (3 + 4) / 2 prints as 3.
    EXPECT_EQ(out.str(),
        "PathTracer Cache Point Spacing    : 0.5\n"
        "PathTracer Cached Points          : 2\n"
        "PathTracer Average Rays per Point : 3\n");
}

TEST(PathTracerCache, MergeSpacingDefaultsToHalfAPercentOfTheDiagonal)
{
    PathTracerCache cache;
    // A spacing of 0 asks for the default. The box's diagonal is sqrt(9 + 16 + 144) = 13, and half
    // a percent of that is 0.065.
    cache.createPointCloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(3, 4, 12)), 0.0f, 0.9f, true);
    EXPECT_FLOAT_EQ(cache.pointSpacing, 0.065f);
    EXPECT_TRUE(cache.precalcWanted);
    EXPECT_EQ(cache.samplingOptions.filterType, uint32_t(PathTracerFilterType::Box));
    EXPECT_EQ(cache.samplingOptions.filterSize, 3.0f);
}

// A cache of points on a grid in the plane z = 5 with irradiance rising
// along x, and the pass data of `threads` render threads.
struct Finalizing : ::testing::Test {
    // Makes side * side points, 144 by default. The grid step of 0.25 exceeds the spacing of 0.1,
    // so no two deposits merge. Each call starts a new cache, which lets a test loop over thread
    // counts.
    void fill(uint32_t threads, int side = 12)
    {
        frame.renderThreads.value = threads;
        cache = std::make_unique<PathTracerCache>();
        cache->createPointCloud(box(10.0f), 0.1f, 0.9f, true);
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                const float x = 1.0f + 0.25f * float(i);
                deposit(*cache, Vec3<float>(x, 1.0f + 0.25f * float(j), 5.0f), UP, Vec3<float>(x, 1, 2), 2);
            }
        }
    }

    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // Holds the address of frame, so the thread count that fill sets later is seen through the
    // pass data.
    PassThreadData pass{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frame, nullptr, true};
    TestIO io;
    std::unique_ptr<PathTracerCache> cache;
};

TEST_F(Finalizing, LogsItsStepsAndRunsOnce)
{
    fill(3);
    // Both levels must be on before the command runs, or the lines searched for below might not be
    // printed.
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH, true);
    std::unique_ptr<CommandInterface> command(cache->createFinalizeCommand(&pass));
    EXPECT_EQ(command->getName(), "Finalize Path Tracer Cache");
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(command->execute(io));
    const std::string& text = capture.text();
    // The build time is matched up to the minutes, since the seconds vary from run to run.
    const char* lines[] = {"[PROGRESS] Finalizing Path Tracer Cache...\n", "[PROGRESS] Creating Path Tracer KdTree...\n",
        "[BENCH]    Path Tracer KdTree build time: 00:00:", "[PROGRESS] Precalculating Path Tracer Irradiance...\n"};
    size_t at = 0;
    for (const char* line : lines) {
        // Searching from the previous match checks the order of the lines as well as their
        // presence.
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
        at = found;
    }
    EXPECT_TRUE(cache->finalized);
    EXPECT_TRUE(cache->precalculated);
    EXPECT_EQ(io.starts, 1);
    EXPECT_EQ(io.ends, 1);
    // Remembers the tree to show that the refused second run doesn't replace it.
    const PathTracerKdTree* tree = cache->kdTree;
    EXPECT_FALSE(command->execute(io)) << "a second finalize fails";
    EXPECT_EQ(cache->kdTree, tree);
}

TEST(PathTracerCache, PrefilterRanges)
{
    struct Case {
        uint64_t n;
        uint32_t threads;
        std::vector<uint64_t> sizes;
    };
    // Each thread gets n / threads points and the last one also takes the remainder: 11 on 5 gives
    // 2 four times and then 3, while 3 on 8 leaves the first seven with nothing.
    const Case cases[] = {
        {11, 5, {2, 2, 2, 2, 3}},
        {3, 8, {0, 0, 0, 0, 0, 0, 0, 3}},
        {7, 1, {7}},
        {0, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint64_t next = 0;
        for (uint32_t i = 0; i < c.threads; ++i) {
            // The outputs start at 99 so that a range left unset would fail the checks.
            uint64_t begin = 99, end = 99;
            prefilterRange(c.n, c.threads, i, begin, end);
            // Each range must begin where the previous one ended, and the last must end at n, so
            // no point is skipped or filtered twice.
            EXPECT_EQ(begin, next) << c.n << " on " << c.threads;
            EXPECT_EQ(end - begin, c.sizes[i]) << c.n << " on " << c.threads << ", thread " << i;
            next = end;
        }
        EXPECT_EQ(next, c.n);
    }
}

TEST_F(Finalizing, PrecalculatedPointsReturnTheFilteredValue)
{
    for (uint32_t threads : {1u, 5u}) {
        fill(threads);
        PathTracerCache& c = *cache;
        // The tree is built by hand first, so the lookups below filter the raw points and give the
        // values that precalculation should store.
        c.buildKdTree();
        std::vector<Color> before;
        std::vector<Vec3<float>> where;
        for (const PointSample* s : c.pointCloud->samples) {
            where.push_back(s->position);
            before.push_back(lookup(c, s->position, UP));
        }
        // A finalized cache refuses to be finalized again, so the flag is cleared before
        // buildAndSave.
        c.finalized = false;
        ASSERT_TRUE(c.buildAndSave(pass, io));
        ASSERT_TRUE(c.precalculated);
        ASSERT_EQ(c.pointCloud->samples.size(), where.size());
        for (size_t i = 0; i < where.size(); ++i) {
            EXPECT_EQ(c.pointCloud->samples[i]->position.x, where[i].x) << "the order stays";
            const Color after = lookup(c, where[i], UP);
            // The tolerance is relative, a few float rounding steps, which leaves no room for
            // filtering the stored values a second time across the grid's rising red.
            EXPECT_NEAR(after.r, before[i].r, 1e-6f * before[i].r) << i;
            EXPECT_NEAR(after.b, before[i].b, 1e-6f * before[i].b) << i;
        }
    }
}

// Memory running out while the cache replaces its cloud and the index of
// its points leaves no pointer to what was freed: the cache can be given a
// cloud again, and its destructor frees each part once.
TEST(PathTracerCache, FailedAllocationWhileReplacingTheCloudFreesNothingTwice)
{
    PathTracerCache cache;
    const float cosine = pathTracerNormalCosine(0.707f);
    cache.createPointCloud(box(10.0f), 0.5f, cosine, false);
    deposit(cache, Vec3<float>(5, 5, 5), UP, Vec3<float>(1, 1, 1));
    {
        // The deposit index's buckets take more than this at once.
        sceneiotest::AllocationCap cap(size_t(1) << 20);
        EXPECT_THROW(cache.createPointCloud(box(10.0f), 0.5f, cosine, false), std::bad_alloc);
        // Shows that the exception came from the cap and not from some other cause.
        EXPECT_GT(cap.refused(), 0u);
    }
    // The cache must still answer this after the failed replacement.
    EXPECT_EQ(cache.depositLockWait(), 0.0);
    cache.createPointCloud(box(10.0f), 0.5f, cosine, false);
    deposit(cache, Vec3<float>(5, 5, 5), UP, Vec3<float>(1, 1, 1));
    deposit(cache, Vec3<float>(5.1f, 5, 5), UP, Vec3<float>(1, 1, 1));
    ASSERT_EQ(cache.pointCloud->samples.size(), 1u);
    // Two samples and not three: the deposit made before the failure went with the old cloud.
    EXPECT_EQ(static_cast<const PathTracerSample*>(cache.pointCloud->samples[0])->numSamples, 2);
}

TEST_F(Finalizing, AbortKeepsTheRawCloud)
{
    fill(4);
    cache->buildKdTree();
    const Color before = lookup(*cache, Vec3<float>(2, 2, 5), UP);
    // Kept so the test can check that the abort left the very same cloud in place, not a copy.
    PathTracerPointCloud* cloud = cache->pointCloud;
    io.aborted = true;
    EXPECT_FALSE(cache->buildAndSave(pass, io));
    EXPECT_FALSE(cache->finalized);
    EXPECT_FALSE(cache->precalculated);
    EXPECT_EQ(cache->pointCloud, cloud);
    const Color after = lookup(*cache, Vec3<float>(2, 2, 5), UP);
    EXPECT_EQ(after.r, before.r);

    zrtest::TempDir dir;
    const std::string file = dir.file("aborted.ptc");
    ASSERT_TRUE(cache->save(file));
    BoundingBox bounds;
    // Starts as true so that readHeader has to write false for the check to pass.
    bool precalculated = true;
    ASSERT_TRUE(cache->readHeader(file, bounds, precalculated));
    EXPECT_FALSE(precalculated);
    PathTracerCache loaded;
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.pointCloud->samples.size(), cloud->samples.size());
}

} // namespace
