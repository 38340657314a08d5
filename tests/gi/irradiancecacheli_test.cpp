// The irradiance cache integrator: set-up from the GI settings, answers on
// closed-form scenes, pending samples during a pre-render pass, the cache
// file round trip and files with samples it has no place for.
#include "giscenes.h"

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "gi/cacheclouds.h"
#include "gi/creationhooks.h"
#include "gi/gatherprerenderer.h"
#include "tilerender/rendersamplegenerator.h"
#include "tilerender/tilerenderer.h"
#include "tilerender/vertexbaketest.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancecacheliold.h"
#include "pointcloud/pointcloudfile.h"
#include "ptcache/irradiancesample.h"
#include "testsupport.h"

#include <sstream>

namespace {

using namespace giscenes;

const Color SKY(0.2f, 0.5f, 1.0f, 1.0f);

// The cast is unchecked, so call this only after build() and only for a scene set up through
// irradianceCache(); with another primary integrator the reference would point at the wrong type.
IrradianceCacheLi& cacheOf(GIScene& s)
{
    return *static_cast<IrradianceCacheLi*>(s.manager->primaryIntegrator);
}

void irradianceCache(GIScene& s, uint32_t rays = 32, uint32_t depth = 1)
{
    finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Irradiance, rays, depth);
}

// Fires the render's first event (the cache load) and returns what was
// logged at INFO meanwhile.
std::string beginRender(GIScene& s)
{
    // The level is a setting of the one shared logger. It goes on before the event, because the
    // load reports its counts at INFO, and off again afterwards so that later tests are not
    // flooded.
    Logger::instance().setLevelEnabled(LOG_INFO, true);
    zrtest::StdoutCapture capture;
    s.handler.fireEvent(RenderBegin);
    const std::string text = capture.text();
    Logger::instance().setLevelEnabled(LOG_INFO, false);
    return text;
}

TEST(IrradianceCacheLi, NormalThresholdBound)
{
    // All four pairs fit sqrt(1 - cos(threshold * pi / 2)). For 0.2 the angle is 0.314159, its
    // cosine 0.9510565, and the root of the remaining 0.0489435 is 0.2212317. Thresholds 0 and 1
    // map to themselves.
    const struct {
        float threshold, bound;
    } cases[] = {{0.2f, 0.2212317f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, std::sqrt(1.0f - std::cos(3.14159265f / 4.0f))}};
    for (const auto& c : cases) {
        EXPECT_NEAR(normalDeviationBound(c.threshold), c.bound, 1e-6f) << c.threshold;
    }
}

TEST(IrradianceCacheLi, PrepareFromTheSettings)
{
    GIScene s;
    skyOverPlane(s, SKY);
    irradianceCache(s);
    s.gi.fgFile.value = "/somewhere/cache";
    s.gi.frame.value = 7.0f;
    s.build();
    IrradianceCacheLi& li = cacheOf(s);
    EXPECT_EQ(li.getName(), "IrradianceCache");
    EXPECT_EQ(li.fileName, "/somewhere/cache.irradiance");
    EXPECT_TRUE(li.hasFramePrepass());
    // This is the bound that normalDeviationBound gives for a threshold of 0.2, so the field holds
    // the derived bound and not the threshold as set.
    EXPECT_FLOAT_EQ(li.normalThreshold, 0.2212317f);
    EXPECT_EQ(li.frame, 7.0f);
    EXPECT_TRUE(s.handler.hasGatherCallbacks());
    std::ostringstream text;
    li.printStatistics(text);
    // The expected number goes through a stream of its own, so it is formatted exactly as
    // printStatistics formats it, whatever length prepare has chosen.
    EXPECT_EQ(text.str(), "IrradianceCache Max Ray Length : " + [&] {
        std::ostringstream v;
        v << li.maxRayLength;
        return v.str();
    }() + "\n");
    // No file name: no file.
    GIScene t;
    skyOverPlane(t, SKY);
    irradianceCache(t);
    t.build();
    EXPECT_TRUE(cacheOf(t).fileName.empty());
    // With an empty name both calls have to report failure rather than try to open something,
    // since the name is passed on just as prepare left it.
    EXPECT_FALSE(cacheOf(t).loadCache(cacheOf(t).fileName));
    EXPECT_FALSE(cacheOf(t).saveCache(cacheOf(t).fileName));
}

TEST(IrradianceCacheLi, SkyOverOpenPlaneAndFurnace)
{
    {
        GIScene s;
        skyOverPlane(s, SKY);
        irradianceCache(s);
        s.build();
        for (float x : {-3.0f, 0.0f, 7.5f}) {
            const Color E = s.irradiance(Vec3<float>(x, 0.5f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
            // A sky of constant radiance L over an unblocked plane gives the irradiance pi * L,
            // here about 0.628 for red and 3.1416 for blue. The tolerance is relative because the
            // channels differ in size.
            EXPECT_NEAR(E.r, PI * SKY.r, PI * SKY.r * 1e-5f);
            EXPECT_NEAR(E.b, PI * SKY.b, PI * SKY.b * 1e-5f);
        }
        // One sample per point shows that the three answers were each gathered. Had a later point
        // been answered from an earlier sample, the count would be lower and the loop would have
        // tested less.
        EXPECT_EQ(cacheOf(s).cache->samples.size(), 3u);
    }
    // pi (1 - rho^D) / (1 - rho) for rho 0.5; the second bounce comes from
    // the depth cache.
    const struct {
        uint32_t depth;
        // With rho 0.5, depth 1 gives pi * 0.5 / 0.5 = pi, and depth 2 gives pi * 0.75 / 0.5 = 1.5
        // pi = 4.712389.
        float E;
    } furnaces[] = {{1, 3.1415927f}, {2, 4.7123890f}};
    for (const auto& c : furnaces) {
        GIScene s;
        furnace(s, 0.5f);
        irradianceCache(s, 16, c.depth);
        s.build();
        // The depth cache exists only when gathers have a second bounce to store, so code that
        // touches it must allow for null at depth 1.
        EXPECT_EQ(cacheOf(s).depthCache != nullptr, c.depth > 1);
        for (float x : {0.2f, -0.7f}) {
            const Color E = s.irradiance(Vec3<float>(x, 0.1f, 0.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
            EXPECT_NEAR(E.g, c.E, c.E * 1e-4f) << "fgDepth " << c.depth;
        }
    }
}

TEST(IrradianceCacheLi, DeeperSamplesLiveInTheDepthCacheAndInTheFile)
{
    zrtest::TempDir dir;
    const std::string base = dir.file("furnace");
    size_t own = 0, deeper = 0;
    {
        GIScene s;
        furnace(s, 0.5f);
        irradianceCache(s, 16, 2);
        s.gi.fgFile.value = base;
        s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
        s.build();
        s.irradiance(Vec3<float>(0.2f, 0.1f, 0.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        IrradianceCacheLi& li = cacheOf(s);
        // The levels are indexed by depth and there are as many as fgDepth asks for. This is an
        // ASSERT because the lines below index levels[0] and levels[1].
        ASSERT_EQ(li.depthCache->levels.size(), 2u);
        own = li.cache->samples.size();
        deeper = li.depthCache->levels[1]->samples.size();
        EXPECT_EQ(own, 1u);
        EXPECT_GT(deeper, 0u);
        // Level 0 exists but stays empty, because samples of depth 0 go to the integrator's own
        // cache. Counting both places therefore counts no sample twice.
        EXPECT_TRUE(li.depthCache->levels[0]->samples.empty());
        // RenderEnd is what writes the file. It has to fire inside this block, while the scene and
        // its integrator are still alive.
        s.handler.fireEvent(RenderEnd);
    }
    KindPointCloud<IrradianceSampleFactory> saved(nullptr);
    ASSERT_TRUE(loadPointCloud(base + ".irradiance", saved));
    ASSERT_EQ(saved.samples.size(), own + deeper);
    for (size_t i = 0; i < saved.samples.size(); ++i) {
        // The file holds the integrator's own samples first and the depth cache's after them. With
        // own equal to 1, index 0 must carry depth 0 and every later index depth 1.
        EXPECT_EQ(static_cast<const IrradianceSample*>(saved.samples[i])->depth, i < own ? 0 : 1) << i;
    }

    GIScene s;
    furnace(s, 0.5f);
    irradianceCache(s, 16, 2);
    s.gi.fgFile.value = base;
    s.gi.fgUseFile.setValue(UseMapFileMode::Reuse);
    s.build();
    const std::string text = beginRender(s);
    const std::string all = std::to_string(own + deeper);
    EXPECT_NE(text.find("[INFO]     " + all + " samples loaded from file"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO]     " + all + " samples reused for this frame"), std::string::npos) << text;
    // Loading sorts the samples by their stored depth, so the deeper ones return to level 1
    // instead of ending up in the primary cache, where they would lack a bounce.
    EXPECT_EQ(cacheOf(s).depthCache->levels[1]->samples.size(), deeper);
    EXPECT_TRUE(cacheOf(s).staleSamples.empty());
}

TEST(IrradianceCacheLi, SamplesOfAPrepassPassWaitForTheEndOfThePass)
{
    GIScene s;
    skyOverPlane(s, SKY);
    irradianceCache(s);
    // One sample is enough for an estimate, so that the number of samples alone tells whether a
    // request was answered from the cache or gathered anew.
    s.gi.fgEstimatePoints.value = 1.0f;
    s.build();
    IrradianceCacheLi& li = cacheOf(s);
    GIScene::Point p;
    ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
    p.ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
    p.ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
    // From this event on new samples are held in pendingSamples. The callbacks run below stand for
    // the shading points of the pass.
    s.handler.fireEvent(GatherPassBegin);
    float colour[3] = {0.0f, 0.0f, 0.0f};
    s.handler.runGatherCallbacks(*p.context, colour);
    // The caller gets its colour at once, pi * 0.5 for green, even though the sample behind it is
    // still pending and no lookup can find it.
    EXPECT_NEAR(colour[1], PI * SKY.g, 1e-4f);
    EXPECT_EQ(li.pendingSamples.size(), 1u);
    EXPECT_EQ(li.cache->samples.size(), 0u);
    // Not yet visible: a second request gathers again.
    s.handler.runGatherCallbacks(*p.context, nullptr);
    EXPECT_EQ(li.pendingSamples.size(), 2u);
    // The end of a level moves the pending samples into the cache. Both requests had gathered, so
    // two samples arrive, although they lie at the same point.
    s.handler.fireEvent(GatherPassLevelDone);
    EXPECT_EQ(li.pendingSamples.size(), 0u);
    EXPECT_EQ(li.cache->samples.size(), 2u);
    // Now the estimate answers from the cache.
    s.handler.runGatherCallbacks(*p.context, nullptr);
    EXPECT_EQ(li.cache->samples.size(), 2u);
    s.handler.fireEvent(GatherPassEnd);
    EXPECT_FALSE(li.prepassRunning);
    // Outside a pre-render a new sample enters the cache at once.
    ASSERT_TRUE(s.aim(p, Vec3<float>(50.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
    // newSample gathers without a lookup first, and the pass has ended, so the count goes straight
    // from 2 to 3 with nothing left pending.
    li.newSample(*p.context, nullptr);
    EXPECT_EQ(li.cache->samples.size(), 3u);
}

TEST(IrradianceCacheLi, EstimatePointsBelowOneNeitherDivideByZeroNorRefuseForEver)
{
    for (float estimate : {0.5f, 0.0f}) {
        // Zero and negative counts are the edge cases, and 10 is an ordinary count that must not
        // keep the estimate from being satisfied by a single sample.
        for (int interpolation : {0, -3, 10}) {
            GIScene s;
            skyOverPlane(s, SKY);
            irradianceCache(s);
            s.gi.fgEstimatePoints.value = estimate;
            s.gi.fgInterpolationPoints.value = interpolation;
            s.build();
            GIScene::Point p;
            ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
            p.ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
            p.ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
            // k below 1 counts as 1: the first sample answers the estimate.
            s.handler.runGatherCallbacks(*p.context, nullptr);
            s.handler.runGatherCallbacks(*p.context, nullptr);
            // Two requests leave one sample: the first gathers and stores, the second is answered.
            // If the required count were taken as more than the cache can offer, each request
            // would gather again and the count would be 2.
            EXPECT_EQ(cacheOf(s).cache->samples.size(), 1u) << estimate << " " << interpolation;
            for (int i = 0; i < 3; ++i) {
                Color E;
                s.manager->getIrradiance(*p.context, E);
                // A weight divided by a zero count would show up here as infinity or NaN. The test
                // asks for finite values separately so that such a failure is easy to tell from a
                // wrong brightness.
                EXPECT_TRUE(std::isfinite(E.r) && std::isfinite(E.g) && std::isfinite(E.b));
                EXPECT_NEAR(E.g, PI * SKY.g, 1e-4f);
            }
        }
    }
}

// Out-of-range estimate and interpolation counts and a minimum sample rate
// far below what the pass plan allows: the frame prepass still runs every
// pass and fills the cache with finite samples.
TEST(IrradianceCacheLi, FramePrepassRunsUnderAbsurdCountsAndRates)
{
    // A minimum rate of -40 lies far below the maximum of 0 set in the loop, and one of 40 lies
    // above it, so the pass plan has to cope with a range that is huge and with one that is
    // reversed.
    const struct {
        float estimate;
        int interpolation;
        int minRate;
    } cases[] = {{0.5f, 0, -40}, {0.5f, -3, -40}, {0.0f, -3, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.estimate << " " << c.interpolation << " " << c.minRate);
        GIScene s;
        skyOverPlane(s, SKY);
        irradianceCache(s, 16);
        s.gi.fgEstimatePoints.value = c.estimate;
        s.gi.fgInterpolationPoints.value = c.interpolation;
        s.gi.prepassMinSampleRate.value = c.minRate;
        s.gi.prepassMaxSampleRate.value = 0;
        s.gi.fgPreview.value = false;
        s.build();
        // Looking down at the plane from 5 above it.
        Mtx4<float> above = Mtx4<float>::identity();
        // In this matrix layout element 14 is the translation along z, which lifts the camera to 5
        // and leaves its axes as they are.
        above.m[14] = 5.0f;
        const float shift[2] = {0.0f, 0.0f};
        PerspectiveCamera camera("above", above, CameraEnvironment(), 1.0f, 1.0f, shift, 0, 0, 1.0f, 1.0f);
        ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
        frameSettings.resolution.value = Vec2<int>(16, 16);
        // Tiles of 4 by 4 split the 16 by 16 image into 16 tiles, so both render threads have work
        // and samples are added to the cache from more than one thread.
        frameSettings.tileSize.value = Vec2<int>(4, 4);
        frameSettings.renderThreads.value = 2;
        IntersectionExtraDataRegistry registry;
        IntersectionExtraDataManager extraData(&registry, &s.renderPass.extraDataNames);
        // The manager need not have a light set of its own for the prepass; when it has none, the
        // pass uses the one of the final render.
        LightSet* lights = s.manager->prepassLightSet ? s.manager->prepassLightSet : s.manager->renderLightSet;
        PassThreadData master(s.ads.get(), &s.renderPass, &s.renderSettings, lights, s.manager.get(), &camera,
            &extraData, &frameSettings, nullptr, false);
        RenderSampleGenerator generator(&camera, s.ads.get(), 16, 16);
        Frame frame(Resolution(16, 16));
        frame.addLayer(new LinearMemoryLayerT<Color>(s.renderPass.name, Resolution(16, 16)));
        GatherPreRenderer renderer(&registry, nullptr, &s.handler, false);
        vertexbaketest::BakeIO io;
        renderer.render(frame, master, &generator, &io);
        master.rayCounter.reset();
        const size_t samples = cacheOf(s).cache->samples.size();
        EXPECT_GT(samples, 0u);
        // Every stored sample is checked, not just the answer below, since a bad irradiance or
        // radius in one sample would only spoil the lookups that happen to reach it.
        for (const PointSample* p : cacheOf(s).cache->samples) {
            const auto* sample = static_cast<const IrradianceSample*>(p);
            ASSERT_TRUE(std::isfinite(sample->irradiance.x) && std::isfinite(sample->radius));
        }
        const Color E = s.irradiance(Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        EXPECT_NEAR(E.g, PI * SKY.g, 1e-4f);
    }
}

TEST(IrradianceCacheLi, OverwriteThenReuseTheCacheFile)
{
    zrtest::TempDir dir;
    const std::string base = dir.file("room");
    uint32_t firstRays = 0;
    {
        GIScene s;
        skyOverPlane(s, SKY);
        irradianceCache(s);
        s.gi.fgFile.value = base;
        s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
        s.build();
        for (float x : {0.0f, 3.0f, 6.0f, 9.0f}) {
            s.irradiance(Vec3<float>(x, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        }
        firstRays = s.passes[0]->rayCounter.getSampleCount(IRRADIANCE_RAY_CATEGORY);
        // The counter goes up once per gather and not once per ray: four points at 32 rays each
        // give 4. The points are 3 apart, so none was answered from a neighbour.
        EXPECT_EQ(firstRays, 4u);
        s.handler.fireEvent(RenderEnd);
    }
    KindPointCloud<IrradianceSampleFactory> saved(nullptr);
    ASSERT_TRUE(loadPointCloud(base + ".irradiance", saved));
    EXPECT_EQ(saved.samples.size(), 4u);

    GIScene s;
    skyOverPlane(s, SKY);
    irradianceCache(s);
    s.gi.fgFile.value = base;
    s.gi.fgUseFile.setValue(UseMapFileMode::Reuse);
    s.build();
    // The file is read at RenderBegin and not in build(), so the cache has nothing from the file
    // until this call.
    const std::string text = beginRender(s);
    EXPECT_NE(text.find("[INFO]     4 samples loaded from file"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO]     4 samples reused for this frame"), std::string::npos) << text;
    EXPECT_EQ(cacheOf(s).cache->samples.size(), 4u);
    // Queries between the loaded samples gather nothing new.
    GIScene::Point p;
    // The point at 1.5 lies midway between the samples loaded for 0 and 3, so the answer has to
    // come from interpolation and not from a sample at the same place.
    ASSERT_TRUE(s.aim(p, Vec3<float>(1.5f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
    p.ray.differential.dPdx = Vec3<float>(0.2f, 0.0f, 0.0f);
    p.ray.differential.dPdy = Vec3<float>(0.0f, 0.2f, 0.0f);
    Color E;
    s.manager->getIrradiance(*p.context, E);
    EXPECT_NEAR(E.g, PI * SKY.g, 1e-4f);
    // This scene has its own pass and its own counter, which starts at zero, so any gather made
    // for the query would show.
    EXPECT_EQ(s.passes[0]->rayCounter.getSampleCount(IRRADIANCE_RAY_CATEGORY), 0u);
    // Reuse never writes.
    std::remove((base + ".irradiance").c_str());
    s.handler.fireEvent(RenderEnd);
    // The file was removed just before the event, so a write at RenderEnd would bring it back.
    // Empty text means that nothing did.
    EXPECT_TRUE(zrtest::readFile(base + ".irradiance").empty());
}

TEST(IrradianceCacheLi, SamplesWithoutAPlaceAreKeptAndWrittenBackUncounted)
{
    zrtest::TempDir dir;
    const std::string base = dir.file("depths");
    {
        KindPointCloud<IrradianceSampleFactory> file(nullptr);
        // At final gather depth 1 there is room for depth 0 only. Of these five samples the three
        // of depth 2 and the one of depth -1 have no place, and one can be used.
        const int8_t depths[] = {2, 2, 2, -1, 0};
        for (int8_t d : depths) {
            auto* p = static_cast<IrradianceSample*>(file.getFactory().createSample());
            p->normal = Vec3<float>(0.0f, 0.0f, 1.0f);
            p->facenormal = p->normal;
            p->depth = d;
            p->position = Vec3<float>(float(d), 0.0f, 0.0f);
            file.addSample(p);
        }
        ASSERT_TRUE(savePointCloud(base + ".irradiance", file));
    }
    GIScene s;
    skyOverPlane(s, SKY);
    irradianceCache(s);
    s.gi.fgFile.value = base;
    // This mode both reads and writes, which the test needs: the samples set aside at the load
    // must be in the file again after RenderEnd.
    s.gi.fgUseFile.setValue(UseMapFileMode::ReuseAndAppend);
    s.build();
    const std::string text = beginRender(s);
    EXPECT_NE(text.find("5 samples loaded from file"), std::string::npos) << text;
    EXPECT_NE(text.find("1 samples reused for this frame"), std::string::npos) << text;
    EXPECT_EQ(cacheOf(s).staleSamples.size(), 4u);
    s.handler.fireEvent(RenderEnd);
    KindPointCloud<IrradianceSampleFactory> back(nullptr);
    ASSERT_TRUE(loadPointCloud(base + ".irradiance", back));
    // One sample from the cache and four stale ones make five. Leaving out the stale ones would
    // shrink the file each time it is used with a smaller depth.
    ASSERT_EQ(back.samples.size(), 5u);
    int deep = 0, negative = 0;
    for (const PointSample* p : back.samples) {
        const int8_t d = static_cast<const IrradianceSample*>(p)->depth;
        deep += d == 2;
        negative += d == -1;
    }
    EXPECT_EQ(deep, 3);
    EXPECT_EQ(negative, 1);
}

TEST(IrradianceCacheLi, FrameCoherenceKeepsSamplesOfFramesNearEnough)
{
    zrtest::TempDir dir;
    const std::string base = dir.file("frames");
    {
        KindPointCloud<IrradianceSampleFactory> file(nullptr);
        const struct {
            float time, animdist;
        } samples[] = {{10.0f, 8.0f}, {10.0f, 0.0f}, {3.0f, 3.4028235e38f}};
        // The largest float as distance marks a sample whose surroundings do not move, so its time
        // of 3 does not matter in any of the frames tried below.
        for (const auto& c : samples) {
            auto* p = static_cast<IrradianceSample*>(file.getFactory().createSample());
            p->normal = Vec3<float>(0.0f, 0.0f, 1.0f);
            p->time = c.time;
            p->animdist = c.animdist;
            file.addSample(p);
        }
        ASSERT_TRUE(savePointCloud(base + ".irradiance", file));
    }
    // With movement 2 a sample of frame 10 and distance 8 lives in frames
    // 8 to 12; one of distance 0 only in its own frame; a static one always.
    const struct {
        float frame;
        size_t reused;
    } cases[] = {{10.0f, 3}, {12.0f, 2}, {12.5f, 1}, {7.0f, 1}};
    for (const auto& c : cases) {
        GIScene s;
        skyOverPlane(s, SKY);
        irradianceCache(s);
        s.gi.fgFile.value = base;
        s.gi.fgUseFile.setValue(UseMapFileMode::Reuse);
        s.gi.fgExploitFrameCoherence.value = true;
        s.gi.fgMaxMovement.value = 2.0f;
        s.gi.frame.value = c.frame;
        s.build();
        s.handler.fireEvent(RenderBegin);
        EXPECT_EQ(cacheOf(s).cache->samples.size(), c.reused) << c.frame;
        // A sample outside its window is set aside and not dropped, so cache and stale list
        // together always account for the three in the file.
        EXPECT_EQ(cacheOf(s).staleSamples.size(), 3 - c.reused) << c.frame;
    }
}

} // namespace

namespace {

struct PrepassCall {
    TileRenderer* renderer;
    std::string title, name;
};
// The hook is a plain function and cannot carry state, so the calls are collected in this
// variable. Clear it before each use.
std::vector<PrepassCall> prepassCalls;

FrameCommand* recordPrepass(PassThreadData*, TileRenderer* renderer, GatherEventHandler*, SampleGenerator*,
    const std::string& title, const std::string& name)
{
    prepassCalls.push_back(PrepassCall{renderer, title, name});
    // No command is built. The test is only about which renderer and names createFramePrepass
    // passes on.
    return nullptr;
}

TEST(IrradianceCacheLi, FramePrepassesShareOnePreRenderer)
{
    GIScene s;
    skyOverPlane(s, SKY);
    irradianceCache(s);
    s.build();
    IrradianceCacheLi& li = cacheOf(s);
    // The hook is shared by the whole program, so the old one is put back before the first
    // assertion. An ASSERT that left the test earlier would leave the recorder in place for other
    // tests.
    auto* saved = renderFrameCommandHook;
    renderFrameCommandHook = recordPrepass;
    prepassCalls.clear();
    li.createFramePrepass(s.passes[0].get(), &s.scene, &s.handler, nullptr, nullptr);
    li.createFramePrepass(s.passes[0].get(), &s.scene, &s.handler, nullptr, nullptr);
    renderFrameCommandHook = saved;
    ASSERT_EQ(prepassCalls.size(), 2u);
    // Without this check two null renderers would pass the comparison below as the same one.
    EXPECT_NE(prepassCalls[0].renderer, nullptr);
    EXPECT_EQ(prepassCalls[0].renderer, prepassCalls[1].renderer);
    EXPECT_EQ(prepassCalls[0].title, "Precalculating Irradiance Cache");
    EXPECT_EQ(prepassCalls[0].name, "Irradiance Cache Prepass (Frame)");
    EXPECT_FALSE(prepassCalls[0].renderer->keepsOutputLayer());
}

} // namespace
