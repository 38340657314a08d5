// The occlusion integrators over real gathers, their cache file and the AO
// prepass flag.
#include "gi/aoprepass.h"
#include "gi/occlusionli.h"
#include "gitest.h"
#include "pointcloud/pointcloudfile.h"
#include "scenetest.h"
#include "schema/aosettings.h"
#include "schema/gisettings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace zr;
using shadingtest::TestScene;

// A floor under a low ceiling over x > 0.
class OcclusionScene : public ::testing::Test {
protected:
    // Builds the world before it is traced. The ceiling runs from x 0 to 10 and y -10 to 10 at
    // height 1; its edges are given in the order whose cross product points down, towards the
    // floor.
    void SetUp() override
    {
        MaterialInterface* grey = world.material("grey", shadingtest::grey(0.5f));
        world.addSheet("floor", 0.0f, 10.0f, grey);
        world.addQuad("ceiling", Vec3<float>(0.0f, -10.0f, 1.0f), Vec3<float>(0.0f, 20.0f, 0.0f),
            Vec3<float>(10.0f, 0.0f, 0.0f), grey);
        world.build();
        // The pass's generator starts from its record's address, which moves
        // from run to run: a fixed seed gives every run the same rays.
        world.pass->getRandom().seed(1);
    }
    // Sets up shading of the floor at x, from a ray that starts at height 0.5, below the ceiling,
    // and looks straight down. The context points at the members hit and ray, so a test may still
    // change hit afterwards, but the next call fills it again and replaces the context.
    void at(float x, uint32_t flags = shadingtest::DEFAULT_FLAGS)
    {
        ray = shadingtest::makeRay(Vec3<float>(x, 0.0f, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
        ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
        // A copy is traced, so the ray the context gets is the one made above, whatever the trace
        // writes into its argument.
        Ray probe = ray;
        ASSERT_TRUE(world.hitRecord(probe, hit));
        hit.renderFlags = flags;
        context.reset(new ShaderContext(&hit, &ray, world.pass.get()));
    }
    TestScene world;
    Ray ray;
    ShadingIntersection hit;
    // Declared last and so destroyed first, before the hit, the ray and the pass it was given
    // pointers to.
    std::unique_ptr<ShaderContext> context;
};

TEST_F(OcclusionScene, WithoutReceiveOcclusionBothAnswerOpenAndUp)
{
    // An instance of the floor's shape without the receive flag.
    Instance bare("bare", Mtx4<float>::identity(), nullptr, nullptr,
        RenderStats(shadingtest::DEFAULT_FLAGS & ~uint32_t(RF_RECEIVE_OCCLUSION)));
    // The point lies under the ceiling, where rays would be blocked, so a fully open answer can
    // only come from the missing flag. The instance is put in after at(), which fills the hit.
    at(5.0f);
    hit.instance = &bare;
    OcclusionLi plain(16, 32, 180.0f, 10.0f, 1.0f, 1.0f, false, false, true, false, SelfOcclusionMode::Disabled);
    AdaptiveOcclusionLi adaptive(16, 32, 180.0f, 10.0f, 1.0f, 1.0f, false, false, SelfOcclusionMode::Disabled,
        1.0f, 1.0f, 0, "");
    adaptive.prepareSceneBounds(BoundingBox(Vec3<float>(-10, -10, -1), Vec3<float>(10, 10, 2)));
    for (OcclusionIntegrator* integrator : {static_cast<OcclusionIntegrator*>(&plain),
             static_cast<OcclusionIntegrator*>(&adaptive)}) {
        // No visibility is negative, so finding 1 shows that the integrator wrote its answer.
        float visibility = -1.0f;
        Vec3<float> bent;
        integrator->computeOcclusion(*context, visibility, bent);
        EXPECT_EQ(visibility, 1.0f);
        scenetest::expectVec(bent, 0.0f, 0.0f, 1.0f);
    }
    // The early answer is not stored either: a cached open sample could be reused by points that
    // do receive occlusion.
    EXPECT_EQ(adaptive.cache->sampleCount(), 0u);
}

TEST_F(OcclusionScene, PlainOcclusionUnderTheCeilingAndOutside)
{
    OcclusionLi plain(64, 128, 180.0f, 100.0f, 1.0f, 1.0f, false, false, true, false, SelfOcclusionMode::Disabled);
    EXPECT_NEAR(plain.coneAngle, 3.14159265f, 1e-6f);
    // One ray in each of 80 cells, under a seed of the test's own.
    RandomGenerator seeded(17);
    world.pass->randomOverride = &seeded;
    float visibility;
    Vec3<float> bent;
    // Beside the ceiling only grazing rays meet it: 0.8 % of the cosine-
    // weighted hemisphere, about one of the 80 cells; four standard errors
    // of 80 such cells below 0.992 is 0.95.
    at(-5.0f);
    plain.computeOcclusion(*context, visibility, bent);
    EXPECT_GT(visibility, 0.95f);
    EXPECT_GT(bent.z, 0.99f);
    // A disc of radius 5 at height 1 fits inside the ceiling above this point and covers 25/26 of
    // the cosine-weighted hemisphere, so less than 4 % is open, well below the 0.1 allowed.
    at(5.0f);
    plain.computeOcclusion(*context, visibility, bent);
    EXPECT_LT(visibility, 0.1f);
    EXPECT_NEAR(std::sqrt(vecops::dot(bent, bent)), 1.0f, 1e-5f);
    // One sample for each of the two computeOcclusion calls, not one for each ray.
    EXPECT_EQ(world.pass->rayCounter.getSampleCount(7), 2u);
}

TEST(OcclusionLiSetUp, MaxDistanceFromTheBoundsAndItsLine)
{
    // A positive distance is taken as it is. Zero falls back to the diagonal of the bounds, 5 for
    // sides 3, 4 and 0, and a negative one with empty bounds gives no limit.
    struct Case {
        float configured;
        BoundingBox box;
        float expected;
        const char* line;
    };
    const Case cases[] = {
        {2.5f, BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(3, 4, 0)), 2.5f, "Occlusion Max Distance : 2.500000"},
        {0.0f, BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(3, 4, 0)), 5.0f, "Occlusion Max Distance : 5.000000"},
        {-1.0f, BoundingBox(), std::numeric_limits<float>::infinity(), "Occlusion Max Distance : inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        scenetest::LogCapture log;
        OcclusionLi plain(4, 8, 90.0f, c.configured, 1.0f, 1.0f, true, false, false, false, 0);
        plain.prepareSceneBounds(c.box);
        EXPECT_EQ(plain.maxDistance, c.expected);
        EXPECT_EQ(log.count(std::string("[INFO]     ") + c.line + "\n"), 1);
    }
}

TEST_F(OcclusionScene, AdaptiveCacheFillsReusesAndCounts)
{
    // Rays of length 3: from x -5 nothing is in reach.
    AdaptiveOcclusionLi adaptive(32, 64, 180.0f, 3.0f, 1.0f, 1.0f, false, false, SelfOcclusionMode::Disabled,
        1.0f, 1.0f, 0, "");
    // The flag is shared by the whole process, so this also relies on integrators of earlier tests
    // having switched it off when they went away.
    EXPECT_FALSE(isAOPrepassEnabled());
    adaptive.prepareSceneBounds(BoundingBox(Vec3<float>(-10, -10, -1), Vec3<float>(10, 10, 2)));
    EXPECT_TRUE(isAOPrepassEnabled());
    at(-5.0f);
    float visibility;
    Vec3<float> bent;
    adaptive.computeOcclusion(*context, visibility, bent);
    EXPECT_NEAR(visibility, 1.0f, 1e-5f);
    ASSERT_EQ(adaptive.cache->sampleCount(), 1u);
    // The stored sample is found again at its own point, so the second computeOcclusion reuses it
    // and the count stays at 1.
    EXPECT_TRUE(adaptive.lookupSample(*context, nullptr));
    adaptive.computeOcclusion(*context, visibility, bent);
    EXPECT_EQ(adaptive.cache->sampleCount(), 1u);
    // Nine points from x -8.95 to 4.65, the last three under the ceiling. newSample stores without
    // asking whether a sample nearby would do, hence 1 + 9 = 10 points, at 104 bytes each.
    for (int i = 0; i < 9; ++i) {
        at(-9.0f + 1.7f * float(i) + 0.05f);
        adaptive.newSample(*context, nullptr);
    }
    uint32_t points, bytes;
    adaptive.cacheStatistics(points, bytes);
    EXPECT_EQ(points, 10u);
    EXPECT_EQ(bytes, 1040u);
}

TEST_F(OcclusionScene, CacheFileWrittenAtTeardownNeverRead)
{
    zrtest::TempDir dir;
    const std::string file = dir.file("ao.xml");
    struct Case {
        uint32_t mode;
        bool samples;
        bool written;
        int warnings;
    };
    // Mode 0 writes nothing even with samples, mode 1 writes the file, and mode 1 with an empty
    // cache warns and leaves no file.
    const Case cases[] = {{0, true, false, 0}, {1, true, true, 0}, {1, false, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The second case leaves a file behind, which would otherwise be taken for output of the
        // third.
        std::remove(file.c_str());
        // Lives outside the block below, so it outlasts the integrator and can be fired once more
        // after it is gone; a callback left registered would then reach a destroyed object.
        GatherEventHandler handler;
        {
            AdaptiveOcclusionLi adaptive(16, 32, 180.0f, 100.0f, 1.0f, 1.0f, false, false,
                SelfOcclusionMode::Disabled, 1.0f, 1.0f, c.mode, file);
            adaptive.prepareSceneBounds(BoundingBox(Vec3<float>(-10, -10, -1), Vec3<float>(10, 10, 2)));
            adaptive.registerCallbacks(handler, "AOPass");
            handler.fireEvent(RenderBegin);
            if (c.samples) {
                at(-5.0f);
                adaptive.newSample(*context, nullptr);
            }
            // Opened after the samples are made, so it holds only what the end of the render
            // prints.
            scenetest::LogCapture log;
            handler.fireEvent(RenderEnd);
            EXPECT_EQ(log.count("[WARNING]  Attempt to save empty occlusion cache to file " + file + ", ignored"),
                c.warnings);
        }
        EXPECT_EQ(zrtest::readFile(file).empty(), !c.written);
        EXPECT_FALSE(isAOPrepassEnabled());
        // Destroyed: its callbacks are gone from the handler.
        handler.fireEvent(RenderEnd);
        EXPECT_FALSE(handler.hasGatherCallbacks());
    }
}

TEST(OcclusionOptions, FromTheFinalGatherSettings)
{
    // The ray count becomes the maximum, and the minimum is three tenths of it: 301 gives 90.3,
    // kept as 90. The cache setting is left at its default, so the last check follows that default
    // whatever it is.
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    gi.fgRays.value = 301;
    gi.fgAOMaxDistance.value = 7.0f;
    ZRCComplexTypeInstantiator<AOSettingsBase> ao;
    makeAOSamplingOptions(ao, gi);
    EXPECT_EQ(ao.aoMaxRay.value, 301u);
    EXPECT_EQ(ao.aoMinRay.value, 90u);
    EXPECT_EQ(ao.aoMaxDistance.value, 7.0f);
    EXPECT_TRUE(ao.aoObeyTransparency.value);
    EXPECT_EQ(ao.aoAdaptive.value, gi.fgUseCache.getValue() != FinalGatherCacheType::Off);
}

} // namespace
