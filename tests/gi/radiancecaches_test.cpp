// The two radiance cache integrators: their set-up and SH projection,
// answers under an open sky, the SH they hand out, deeper gathers, the
// pre-render's pending samples and their files.
#include "giscenes.h"

#include "gi/creationhooks.h"
#include "gi/irradiancecacheliold.h"
#include "gi/radiancecacheli.h"
#include "gi/radiancecacheliold.h"
#include "gi/radiancecacheold.h"
#include "scenetest.h"
#include "shading/shbasis.h"
#include "testsupport.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace {

using namespace giscenes;

// The three channels differ, so a swapped or repeated channel shows in the checks: an open sky
// gives an irradiance of about pi times the colour, 0.628 red, 1.571 green and 3.142 blue.
const Color SKY(0.2f, 0.5f, 1.0f, 1.0f);
const Vec3<float> DOWN(0.0f, 0.0f, -1.0f);
const bool BOTH[] = {true, false};

// The text has to match getName() letter for letter, since the tests compare it with the
// integrator's name and with the start of its statistics line.
const char* kindOf(bool legacy)
{
    return legacy ? "RadianceCacheL" : "RadianceCache";
}

// The cast is unchecked: it holds only after build(), and only if the settings came from
// radianceCache(), so that the manager's primary integrator is one of the two radiance caches.
SampleCacheLi& cacheOf(GIScene& s)
{
    return *static_cast<SampleCacheLi*>(s.manager->primaryIntegrator);
}

// Only for a scene built with legacy set. The cast is unchecked, so calling it on the newer
// integrator is undefined behaviour.
RadianceCacheLiOld& oldOf(GIScene& s)
{
    return *static_cast<RadianceCacheLiOld*>(s.manager->primaryIntegrator);
}

// The cloud of either integrator.
PointCloud& cloudOf(GIScene& s)
{
    // The dynamic_cast tells the two classes apart at run time. A null result means the old
    // integrator, which is then taken without a further check.
    if (auto* li = dynamic_cast<RadianceCacheLi*>(s.manager->primaryIntegrator)) {
        return *li->cache;
    }
    return *oldOf(s).cache;
}

// Call it before build(), which makes the integrator from these settings. A depth of 1 gives no
// cache for deeper gathers and a depth of 2 does; the default of 300 rays leads to a projection
// asked for 180 cells.
void radianceCache(GIScene& s, bool legacy, uint32_t depth = 1, uint32_t rays = 300)
{
    finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::RadianceSH, rays, depth);
    s.gi.fgUseLegacy.value = legacy;
}

// The sky over the plane, looked at from above x: a point with a footprint
// of 0.04.
struct SkyPoint {
    // The ray starts at height 1 and runs straight down onto the plane at z 0. The two derivatives
    // are perpendicular and 0.2 long, which gives the area 0.2 * 0.2 = 0.04.
    SkyPoint(GIScene& s, float x)
    {
        EXPECT_TRUE(s.aim(p, Vec3<float>(x, 0.0f, 1.0f), DOWN));
        p.ray.differential.dPdx = Vec3<float>(0.2f, 0.0f, 0.0f);
        p.ray.differential.dPdy = Vec3<float>(0.0f, 0.2f, 0.0f);
    }
    // The context belongs to p, so the reference is good only while this SkyPoint lives.
    ShaderContext& context() { return *p.context; }
    GIScene::Point p;
};

// The renderer is kept as a bare pointer to compare with another call's; it is not owned here.
struct PrepassCall {
    TileRenderer* renderer;
    std::string title, name;
};
// The hook is a plain function that can't carry state, so its calls are collected in this global.
// Clear it before each use, or the calls of the previous integrator are counted too.
std::vector<PrepassCall> prepassCalls;

// Returns null, so no command exists that the test would have to run or free. What counts is the
// arguments that createFramePrepass() passed.
FrameCommand* recordPrepass(PassThreadData*, TileRenderer* renderer, GatherEventHandler*, SampleGenerator*,
    const std::string& title, const std::string& name)
{
    prepassCalls.push_back(PrepassCall{renderer, title, name});
    return nullptr;
}

TEST(RadianceCaches, PrepareFromTheSettings)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        GIScene s;
        skyOverPlane(s, SKY);
        radianceCache(s, legacy);
        // No render event is fired in this test, so the path need not exist: it only has to arrive
        // in the integrator's fileName.
        s.gi.fgFile.value = "/somewhere/cache.rad";
        s.build();
        SampleCacheLi& li = cacheOf(s);
        EXPECT_EQ(li.getName(), kindOf(legacy));
        EXPECT_TRUE(li.hasFramePrepass());
        // The frame prepass exists for both kinds, the vertex and point-cloud ones for the old
        // integrator alone.
        EXPECT_EQ(li.hasVertexPrepass(), legacy);
        EXPECT_EQ(li.hasPointCloudPrepass(), legacy);
        EXPECT_TRUE(s.handler.hasGatherCallbacks());
        if (legacy) {
            EXPECT_EQ(oldOf(s).fileName, "/somewhere/cache.rad");
            EXPECT_FLOAT_EQ(oldOf(s).normalThreshold, 0.2212317f);
            // The gather depth is 1 here, so there are no deeper gathers to cache.
            EXPECT_EQ(oldOf(s).depthCache, nullptr);
        } else {
            auto& li2 = static_cast<RadianceCacheLi&>(li);
            EXPECT_EQ(li2.fileName, "/somewhere/cache.rad");
            EXPECT_FLOAT_EQ(li2.normalThreshold, 0.2212317f);
            EXPECT_EQ(li2.secondaryCache, nullptr);
        }
        // fgMaxRayLength 0: the diagonal of the GI instances' box padded by
        // 0.01.
        std::ostringstream text;
        // The plane's box is 200 by 200 and flat. Padding on both sides makes it 200.02, 200.02
        // and 0.02, with a diagonal of about 282.871. Both texts go through a default stream, so
        // they round alike and can be compared exactly.
        li.printStatistics(text);
        std::ostringstream expected;
        expected << kindOf(legacy) << " Max Ray Length : " << std::sqrt(200.02f * 200.02f * 2.0f + 0.02f * 0.02f)
                 << "\n";
        EXPECT_EQ(text.str(), expected.str());

        // The hook is global to the program, so the old value is kept and put back. That happens
        // before the ASSERT below, which would leave the function on failure and skip a later
        // restore.
        auto* saved = renderFrameCommandHook;
        renderFrameCommandHook = recordPrepass;
        prepassCalls.clear();
        li.createFramePrepass(s.passes[0].get(), &s.scene, &s.handler, nullptr, nullptr);
        // The second call shows that the integrator keeps its tile renderer: both recorded calls
        // must carry the same pointer.
        li.createFramePrepass(s.passes[0].get(), &s.scene, &s.handler, nullptr, nullptr);
        renderFrameCommandHook = saved;
        // An ASSERT, since the lines below index both entries.
        ASSERT_EQ(prepassCalls.size(), 2u);
        EXPECT_NE(prepassCalls[0].renderer, nullptr);
        EXPECT_EQ(prepassCalls[0].renderer, prepassCalls[1].renderer);
        EXPECT_EQ(prepassCalls[0].title, "Precalculating Radiance Cache");
        EXPECT_EQ(prepassCalls[0].name, "Radiance Cache Prepass (Frame)");

        // Not the final gather: no prepass of any kind.
        ZRCComplexTypeInstantiator<GISettingsBase> g;
        g.enableGI.value = true;
        g.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        // This manager's primary integrator is Monte Carlo, so a radiance cache prepared with it
        // finds that it isn't serving a final gather.
        GIManagerImpl monteCarlo(&s.scene, g, nullptr, false);
        // The cast on the first arm gives the conditional a common type; the second arm then
        // converts to the base pointer by itself.
        std::unique_ptr<SampleCacheLi> other(legacy ? static_cast<SampleCacheLi*>(new RadianceCacheLiOld(nullptr, nullptr))
                                                    : new RadianceCacheLi(nullptr, nullptr));
        other->prepare(&s.scene, &monteCarlo);
        EXPECT_FALSE(other->hasFramePrepass());
        EXPECT_FALSE(other->hasVertexPrepass());
        EXPECT_FALSE(other->hasPointCloudPrepass());
        // The recording hook also returns null, so this check means something only because the
        // hook was put back above.
        EXPECT_EQ(other->createFramePrepass(s.passes[0].get(), &s.scene, &s.handler, nullptr, nullptr), nullptr);
    }
}

TEST(RadianceCaches, ProjectionFitsNineCoefficientsToTheCells)
{
    // Six tenths of the rays: 300 * 0.6 = 180 and 100 * 0.6 = 60.
    EXPECT_EQ(SHProjections::cellsForRays(300), 180u);
    EXPECT_EQ(SHProjections::cellsForRays(100), 60u);
    SHProjections projections;
    // 180 is the count made ready in advance; 60 below is one that forCells() has to supply on
    // demand.
    projections.prepare(180);
    // One column per cell of the distributor asked for that many cells.
    const struct {
        // The distributor can't hit every count and may land on either side: 180 becomes 200 and
        // 60 becomes 52. Code that uses a matrix must take the width from getSize(), not from the
        // count it asked for.
        uint32_t asked, cells;
    } cases[] = {{180, 200}, {60, 52}};
    for (const auto& c : cases) {
        const DenseMatrix& fit = projections.forCells(c.asked);
        uint32_t rows = 0, cols = 0;
        fit.getSize(rows, cols);
        EXPECT_EQ(rows, 9u);
        EXPECT_EQ(cols, c.cells);
        // Constant radiance: the DC term alone, 1 / Y00 = sqrt(4 pi).
        for (uint32_t k = 0; k < rows; ++k) {
            // With radiance 1 in every cell, coefficient k is the sum of row k. The higher terms
            // have to cancel over the cells, as a constant has no part in them.
            float sum = 0.0f;
            for (uint32_t i = 0; i < cols; ++i) {
                sum += fit(k, i);
            }
            EXPECT_NEAR(sum, k == 0 ? 3.5449077f : 0.0f, 1e-4f) << c.asked << " cells, coefficient " << k;
        }
    }
    // Built once per cell count.
    EXPECT_EQ(&projections.forCells(60), &projections.forCells(60));
}

TEST(RadianceCaches, OpenSkyIrradianceAndWorldSH)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        GIScene s;
        skyOverPlane(s, SKY);
        radianceCache(s, legacy);
        s.build();
        SkyPoint first(s, 0.0f);
        Color E;
        s.manager->getIrradiance(first.context(), E);
        // Three bands of a sky that ends at the horizon: close to pi L.
        EXPECT_NEAR(E.r, PI * SKY.r, PI * SKY.r * 0.02f);
        EXPECT_NEAR(E.b, PI * SKY.b, PI * SKY.b * 0.02f);
        // One query has stored exactly one sample, which also gave the answer.
        EXPECT_EQ(cloudOf(s).sampleCount(), 1u);
        EXPECT_GT(s.passes[0]->rayCounter.getSampleCount(RADIANCE_RAY_CATEGORY), 0u);
        // The SH handed out, in world space, give the irradiance at the
        // plane's normal.
        SkyPoint near(s, 0.3f);
        float sh[3][9];
        // Three bands are nine coefficients per channel, which is why each row of sh holds 9.
        s.manager->getRadianceSH(near.context(), sh[0], sh[1], sh[2], 3);
        float fromSH[3];
        const float up[3] = {0.0f, 0.0f, 1.0f};
        // Evaluates the SH outside the integrator. Coefficients left in the sample's local frame
        // would not fit a normal given in world space.
        shIrradiance(fromSH, up, sh[0], sh[1], sh[2]);
        EXPECT_NEAR(fromSH[2], PI * SKY.b, PI * SKY.b * 0.02f);
        // A new sample's colour is its irradiance.
        float colour[3];
        SkyPoint far(s, 50.0f);
        // Called directly, without getIrradiance(), to check the colour that the gather callbacks
        // receive. Index 1 is green, so about 1.571 is expected.
        cacheOf(s).newSample(far.context(), colour);
        EXPECT_NEAR(colour[1], PI * SKY.g, PI * SKY.g * 0.02f);
    }
}

// The old cache reuses a sample that one other point covers; its lookups
// rotate the sample into the new point's frame.
TEST(RadianceCaches, OldCacheReusesANearSample)
{
    GIScene s;
    skyOverPlane(s, SKY);
    radianceCache(s, true);
    s.build();
    RadianceCacheLiOld& li = oldOf(s);
    SkyPoint first(s, 0.0f);
    Color E;
    s.manager->getIrradiance(first.context(), E);
    // Taken after the first gather. An unchanged count later proves that no further ray was
    // traced, which the sample count alone would not show.
    const uint32_t rays = s.passes[0]->rayCounter.getSampleCount(RADIANCE_RAY_CATEGORY);
    SkyPoint near(s, 0.3f);
    Color again;
    s.manager->getIrradiance(near.context(), again);
    // The tolerance is far tighter than against pi L: both answers come from one sample and the
    // normals agree, so only rounding in the rotation may separate them.
    EXPECT_NEAR(again.g, E.g, E.g * 1e-4f);
    EXPECT_EQ(li.cache->sampleCount(), 1u);
    EXPECT_EQ(s.passes[0]->rayCounter.getSampleCount(RADIANCE_RAY_CATEGORY), rays);
    // Starts at zero so that a lookup which reports success without writing a colour fails below.
    float colour[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(li.lookupSample(near.context(), colour));
    EXPECT_NEAR(colour[1], again.g, again.g * 1e-3f);
    // A lookup must not store anything itself.
    EXPECT_EQ(li.cache->sampleCount(), 1u);
}

TEST(RadianceCaches, SHBuffersAndGatherDepths)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        GIScene s;
        skyOverPlane(s, SKY);
        radianceCache(s, legacy);
        s.build();
        SampleCacheLi& li = cacheOf(s);
        SkyPoint p(s, 0.0f);
        // The integrator is called directly below, not through the manager, so the options have to
        // be passed by hand.
        const LightIntegrator::SamplingOptions* options = s.manager->primaryOptions;
        // Two bands: four zeros per buffer and nothing past them.
        std::vector<float> red(6, 7.0f), green(6, 7.0f), blue(6, 7.0f);
        li.getRadianceSH(p.context(), options, red.data(), green.data(), blue.data(), 2);
        for (const std::vector<float>* v : {&red, &green, &blue}) {
            EXPECT_EQ(*v, std::vector<float>({0.0f, 0.0f, 0.0f, 0.0f, 7.0f, 7.0f}));
        }
        // A request for a band count other than three, here two, is answered with zeros and
        // without a gather.
        EXPECT_EQ(cloudOf(s).sampleCount(), 0u);
        // A point reached by a gather: no SH, and the secondary integrator
        // (direct light: no irradiance) answers.
        p.p.ray.giDepth = 1;
        float sh[3][9];
        // The three rows lie next to each other, so they are filled and counted as one run of 3 *
        // 9 = 27 floats.
        std::fill(&sh[0][0], &sh[0][0] + 27, 7.0f);
        li.getRadianceSH(p.context(), options, sh[0], sh[1], sh[2], 3);
        EXPECT_EQ(std::count(&sh[0][0], &sh[0][0] + 27, 0.0f), 27);
        // Starts at 1 so that the zeros have to be written by the call, not merely left in place.
        float r = 1.0f, g = 1.0f, b = 1.0f;
        li.getIrradiance(p.context(), options, r, g, b);
        EXPECT_EQ(r + g + b, 0.0f);
        EXPECT_EQ(cloudOf(s).sampleCount(), 0u);
    }
}

TEST(RadianceCaches, OcclusionVisualisationOnlyInGetIrradiance)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        GIScene s;
        skyOverPlane(s, SKY);
        radianceCache(s, legacy);
        s.gi.fgAOVisualize.value = true;
        s.build();
        SkyPoint p(s, 0.0f);
        // Open sky: no occlusion, so white.
        Color E;
        s.manager->getIrradiance(p.context(), E);
        // Compared exactly, and not to be confused with the irradiance, which would be about 0.628
        // in red and 3.142 in blue.
        EXPECT_EQ(E.r, 1.0f);
        EXPECT_EQ(E.b, 1.0f);
        float colour[3];
        SkyPoint far(s, 50.0f);
        cacheOf(s).newSample(far.context(), colour);
        // The stored colour stays an irradiance, about 3.142 in blue, even with the visualisation
        // on; a 1 here would mean that white had leaked into the samples.
        EXPECT_NEAR(colour[2], PI * SKY.b, PI * SKY.b * 0.02f);
    }
}

TEST(RadianceCaches, AShapeWithItsOwnRayCountGathersWithItsOwnProjection)
{
    GIScene s;
    skyOverPlane(s, SKY);
    radianceCache(s, true);
    s.build();
    SkyPoint p(s, 0.0f);
    // A copy, as the manager's options are shared and must keep their 300 rays.
    FinalGatherSamplingOptions own = *static_cast<const FinalGatherSamplingOptions*>(s.manager->primaryOptions);
    // 100 rays ask for 60 cells, which become 52, while the scene's own 300 rays lead to 200. A
    // projection of the wrong width would not match the gathered cells.
    own.rays = 100;
    const RadianceSample& sample = *oldOf(s).gatherSample(p.context(), own);
    const uint32_t rays = s.passes[0]->rayCounter.getSampleCount(RADIANCE_RAY_CATEGORY);
    EXPECT_GT(rays, 0u);
    // The limit lies between the 100 rays asked for and the scene's 300: the gather may overshoot
    // its count, but one that ignored it and traced 300 would fail.
    EXPECT_LE(rays, 200u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(std::isfinite(sample.rvalues[i]) && std::isfinite(sample.ugradvalues[i])) << i;
    }
    float irradiance[3];
    const float up[3] = {0.0f, 0.0f, 1.0f};
    shIrradiance(irradiance, up, sample.rvalues, sample.gvalues, sample.bvalues);
    // The tolerance is 5 percent instead of 2, since far fewer cells are fitted.
    EXPECT_NEAR(irradiance[0], PI * SKY.r, PI * SKY.r * 0.05f);
}

TEST(RadianceCaches, SamplesOfAPrepassPassWaitForTheEndOfThePass)
{
    GIScene s;
    skyOverPlane(s, SKY);
    radianceCache(s, false);
    s.build();
    auto& li = static_cast<RadianceCacheLi&>(cacheOf(s));
    SkyPoint p(s, 0.0f);
    const auto& options = *static_cast<const FinalGatherSamplingOptions*>(s.manager->primaryOptions);
    // From this event on, new samples go to pendingSamples and not to the cloud, so lookups in the
    // running pass don't see them.
    s.handler.fireEvent(GatherPassBegin);
    EXPECT_TRUE(li.prepassRunning);
    li.gatherSample(p.context(), options);
    EXPECT_EQ(li.cache->sampleCount(), 0u);
    EXPECT_EQ(li.pendingSamples.size(), 1u);
    // The end of a level moves the pending samples into the cloud. The pass itself is still
    // running; only GatherPassEnd ends it.
    s.handler.fireEvent(GatherPassLevelDone);
    EXPECT_EQ(li.cache->sampleCount(), 1u);
    EXPECT_TRUE(li.pendingSamples.empty());
    s.handler.fireEvent(GatherPassEnd);
    EXPECT_FALSE(li.prepassRunning);
    // The same point again: gatherSample() does no lookup, so it adds a second sample, and outside
    // a pass this goes straight into the cloud.
    li.gatherSample(p.context(), options);
    EXPECT_EQ(li.cache->sampleCount(), 2u);
}

TEST(RadianceCaches, DepthCacheAnswersDeeperGathersAndKeepsItsOwnFile)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        zrtest::TempDir dir;
        GIScene s;
        furnace(s, 0.5f);
        // Depth 2 makes the integrator create a second cache for the points that its gather rays
        // hit.
        radianceCache(s, legacy, 2);
        s.gi.fgFile.value = dir.file("furnace.rad");
        s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
        s.build();
        // Both kinds use the same class for deeper gathers and differ only in the member that
        // holds it.
        IrradianceCacheLiOld* depth = legacy ? oldOf(s).depthCache
                                             : static_cast<RadianceCacheLi&>(cacheOf(s)).secondaryCache;
        ASSERT_NE(depth, nullptr);
        // The suffix gives the second cache a file of its own, so the two caches don't overwrite
        // each other at the end of the render.
        EXPECT_EQ(depth->cacheFile, dir.file("furnace.rad.irradiance"));
        const Color E = s.irradiance(Vec3<float>(0.2f, 0.1f, 0.0f), DOWN);
        // Two bounces: pi (1 + rho), up to the fit of three bands.
        EXPECT_NEAR(E.g, 4.712389f, 4.712389f * 0.02f);
        EXPECT_GT(depth->levels[1]->sampleCount(), 0u);
        // Capturing starts after the gather, so the log holds only what RenderEnd writes.
        scenetest::LogCapture log;
        s.handler.fireEvent(RenderEnd);
        // Exactly one: the point asked for above. The samples at its gather hits went to the depth
        // cache and its file.
        EXPECT_EQ(log.count("[INFO]     1 radiance samples stored in file"), 1) << log.text();
        EXPECT_FALSE(zrtest::readFile(dir.file("furnace.rad.irradiance")).empty());
    }
}

TEST(RadianceCaches, CacheFileByMode)
{
    for (bool legacy : BOTH) {
        SCOPED_TRACE(kindOf(legacy));
        zrtest::TempDir dir;
        const std::string file = dir.file("sky.rad");
        {
            // Each block has a scene of its own, so the second one can get its samples only from
            // the file. The folder is declared outside and outlives them all.
            GIScene s;
            skyOverPlane(s, SKY);
            radianceCache(s, legacy);
            s.gi.fgFile.value = file;
            s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
            s.build();
            // The points are 10 apart, too far to share a sample, so each one adds its own: three
            // in all.
            for (float x : {0.0f, 10.0f, 20.0f}) {
                SkyPoint p(s, x);
                Color E;
                s.manager->getIrradiance(p.context(), E);
            }
            scenetest::LogCapture log;
            // Fired after the gathers on purpose: the three samples already in the cloud have to
            // survive it and reach the file.
            s.handler.fireEvent(RenderBegin);
            s.handler.fireEvent(RenderEnd);
            EXPECT_EQ(log.count("loaded from file"), 0);
            EXPECT_EQ(log.count("[INFO]     3 radiance samples stored in file"), 1) << log.text();
        }
        {
            GIScene s;
            skyOverPlane(s, SKY);
            radianceCache(s, legacy);
            s.gi.fgFile.value = file;
            s.gi.fgUseFile.setValue(UseMapFileMode::Reuse);
            s.build();
            {
                scenetest::LogCapture log;
                // Loading happens on this event and not in build(), as the capture starts only
                // after build().
                s.handler.fireEvent(RenderBegin);
                EXPECT_EQ(log.count("[INFO]     3 radiance samples loaded from file"), 1) << log.text();
            }
            EXPECT_EQ(cloudOf(s).sampleCount(), 3u);
            // Reuse never writes.
            std::remove(file.c_str());
            s.handler.fireEvent(RenderEnd);
            EXPECT_TRUE(zrtest::readFile(file).empty());
        }
        {
            // No file name: no file, whatever the mode.
            GIScene s;
            skyOverPlane(s, SKY);
            radianceCache(s, legacy);
            s.gi.fgUseFile.setValue(UseMapFileMode::ReuseAndAppend);
            s.build();
            scenetest::LogCapture log;
            s.handler.fireEvent(RenderBegin);
            s.handler.fireEvent(RenderEnd);
            // The shorter text matches both the loaded and the stored message.
            EXPECT_EQ(log.count("radiance samples"), 0);
        }
        {
            // A file that cannot be written: the writer's error, no count.
            GIScene s;
            skyOverPlane(s, SKY);
            radianceCache(s, legacy);
            // The folders don't exist and nothing here creates them, so the file can't be opened.
            s.gi.fgFile.value = dir.file("missing/folder/sky.rad");
            s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
            s.build();
            scenetest::LogCapture log;
            s.handler.fireEvent(RenderEnd);
            EXPECT_NE(log.text().find("[ERROR]"), std::string::npos) << log.text();
            EXPECT_EQ(log.count("stored in file"), 0);
        }
    }
}

// The old cache answers a reused file's points without gathering.
TEST(RadianceCaches, OldCacheAnswersFromAReusedFile)
{
    zrtest::TempDir dir;
    const std::string file = dir.file("sky.rad");
    {
        GIScene s;
        skyOverPlane(s, SKY);
        radianceCache(s, true);
        s.gi.fgFile.value = file;
        s.gi.fgUseFile.setValue(UseMapFileMode::Overwrite);
        s.build();
        SkyPoint p(s, 10.0f);
        Color E;
        s.manager->getIrradiance(p.context(), E);
        // Writes the one sample at x 10. The block then ends, and nothing but the file is left of
        // this scene.
        s.handler.fireEvent(RenderEnd);
    }
    GIScene s;
    skyOverPlane(s, SKY);
    radianceCache(s, true);
    s.gi.fgFile.value = file;
    s.gi.fgUseFile.setValue(UseMapFileMode::Reuse);
    s.build();
    // Has to come before the query: the cloud is still empty until this event loads the file, and
    // the point would be gathered anew.
    s.handler.fireEvent(RenderBegin);
    // 0.2 away from the stored point, close enough to be covered by it.
    SkyPoint p(s, 10.2f);
    Color E;
    s.manager->getIrradiance(p.context(), E);
    EXPECT_NEAR(E.b, PI * SKY.b, PI * SKY.b * 0.02f);
    // The counter belongs to this new scene, so zero means that not even the first answer needed a
    // ray.
    EXPECT_EQ(s.passes[0]->rayCounter.getSampleCount(RADIANCE_RAY_CATEGORY), 0u);
}

} // namespace
