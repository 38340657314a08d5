// The old irradiance cache integrator: its levels, its gathers through the
// real acceleration structure, and its cache file.
#include "gi/gimanagerimpl.h"
#include "gi/irradiancecacheliold.h"
#include "gitest.h"
#include "pointcloud/pointcloudfile.h"
#include "scenetest.h"
#include "shading/shadercontext.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <memory>

namespace {

using namespace zr;
using shadingtest::TestScene;

using Settings = ZRCComplexTypeInstantiator<GISettingsBase>;

Settings finalGather(uint32_t depth, uint32_t rays = 300)
{
    Settings s;
    s.enableGI.value = true;
    s.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    s.secondaryIntegrator.setValue(LightIntegratorType::None);
    // The manager's own final gather keeps no depth caches, so that only the
    // integrator under test logs its depth clamp.
    s.fgUseCache.setValue(FinalGatherCacheType::Off);
    s.fgDepth.value = depth;
    s.fgRays.value = rays;
    return s;
}

// A prepared integrator of a manager over an empty scene. The manager's own
// integrators answer another handler's events.
struct Prepared {
    // Without a handler the integrator answers no events, and a test calls loadCache and saveCache
    // itself. Pass a handler to drive it by RenderBegin and RenderEnd; it must outlive this
    // object.
    explicit Prepared(const Settings& settings, GatherEventHandler* handler = nullptr)
        : gi(&scene, settings, &managerEvents, false), li(handler, nullptr, true, true)
    {
        li.prepare(&scene, &gi);
    }
    // The order of these members matters. The manager is built from the addresses of the scene and
    // the handler, and the integrator is prepared with both scene and manager, so it comes last
    // and is destroyed first.
    Scene scene;
    GatherEventHandler managerEvents;
    GIManagerImpl gi;
    IrradianceCacheLiOld li;
};

TEST(IrradianceCacheLiOld, DepthIsClampedToWhatTheRaysAllow)
{
    struct Case {
        uint32_t rays, depth;
        size_t levels;
        bool warned;
    };
    // Rays halve with each level. A fourth level of 300 rays would have 37 and is refused; a fifth
    // of 1024 has 64 and is kept, a sixth would have 32 and is refused. Even 40 rays keep three
    // levels, so the clamp does not go below that here.
    const Case cases[] = {{300, 4, 3, true}, {300, 3, 3, false}, {40, 4, 3, true}, {1024, 4, 4, false},
        {1024, 6, 5, true}, {300, 0, 0, false}, {300, 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rays << " rays, depth " << c.depth);
        // The capture has to start before Prepared is built, because the warning is logged while
        // prepare() runs in its constructor.
        scenetest::LogCapture log;
        Prepared p(finalGather(c.depth, c.rays));
        EXPECT_EQ(p.li.levels.size(), c.levels);
        EXPECT_EQ(log.count("[WARNING]  Not enough rays for requested Final Gather depth, clamping depth to "), c.warned ? 1 : 0);
        // The clamp stays inside the integrator. The manager's settings keep the depth that was
        // asked for, so others who read them are not affected.
        EXPECT_EQ(p.gi.settings.fgDepth.value, c.depth);
    }
}

TEST(IrradianceCacheLiOld, GatherBudgetHalvesPerLevel)
{
    uint32_t minimum = 0, maximum = 0;
    // Level 2 halves 200 twice, which gives 50, and the minimum is three tenths of that, 15. Level
    // 0 takes 300 unchanged, with a minimum of 90.
    IrradianceCacheLiOld::gatherBudget(200, 2, minimum, maximum);
    EXPECT_EQ(maximum, 50u);
    EXPECT_EQ(minimum, 15u);
    IrradianceCacheLiOld::gatherBudget(300, 0, minimum, maximum);
    EXPECT_EQ(maximum, 300u);
    EXPECT_EQ(minimum, 90u);
}

TEST(IrradianceCacheLiOld, PrintsItsMaxRayLength)
{
    Settings s = finalGather(1);
    s.fgMaxRayLength.value = 100.0f;
    Prepared p(s);
    std::ostringstream out;
    p.li.printStatistics(out);
    EXPECT_EQ(out.str(), "IrradianceCacheL Max Ray Length : 100\n");
}

IrradianceSample* sampleAt(PointCloud& cloud, float x, int8_t depth, float time = 0.0f, float animdist = FLT_MAX)
{
    auto* s = static_cast<IrradianceSample*>(cloud.getFactory().createSample());
    s->position = Vec3<float>(x, 0.0f, 0.0f);
    s->normal = s->facenormal = Vec3<float>(0.0f, 0.0f, 1.0f);
    // The colour is computed from the position, so a test that reads a file back can check that
    // each sample kept its own values without a second table.
    s->irradiance = Vec3<float>(x, 2.0f * x, 3.0f * x);
    s->radius = 0.5f;
    s->depth = depth;
    s->time = time;
    s->animdist = animdist;
    cloud.addSample(s);
    return s;
}

TEST(IrradianceCacheLiOld, LoadReusesOnlyDepthsItHasAndKeepsTheRest)
{
    zrtest::TempDir dir;
    const std::string file = dir.file("cache.irradiance");
    {
        IrradianceCache cloud;
        sampleAt(cloud, 1.0f, -1);
        sampleAt(cloud, 2.0f, 0);
        sampleAt(cloud, 3.0f, 9);
        ASSERT_TRUE(savePointCloud(file, cloud));
    }
    // Only depth 0 has a level here, so the depths -1 and 9 fall outside on either side. Using
    // them as an index without a check would read past the levels.
    Prepared p(finalGather(1));
    scenetest::LogCapture log;
    ASSERT_TRUE(p.li.loadCache(file));
    const std::string text = log.text();
    EXPECT_NE(text.find("[INFO]     3 samples loaded from file\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO]     1 samples reused for this frame\n"), std::string::npos);
    ASSERT_EQ(p.li.levels[0]->sampleCount(), 1u);
    EXPECT_EQ(p.li.levels[0]->samples[0]->position.x, 2.0f);
    ASSERT_EQ(p.li.keptSamples.size(), 2u);

    // Saved back: the level's sample, then the kept ones unchanged.
    const std::string again = dir.file("again.irradiance");
    ASSERT_TRUE(p.li.saveCache(again));
    IrradianceCache reread;
    ASSERT_TRUE(loadPointCloud(again, reread));
    ASSERT_EQ(reread.samples.size(), 3u);
    // The sample in use comes first and the kept ones follow in the order they were loaded, so the
    // file order -1, 0, 9 turns into 0, -1, 9.
    const int8_t depths[3] = {0, -1, 9};
    for (size_t i = 0; i < 3; ++i) {
        const auto& s = static_cast<const IrradianceSample&>(*reread.samples[i]);
        EXPECT_EQ(s.depth, depths[i]) << i;
        EXPECT_EQ(s.irradiance.y, 2.0f * s.position.x) << i;
    }
}

TEST(IrradianceCacheLiOld, TruncatedOrMissingFileLoadsNothing)
{
    zrtest::TempDir dir;
    const std::string file = dir.file("cache.irradiance");
    {
        IrradianceCache cloud;
        for (int i = 0; i < 20; ++i) {
            sampleAt(cloud, float(i), 0);
        }
        ASSERT_TRUE(savePointCloud(file, cloud));
    }
    const std::string bytes = zrtest::readFile(file);
    // Half of the bytes leave the start of the file readable, so loading fails only after it has
    // begun. The checks below show that no part of the 20 samples gets into the level.
    const std::string cut = dir.write("cut.irradiance", bytes.substr(0, bytes.size() / 2));
    for (const std::string& name : {cut, dir.file("missing.irradiance"), std::string()}) {
        SCOPED_TRACE(name);
        Prepared p(finalGather(1));
        scenetest::LogCapture log;
        EXPECT_FALSE(p.li.loadCache(name));
        EXPECT_EQ(log.count("samples loaded from file"), 0);
        EXPECT_EQ(p.li.levels[0]->sampleCount(), 0u);
        EXPECT_TRUE(p.li.keptSamples.empty());
    }
}

TEST(IrradianceCacheLiOld, FrameCoherenceReusesWithinTheMovementWindow)
{
    zrtest::TempDir dir;
    const std::string file = dir.file("cache.irradiance");
    {
        IrradianceCache cloud;
        sampleAt(cloud, 1.0f, 0, 10.0f, 8.0f);
        ASSERT_TRUE(savePointCloud(file, cloud));
    }
    for (int frame = 6; frame <= 14; ++frame) {
        SCOPED_TRACE(frame);
        Settings s = finalGather(1);
        s.fgExploitFrameCoherence.value = true;
        s.fgMaxMovement.value = 2.0f;
        s.frame.value = float(frame);
        Prepared p(s);
        ASSERT_TRUE(p.li.loadCache(file));
        // The sample belongs to frame 10 and the window reaches 2 frames to either side, both ends
        // included. Frames 7 and 13 are the first ones out.
        const bool reused = frame >= 8 && frame <= 12;
        EXPECT_EQ(p.li.levels[0]->sampleCount(), reused ? 1u : 0u);
        EXPECT_EQ(p.li.keptSamples.size(), reused ? 0u : 1u);
    }
}

TEST(IrradianceCacheLiOld, FileModesDecideReadingAndWriting)
{
    zrtest::TempDir dir;
    struct Case {
        uint32_t mode;
        bool reads, writes;
    };
    const Case cases[] = {{UseMapFileMode::Off, false, false}, {UseMapFileMode::Overwrite, false, true},
        {UseMapFileMode::Reuse, true, false}, {UseMapFileMode::ReuseAndAppend, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string base = dir.file("fg" + std::to_string(c.mode));
        {
            IrradianceCache cloud;
            sampleAt(cloud, 1.0f, 0);
            // Every mode starts from a file with one sample at x = 1, so that an untouched file
            // can be told from a rewritten one.
            ASSERT_TRUE(savePointCloud(base + ".irradiance", cloud));
        }
        Settings s = finalGather(1);
        s.fgUseFile.setValue(c.mode);
        s.fgFile.value = base;
        GatherEventHandler handler;
        Prepared p(s, &handler);
        handler.fireEvent(RenderBegin);
        EXPECT_EQ(p.li.levels[0]->sampleCount(), c.reads ? 1u : 0u);
        sampleAt(*p.li.levels[0], 5.0f, 0); // a new sample of this render
        handler.fireEvent(RenderEnd);
        IrradianceCache reread;
        ASSERT_TRUE(loadPointCloud(base + ".irradiance", reread));
        // Loaded and new together, or the file as it was.
        EXPECT_EQ(reread.samples.size(), c.writes ? (c.reads ? 2u : 1u) : 1u);
        // Overwrite leaves one sample, the same count as an untouched file, so only the position 5
        // proves that the file was replaced.
        if (c.writes && !c.reads) {
            EXPECT_EQ(reread.samples[0]->position.x, 5.0f);
        }
    }
}

// A floor under a ceiling that covers only x > 0: the gathers see a strong
// rotational gradient at the origin.
class CacheOnAScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        MaterialInterface* grey = world.material("grey", shadingtest::grey(0.5f));
        world.addSheet("floor", 0.0f, 10.0f, grey);
        world.addQuad("ceiling", Vec3<float>(0.0f, -10.0f, 1.0f), Vec3<float>(0.0f, 20.0f, 0.0f),
            Vec3<float>(10.0f, 0.0f, 0.0f), grey);
        world.build();
        // The ray starts between the floor at 0 and the ceiling at 1 and hits the floor at the
        // origin, right below the ceiling's edge. That is where the light changes most with
        // direction.
        ray = shadingtest::makeRay(Vec3<float>(0.0f, 0.0f, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
        ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
        // The hit is found with a copy, because the context keeps a pointer to the member ray,
        // which should stay as it was set up.
        Ray probe = ray;
        ASSERT_TRUE(world.hitRecord(probe, hit));
        context.reset(new ShaderContext(&hit, &ray, world.pass.get()));
    }
    TestScene world;
    Ray ray;
    ShadingIntersection hit;
    std::unique_ptr<ShaderContext> context;
};

TEST_F(CacheOnAScene, CorrectedAnswerLeavesTheStoredSampleAlone)
{
    Settings s = finalGather(1, 256);
    s.fgAOInfluence.value = 0.0f;
    GatherEventHandler events;
    GIManagerImpl gi(&world.scene, s, &events, false);
    IrradianceCacheLiOld li(nullptr, nullptr, true, true);
    li.prepare(&world.scene, &gi);
    const Vec3<float> tilted = vecops::normalized(Vec3<float>(0.3f, 0.2f, 1.0f));
    // The context stores only the pointer, so the tilted normal has to live as long as the queries
    // below.
    context->overrideNormal = &tilted;
    float r, g, b;
    li.getIrradiance(*context, nullptr, r, g, b);
    ASSERT_EQ(li.levels[0]->sampleCount(), 1u);
    const auto& stored = static_cast<const IrradianceSample&>(*li.levels[0]->samples[0]);
    // The correction turns the stored normal into the queried one through the rotational gradient:
    // 1 + (stored x tilted) . rgrad. The answer is scaled by it, while the sample keeps the
    // uncorrected value.
    const float factor = 1.0f + vecops::dot(vecops::cross(stored.normal, tilted), stored.rgrad);
    // If the factor were close to 1, the comparison below would hold even without any correction,
    // so the test demands a visible difference first.
    ASSERT_GT(std::fabs(factor - 1.0f), 1e-3f);
    EXPECT_EQ(r, stored.irradiance.x * factor);
    EXPECT_GT(stored.irradiance.x, 0.0f);
    EXPECT_EQ(world.pass->rayCounter.getSampleCount(3), 1u);

    // The stored sample answers later queries nearby.
    float r2, g2, b2;
    li.getIrradiance(*context, nullptr, r2, g2, b2);
    EXPECT_EQ(li.levels[0]->sampleCount(), 1u);
    // A null colour is allowed: the lookup then only reports whether the cache could answer.
    EXPECT_TRUE(li.lookupSample(*context, nullptr));
}

TEST_F(CacheOnAScene, DepthZeroStoresNothingAndAnswersThroughTheSecondary)
{
    Settings s = finalGather(0);
    GatherEventHandler events;
    GIManagerImpl gi(&world.scene, s, &events, false);
    gitest::FakeIntegrator secondary("Secondary", 0.75f);
    IrradianceCacheLiOld li(nullptr, &secondary, true, true);
    li.prepare(&world.scene, &gi);
    EXPECT_TRUE(li.hasFramePrepass());
    // The negative start values cannot be a result, so a colour left untouched would show.
    float colour[3] = {-1.0f, -1.0f, -1.0f};
    EXPECT_FALSE(li.lookupSample(*context, colour));
    // With no level to store in, the new sample's colour comes from the secondary integrator,
    // 0.75. The caller gets a usable answer at depth 0 too.
    li.newSample(*context, colour);
    EXPECT_EQ(colour[0], 0.75f);
    float r, g, b;
    li.getIrradiance(*context, nullptr, r, g, b);
    EXPECT_EQ(r, 0.75f);
    EXPECT_TRUE(li.levels.empty());
}

} // namespace

namespace {

TEST(IrradianceCacheLiOld, DestroyedIntegratorLeavesNoCallbackBehind)
{
    Settings s = finalGather(1);
    s.fgUseFile.setValue(UseMapFileMode::ReuseAndAppend);
    s.fgFile.value = "";
    GatherEventHandler handler;
    {
        // The integrator registers itself with the handler and is destroyed first, at the end of
        // this block. It has to remove its callbacks then, as the handler lives on and would call
        // into freed memory.
        Prepared p(s, &handler);
        EXPECT_TRUE(handler.hasGatherCallbacks());
    }
    EXPECT_FALSE(handler.hasGatherCallbacks());
    // Nothing of the destroyed integrator may run (ASan would see it).
    for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
        handler.fireEvent(event);
    }
}

} // namespace
