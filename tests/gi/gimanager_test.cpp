// The GI manager: settings corrections, the integrators, tables, overrides
// and light sets it builds from the settings, per-shape override records,
// query routing and the log helpers.
#include "gi/creationhooks.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/irradiancecacheli.h"
#include "gi/montecarloli.h"
#include "gi/photonmap.h"
#include "gi/samplingoptions.h"
#include "gi/shapegioverrides.h"
#include "gitest.h"
#include "ptcache/pathtracercache.h"
#include "scene/lightset.h"
#include "scene/scene.h"
#include "scenetest.h"
#include "schema/aosettings.h"
#include "shading/gathereventhandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace zr;
using gitest::ShadingPoint;

using Settings = ZRCComplexTypeInstantiator<GISettingsBase>;

// What the creation hooks handed out and what became of it.
struct HookLog {
    // Counts every hooked integrator from its constructor; the tests compare prepared and deleted
    // against it.
    int made = 0;
    int prepared = 0;
    int deleted = 0;
    std::string loaded;
};
// Global because the integrators die with their manager, and the counts have to be readable
// afterwards. Each IntegratorHooks starts it afresh.
HookLog hookLog;

// The integrator the photon map and path tracer hooks make: answers 0.25
// and records the options of its last query.
class HookedIntegrator : public PhotonMap {
public:
    explicit HookedIntegrator(const std::string& name_) : PhotonMap(name_) { ++hookLog.made; }
    ~HookedIntegrator() override { ++hookLog.deleted; }
    bool prepare(Scene*, GIManagerImpl*) override
    {
        ++hookLog.prepared;
        return true;
    }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override
    {
        // Only the address is kept, never read through, so tests can compare which options object
        // was passed.
        lastOptions = options;
        r = g = b = 0.25f;
    }
    void storePhoton(const float*, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
    }
    float getMaxPhotonLuminance() const override { return 0.05f; }
    bool load(const std::string& file) override
    {
        // The separator keeps the order and number of the loads visible, as in
        // global.map;caustics.map;.
        hookLog.loaded += file + ";";
        return false;
    }

    const LightIntegrator::SamplingOptions* lastOptions = nullptr;
};

// Sets the integrator hooks for one test, clears them after it.
struct IntegratorHooks {
    IntegratorHooks()
    {
        // The log is cleared before the hooks are set, so counts from an earlier test cannot leak
        // in.
        hookLog = HookLog();
        photonMapHook = [](GIManagerImpl&, PhotonMapRole role) -> LightIntegrator* {
            // Indexed by the role's number, so the names must stay in the order of the
            // PhotonMapRole values, and each value needs its entry.
            const char* names[] = {"GlobalPhotonMap", "CausticsPhotonMap", "DynamicPhotonMap"};
            return new HookedIntegrator(names[int(role)]);
        };
        pathTracerCacheHook = [](GIManagerImpl&) -> LightIntegrator* { return new HookedIntegrator("PathTracer"); };
    }
    // Runs on early returns from failed assertions as well. A hook left set would feed the later
    // tests that expect unset hooks.
    ~IntegratorHooks()
    {
        photonMapHook = nullptr;
        pathTracerCacheHook = nullptr;
    }
};

const char* nameOf(const LightIntegrator* integrator)
{
    // The word for null turns a missing integrator into a readable mismatch instead of a crash
    // inside the string comparison.
    return integrator ? integrator->getName().c_str() : "null";
}

// Builds one manager per pair of types and checks what it wired: which integrators and options
// exist, which are the same object, and which of them answers each type of ray.
TEST(GIManagerCreation, IntegratorsAndRayTablesFromTheSettings)
{
    using T = LightIntegratorType;
    struct Case {
        const char* name;
        T::Value primary, secondary;
        // 0 sends eye rays to the primary integrator, 1 to the secondary.
        int eyeRays;
        const char* primaryName;
        const char* secondaryName;
        // giOn is false only where both types are None, as the manager then switches GI off. A
        // primary of None over a photon map borrows the secondary's integrator and options, while
        // two path tracers share the integrator but keep options of their own.
        bool giOn, sharedIntegrator, sharedOptions;
    };
    const Case cases[] = {
        {"None/None", T::None, T::None, 0, "DirectLight", "DirectLight", false, true, true},
        {"FinalGather/FinalGather", T::FinalGather, T::FinalGather, 0, "BruteForce", "DirectLight", true, false,
            false},
        {"PathTracer/PathTracer", T::PathTracer, T::PathTracer, 0, "PathTracer", "PathTracer", true, true, false},
        {"None/GlobalPhotonMap", T::None, T::GlobalPhotonMap, 0, "GlobalPhotonMap", "GlobalPhotonMap", true, true,
            true},
        {"eye rays to the secondary", T::FinalGather, T::DynamicPhotonMap, 1, "BruteForce", "DynamicPhotonMap", true,
            false, false},
        {"Monte Carlo over a path tracer", T::MonteCarlo, T::PathTracer, 0, "MonteCarlo", "PathTracer", true, false,
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands outside the inner block, whose end deletes the manager, so that the log can be
        // compared when all its integrators are gone.
        IntegratorHooks hooks;
        {
            Settings settings;
            settings.enableGI.value = true;
            settings.enableCaustics.value = true;
            settings.causticsPhotonMapAccuracy.value = 0.5f;
            settings.primaryIntegrator.setValue(c.primary);
            settings.secondaryIntegrator.setValue(c.secondary);
            settings.eyeRayIntegrator.value = c.eyeRays;
            // With the default setting a FinalGather primary would be an IrradianceCache rather
            // than the BruteForce the table names.
            settings.fgUseCache.setValue(FinalGatherCacheType::Off);
            Scene scene;
            GatherEventHandler handler;
            GIManagerImpl gi(&scene, settings, &handler, false);

            EXPECT_EQ(gi.settings.enableGI.value, c.giOn);
            EXPECT_STREQ(nameOf(gi.primaryIntegrator), c.primaryName);
            EXPECT_STREQ(nameOf(gi.secondaryIntegrator), c.secondaryName);
            EXPECT_EQ(gi.primaryIntegrator == gi.secondaryIntegrator, c.sharedIntegrator);
            EXPECT_EQ(gi.primaryOptions == gi.secondaryOptions, c.sharedOptions);
            // Caustics come whether GI is on or not.
            EXPECT_STREQ(nameOf(gi.causticsIntegrator), "CausticsPhotonMap");
            ASSERT_NE(gi.causticsOptions, nullptr);
            // Derived from the accuracy: 0.5 x 100 = 50.
            EXPECT_EQ(gi.causticsOptions->photons, 50);

            for (uint32_t t = 0; t < GIManagerImpl::RAY_TYPE_COUNT; ++t) {
                SCOPED_TRACE(t);
                // Shadow rays and the types from RAY_ENVIRONMENT up have no integrator, so their
                // entries stay null. This holds with GI on; with GI off every type gets the
                // primary, which is then the direct light.
                const bool unanswered = t == RAY_SHADOW || t >= RAY_ENVIRONMENT;
                if (!c.giOn) {
                    EXPECT_EQ(gi.rayTypeIntegrators[t], gi.primaryIntegrator);
                    EXPECT_EQ(gi.rayTypeOptions[t], gi.primaryOptions);
                } else if (unanswered) {
                    EXPECT_EQ(gi.rayTypeIntegrators[t], nullptr);
                    EXPECT_EQ(gi.rayTypeOverrides[t], nullptr);
                }
            }
            if (c.giOn) {
                const bool eyeSecondary = c.eyeRays != 0;
                EXPECT_EQ(gi.rayTypeIntegrators[RAY_PRIMARY],
                    eyeSecondary ? gi.secondaryIntegrator : gi.primaryIntegrator);
                EXPECT_EQ(gi.rayTypeOptions[RAY_PRIMARY], eyeSecondary ? gi.secondaryOptions : gi.primaryOptions);
                EXPECT_EQ(gi.rayTypeOverrides[RAY_PRIMARY], eyeSecondary ? &gi.secondaryOverrides : &gi.primaryOverrides);
                // A final-gather ray goes back to the primary only when that is a FinalGather;
                // under any other primary the secondary answers it. For None over a photon map
                // both are the same object.
                const bool gatherPrimary = c.primary == T::FinalGather;
                EXPECT_EQ(gi.rayTypeIntegrators[RAY_FINAL_GATHER],
                    gatherPrimary ? gi.primaryIntegrator : gi.secondaryIntegrator);
            }
            if (c.primary == T::PathTracer) {
                EXPECT_NE(dynamic_cast<PathTracerCache::SamplingOptions*>(gi.primaryOptions), nullptr);
                EXPECT_NE(dynamic_cast<PathTracerCache::SamplingOptions*>(gi.secondaryOptions), nullptr);
            }
            if (c.primary == T::MonteCarlo) {
                auto* paths = dynamic_cast<MonteCarloLi*>(gi.primaryIntegrator);
                ASSERT_NE(paths, nullptr);
                // A path that stops early needs someone to answer for the rest, so Monte Carlo
                // must hold the very integrator the manager lists as secondary.
                EXPECT_EQ(paths->secondary, gi.secondaryIntegrator);
            }
        }
        // Every hooked integrator is prepared once and deleted once, a
        // shared one included.
        EXPECT_EQ(hookLog.prepared, hookLog.made);
        EXPECT_EQ(hookLog.deleted, hookLog.made);
    }
}

TEST(GIManagerCreation, DefaultsWithoutAPathTracerBuildAnIrradianceCacheOverDirectLight)
{
    Settings settings;
    settings.enableGI.value = true;
    Scene scene;
    GatherEventHandler handler;
    // Capturing has to start before the manager is built, as the missing path tracer is reported
    // during construction.
    scenetest::LogCapture log;
    GIManagerImpl gi(&scene, settings, &handler, false);
    EXPECT_EQ(log.count("[ERROR]    Light integrator PathTracer is not available\n"), 1);

    auto* cache = dynamic_cast<IrradianceCacheLi*>(gi.primaryIntegrator);
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(dynamic_cast<DirectLightLi*>(gi.secondaryIntegrator), nullptr);
    EXPECT_EQ(cache->secondary, gi.secondaryIntegrator);
    const auto* options = dynamic_cast<const FinalGatherSamplingOptions*>(gi.primaryOptions);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->rays, settings.fgRays.value);
    EXPECT_EQ(options->estimatePoints, int32_t(settings.fgEstimatePoints.value));

    // Its frame prepass reaches the render through the frame command hook;
    // without the hook there is none.
    EXPECT_EQ(gi.getNumFramePrepasses(), 1u);
    PassThreadData pass(nullptr, nullptr, nullptr, gi.renderLightSet, &gi, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(gi.createFramePrepass(0, &pass, nullptr, nullptr), nullptr);
    renderFrameCommandHook = [](PassThreadData*, TileRenderer*, GatherEventHandler*, SampleGenerator*,
                                 const std::string&, const std::string& name) -> FrameCommand* {
        return new gitest::MarkerFrameCommand(name);
    };
    // The caller owns the returned command, so a unique_ptr takes it.
    std::unique_ptr<FrameCommand> prepass(gi.createFramePrepass(0, &pass, nullptr, nullptr));
    // Cleared before the next assertion, which may leave the test early and would otherwise keep
    // the hook set for the tests after it.
    renderFrameCommandHook = nullptr;
    ASSERT_NE(prepass, nullptr);
    EXPECT_EQ(prepass->getName(), "Irradiance Cache Prepass (Frame)");
}

TEST(GIManagerCreation, LogsItsOwnIntegratorsOnce)
{
    Settings settings;
    settings.enableGI.value = true;
    // None avoids the path tracer that is the default here and is not available without a hook.
    settings.secondaryIntegrator.setValue(LightIntegratorType::None);
    // Comes back in the log as the Max Ray Length line of the cache.
    settings.fgMaxRayLength.value = 100.0f;
    Scene scene;
    GatherEventHandler handler;
    GIManagerImpl gi(&scene, settings, &handler, false);
    // Starts only after construction, so that the text holds what logIntegrators writes and
    // nothing from the set-up.
    scenetest::LogCapture log;
    EXPECT_TRUE(gi.logIntegrators());
    // The second call succeeds too but adds nothing; a repeat would show up as doubled lines in
    // the exact text below.
    EXPECT_TRUE(gi.logIntegrators());
    // The final gather over nothing holds the first bounce alone, and says
    // so once with the rest.
    EXPECT_EQ(log.text(),
        "[WARNING]  GI: with secondaryIntegrator None the final gather holds only the first bounce of the light\n"
        "[INFO]     Using IrradianceCache for primary GI light integration\n"
        "[INFO]     IrradianceCache Max Ray Length : 100\n"
        "[INFO]     Using DirectLight for secondary GI light integration\n");
}

// Every wanted integrator whose hook is null is named in one error, and a DirectLightLi takes its
// place, so that callers find a working integrator rather than null.
TEST(GIManagerCreation, UnsetHooksAreReportedOnceEachAndStandInAsDirectLight)
{
    using T = LightIntegratorType;
    struct Case {
        T::Value primary, secondary;
        bool caustics;
        const char* logged;
    };
    // Path tracer over path tracer still gives one error, because the two roles share one
    // integrator. In the last row both types are None, which turns GI off, yet the caustics map is
    // asked for all the same.
    const Case cases[] = {
        {T::PathTracer, T::PathTracer, false, "[ERROR]    Light integrator PathTracer is not available\n"},
        {T::MonteCarlo, T::GlobalPhotonMap, false, "[ERROR]    Light integrator GlobalPhotonMap is not available\n"},
        {T::None, T::DynamicPhotonMap, false, "[ERROR]    Light integrator DynamicPhotonMap is not available\n"},
        {T::None, T::None, true, "[ERROR]    Light integrator CausticsPhotonMap is not available\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        Settings settings;
        settings.enableGI.value = true;
        settings.enableCaustics.value = c.caustics;
        settings.primaryIntegrator.setValue(c.primary);
        settings.secondaryIntegrator.setValue(c.secondary);
        Scene scene;
        GatherEventHandler handler;
        scenetest::LogCapture log;
        GIManagerImpl gi(&scene, settings, &handler, false);
        // The first count takes in errors of every kind, the second only the expected one. Both
        // being 1 means that no other error was logged.
        EXPECT_EQ(log.count("[ERROR]"), 1);
        EXPECT_EQ(log.count(c.logged), 1);
        LightIntegrator* standIn = c.caustics ? gi.causticsIntegrator : gi.secondaryIntegrator;
        EXPECT_NE(dynamic_cast<DirectLightLi*>(standIn), nullptr);
    }
}

TEST(GIManagerCreation, PhotonMapFilesAreLoadedOnlyForReuse)
{
    IntegratorHooks hooks;
    Settings settings;
    settings.enableGI.value = true;
    settings.enableCaustics.value = true;
    settings.primaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap);
    settings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    settings.globalPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
    settings.globalPhotonMapFile.value = "global.map";
    // ReuseAndAppend is not plain reuse, so dynamic.map must be absent from the loads.
    settings.dynamicPhotonMapUseFile.setValue(UseMapFileMode::ReuseAndAppend);
    settings.dynamicPhotonMapFile.value = "dynamic.map";
    settings.causticsPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
    settings.causticsPhotonMapFile.value = "caustics.map";
    Scene scene;
    GatherEventHandler handler;
    GIManagerImpl gi(&scene, settings, &handler, false);
    // Global comes before caustics, and each file is loaded once. HookedIntegrator::load answers
    // false, which must not make the manager try again.
    EXPECT_EQ(hookLog.loaded, "global.map;caustics.map;");
}

// One shape has overrides, one has none and one has a record of the wrong type. The test checks
// that the three override tables hold the first alone, and that queries then pick options by the
// shape being shaded.
TEST(GIManagerCreation, ShapeOverridesAnswerTheirShapesOnly)
{
    IntegratorHooks hooks;
    Settings settings;
    settings.enableGI.value = true;
    settings.enableCaustics.value = true;
    settings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    settings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
    Scene scene;
    Shape* plain = new Shape("plain", nullptr);
    Shape* special = new Shape("special", nullptr);
    Shape* box = new Shape("box", nullptr);
    auto* record = new ZRCComplexTypeInstantiator<ShapeGIOverridesBase>();
    // Each group has a switch and its own values; the values count only with the switch on.
    record->pathTracerOverride.value = true;
    record->ptFilterSize.value = 7.0f;
    record->monteCarloOverride.value = true;
    record->mcRays.value = 9;
    record->causticsOverride.value = true;
    record->causticsPhotonMapAccuracy.value = 0.5f;
    record->causticsPhotonMapRadius.value = 2.0f;
    // Switched-off groups give nothing.
    record->finalGatherOverride.value = true;
    // The final-gather group belongs to an integrator that is not in use here, so this 3 must turn
    // up nowhere: the primary is Monte Carlo and takes the 9 from its own group.
    record->fgRays.value = 3;
    special->setMetaData("ShapeGIOverrides", record);
    // A record of another type under the same key, which must give an error and no overrides.
    box->setMetaData("ShapeGIOverrides", new ZRCComplexTypeInstantiator<AOSettingsBase>());
    scene.addShape(plain);
    scene.addShape(special);
    scene.addShape(box);
    GatherEventHandler handler;
    scenetest::LogCapture log;
    GIManagerImpl gi(&scene, settings, &handler, false);
    // The wrong record is met by the primary, secondary and caustics passes.
    EXPECT_EQ(log.count("[ERROR]    ShapeGIOverrides meta data in shape box has incorrect type\n"), 3);

    // A size of 1, together with the lookup of special below, proves that neither plain nor box
    // was given an entry.
    ASSERT_EQ(gi.primaryOverrides.size(), 1u);
    const auto* paths = dynamic_cast<const BruteForceSamplingOptions*>(gi.primaryOverrides.at(special));
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->rays, 9u);
    ASSERT_EQ(gi.secondaryOverrides.size(), 1u);
    const auto* tracer = dynamic_cast<const PathTracerCache::SamplingOptions*>(gi.secondaryOverrides.at(special));
    ASSERT_NE(tracer, nullptr);
    EXPECT_EQ(tracer->filterSize, 7.0f);
    ASSERT_EQ(gi.causticsOverrides.size(), 1u);
    // Overrides go through the same derivation as the settings: accuracy 0.5 gives 50 photons, and
    // the radius is taken over as it is.
    EXPECT_EQ(gi.causticsOverrides.at(special)->photons, 50);
    EXPECT_EQ(gi.causticsOverrides.at(special)->radius, 2.0f);

    // Final-gather rays under a Monte Carlo primary go to the secondary,
    // with the shape's own options where it has them.
    auto* secondary = static_cast<HookedIntegrator*>(gi.secondaryIntegrator);
    ShadingPoint onSpecial(&gi, RAY_FINAL_GATHER);
    onSpecial.instance.shape = special;
    ShadingPoint onPlain(&gi, RAY_FINAL_GATHER);
    onPlain.instance.shape = plain;
    Color out;
    gi.getIrradiance(*onSpecial.context, out);
    // Compares addresses: the options passed must be the very object in the table, not an equal
    // copy.
    EXPECT_EQ(secondary->lastOptions, gi.secondaryOverrides.at(special));
    gi.getIrradiance(*onPlain.context, out);
    EXPECT_EQ(secondary->lastOptions, gi.secondaryOptions);
}

TEST(GIManagerCreation, CausticsWithGIOffAddToIrradianceOnly)
{
    IntegratorHooks hooks;
    Settings settings;
    settings.enableCaustics.value = true;
    Scene scene;
    GatherEventHandler handler;
    GIManagerImpl gi(&scene, settings, &handler, false);
    ShadingPoint point(&gi, RAY_PRIMARY);
    Color irradiance, diffuse;
    // With GI off the direct-light integrator adds nothing here, so the 0.25 is the hooked
    // caustics map's answer alone.
    gi.getIrradiance(*point.context, irradiance);
    EXPECT_EQ(irradiance.r, 0.25f);
    EXPECT_EQ(irradiance.g, 0.25f);
    EXPECT_EQ(irradiance.b, 0.25f);
    gi.getDiffuseRadiance(*point.context, diffuse);
    float r, g, b;
    shadeDirect(*point.context, r, g, b);
    // Exact equality with plain direct shading shows that no caustics were added, as they would
    // raise the result.
    EXPECT_EQ(diffuse.r, r);
    EXPECT_EQ(diffuse.g, g);
    EXPECT_EQ(diffuse.b, b);
    // Without a positive value the equalities above would also pass for two black results.
    EXPECT_GT(r, 0.0f);
}

TEST(GIManagerCreation, GILightJoinsThePrepassLightsAndTheRenderLightsUnlessTheSceneSaysNo)
{
    // The flag decides about the render lights only; the prepass set gets the GI light in both
    // runs.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        Scene scene;
        scene.flag = flag;
        Settings settings;
        GIManagerImpl gi(&scene, settings, nullptr, false);
        ASSERT_NE(gi.giLight, nullptr);
        ASSERT_NE(gi.prepassLightSet, nullptr);
        ASSERT_NE(gi.renderLightSet, nullptr);
        // The prepass needs a set of its own, for adding the GI light to the scene's set would
        // alter the scene.
        EXPECT_NE(gi.prepassLightSet, scene.getLightSet());
        ASSERT_EQ(gi.prepassLightSet->lights.size(), 1u);
        EXPECT_EQ(gi.prepassLightSet->lights[0], gi.giLight);
        EXPECT_EQ(gi.renderLightSet->lights.size(), flag ? 0u : 1u);
        EXPECT_EQ(gi.giLight->name, "ZR_GILight");
        // The scene's own set never sees the GI light.
        EXPECT_TRUE(scene.getLightSet()->lights.empty());
    }
}

TEST(GIManagerSettings, CorrectionsTable)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers. set changes the source
        // before the manager is built, and check sees the settings the manager works with.
        void (*set)(GISettingsBase&);
        void (*check)(const GISettingsBase&);
    };
    const Case cases[] = {
        {"AO influence above 1", [](GISettingsBase& s) { s.fgAOInfluence.value = 1.5f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOInfluence.value, 1.0f); }},
        {"AO influence below 0", [](GISettingsBase& s) { s.fgAOInfluence.value = -0.2f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOInfluence.value, 0.0f); }},
        {"falloff exponent 0", [](GISettingsBase& s) { s.fgFalloffExponent.value = 0.0f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgFalloffExponent.value, 1e-5f); }},
        {"global accuracy 0.999",
            [](GISettingsBase& s) {
                // 0.999 x 300 = 299.7, cut to 299 rather than rounded. The preset 12345 shows that
                // the count follows the accuracy and not the value given.
                s.globalPhotonMapAccuracy.value = 0.999f;
                s.globalPhotonMapPhotons.value = 12345;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapPhotons.value, 299); }},
        {"global accuracy 1", [](GISettingsBase& s) { s.globalPhotonMapPhotons.value = 7; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapPhotons.value, 300); }},
        {"caustics and dynamic counts",
            [](GISettingsBase& s) {
                s.causticsPhotonMapAccuracy.value = 0.5f;
                s.dynamicPhotonMapAccuracy.value = 2.0f;
            },
            [](const GISettingsBase& s) {
                // Caustics count 100 photons per unit of accuracy, 0.5 x 100 = 50; the dynamic map
                // counts 300, 2 x 300 = 600, so an accuracy above 1 is not clamped.
                EXPECT_EQ(s.causticsPhotonMapPhotons.value, 50);
                EXPECT_EQ(s.dynamicPhotonMapPhotons.value, 600);
            }},
        {"light leak raises depth 2 to 3",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                // Light leak reduction needs a depth of at least 3, so 2 is raised while the 5 of
                // the next case stays.
                s.fgDepth.value = 2;
            },
            [](const GISettingsBase& s) {
                EXPECT_TRUE(s.fgLightLeakReduction.value);
                EXPECT_EQ(s.fgDepth.value, 3u);
            }},
        {"light leak keeps depth 5",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.fgDepth.value = 5;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgDepth.value, 5u); }},
        {"light leak off under a Monte Carlo secondary",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                // The reduction is dropped under this secondary, and the depth must then stay at
                // 2: the raise to 3 belongs to the reduction alone.
                s.fgDepth.value = 2;
                s.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
            },
            [](const GISettingsBase& s) {
                EXPECT_FALSE(s.fgLightLeakReduction.value);
                EXPECT_EQ(s.fgDepth.value, 2u);
            }},
        {"light leak off under a path tracer primary",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
            },
            [](const GISettingsBase& s) { EXPECT_FALSE(s.fgLightLeakReduction.value); }},
        {"None and None switch GI off",
            [](GISettingsBase& s) {
                // Switched on first, so that the false seen afterwards is the manager's doing.
                s.enableGI.value = true;
                s.primaryIntegrator.setValue(LightIntegratorType::None);
                s.secondaryIntegrator.setValue(LightIntegratorType::None);
            },
            [](const GISettingsBase& s) { EXPECT_FALSE(s.enableGI.value); }},
        {"final gather is never secondary",
            [](GISettingsBase& s) { s.secondaryIntegrator.setValue(LightIntegratorType::FinalGather); },
            [](const GISettingsBase& s) {
                EXPECT_EQ(s.secondaryIntegrator.getValue(), uint32_t(LightIntegratorType::None));
            }},
        // A photon map never stands in for the direct light: cached direct
        // light or not, the global map keeps photons from their first
        // bounce on.
        {"min depth 1 for a secondary global map caching direct light",
            [](GISettingsBase& s) {
                s.globalPhotonMapCacheDirectLight.value = true;
                s.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                s.globalPhotonMapMinDepth.value = 4;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"min depth 1 otherwise", [](GISettingsBase& s) { s.globalPhotonMapMinDepth.value = 4; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"min depth kept when overridden",
            [](GISettingsBase& s) {
                // The override flag keeps a hand-set depth of 4; without it the case above falls
                // back to 1.
                s.globalPhotonMapOverrideMinDepth.value = true;
                s.globalPhotonMapMinDepth.value = 4;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 4); }},
        // Wherever the global map is read it is read as bounced light, the
        // direct light added apart: a hand-set depth of 0 is raised to 1.
        {"min depth 0 raised to 1 under final gather",
            [](GISettingsBase& s) {
                s.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                s.globalPhotonMapOverrideMinDepth.value = true;
                s.globalPhotonMapMinDepth.value = 0;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"min depth 0 raised to 1 for the map as primary",
            [](GISettingsBase& s) {
                s.primaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                s.globalPhotonMapOverrideMinDepth.value = true;
                s.globalPhotonMapMinDepth.value = 0;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"min depth 0 raised to 1 for MonteCarlo's map",
            [](GISettingsBase& s) {
                s.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                s.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                s.globalPhotonMapOverrideMinDepth.value = true;
                s.globalPhotonMapMinDepth.value = 0;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"dynamic min depth raised to 1 for MonteCarlo's map",
            [](GISettingsBase& s) {
                s.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                s.secondaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap);
                // The dynamic map's floor of 1 depends on the primary: it applies under
                // MonteCarlo, while the final gather in the next case keeps 0.
                s.dynamicPhotonMapMinDepth.value = 0;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.dynamicPhotonMapMinDepth.value, 1); }},
        {"dynamic min depth kept under final gather",
            [](GISettingsBase& s) {
                s.secondaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap);
                s.dynamicPhotonMapMinDepth.value = 0;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.dynamicPhotonMapMinDepth.value, 0); }},
        {"no GI instance: AO distance infinite",
            [](GISettingsBase& s) {
                // A ray length of 0 stands for no limit, so the distance derived from it is
                // infinity, while the length itself stays 0.
                s.fgMaxRayLength.value = 0.0f;
                s.fgAOMaxDistance.value = 0.0f;
            },
            [](const GISettingsBase& s) {
                EXPECT_EQ(s.fgAOMaxDistance.value, std::numeric_limits<float>::infinity());
                EXPECT_EQ(s.fgMaxRayLength.value, 0.0f);
            }},
        {"AO distance from the max ray length",
            [](GISettingsBase& s) {
                s.fgMaxRayLength.value = 7.0f;
                // A distance of 0 or below counts as not set and takes the ray length, 7 here.
                s.fgAOMaxDistance.value = -1.0f;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOMaxDistance.value, 7.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings source;
        // Every case starts from a final gather over a path tracer and changes only what it names.
        // Cases that name no type, such as those where light leak reduction stays on, rely on this
        // pair.
        source.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
        source.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
        c.set(source);
        Scene scene;
        GIManagerImpl gi(&scene, source, nullptr, false);
        c.check(gi.settings);
    }
}

TEST(GIManagerSettings, TypeFlagsHoldExactlyTheConfiguredTypes)
{
    Settings source;
    source.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    source.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    // Neither a scene nor a handler is given: the type flags come from the settings alone.
    GIManagerImpl gi(nullptr, source, nullptr, false);
    for (uint32_t t = 0; t < GIManagerImpl::INTEGRATOR_TYPE_COUNT; ++t) {
        const auto type = LightIntegratorType::Value(t);
        // Checks all types, so a flag set for a second type fails as much as a missing one.
        EXPECT_EQ(gi.isPrimaryType(type), t == LightIntegratorType::MonteCarlo) << t;
        EXPECT_EQ(gi.isSecondaryType(type), t == LightIntegratorType::GlobalPhotonMap) << t;
    }
}

TEST(GIManagerOverrides, RecordOfTheRightTypeOnlyWithAnErrorOtherwise)
{
    Shape plain("plain", nullptr);
    Shape good("good", nullptr);
    Shape box("box", nullptr);
    auto* record = new ZRCComplexTypeInstantiator<ShapeGIOverridesBase>();
    good.setMetaData("ShapeGIOverrides", record);
    box.setMetaData("ShapeGIOverrides", new ZRCComplexTypeInstantiator<AOSettingsBase>());

    scenetest::LogCapture log;
    // A shape without a record is ordinary: null and no message. Only box, with the wrong type,
    // may log, which the comparison of the whole text confirms.
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&plain), nullptr);
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&good), record);
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&box), nullptr);
    const std::string& text = log.text();
    EXPECT_EQ(text, "[ERROR]    ShapeGIOverrides meta data in shape box has incorrect type\n");
}

TEST(GIManagerLog, LogLinesLogsOnlyNewlineEndedLines)
{
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"a\nb", "[INFO]     a\n"},
        {"a\nb\n", "[INFO]     a\n[INFO]     b\n"},
        {"", ""},
        {"\n", "[INFO]     \n"},
        {"no newline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scenetest::LogCapture log;
        // For a, newline, b only a is logged, as b has no newline after it; a lone newline gives
        // one empty line.
        logLines(LOG_INFO, 6, c.text);
        EXPECT_EQ(log.text(), c.logged);
    }
}

} // namespace
