// The ambient-occlusion pass, the AO prepasses the GI manager hands out
// while an adaptive occlusion integrator lives, and the old irradiance
// cache's prepasses.
#include "gi/aopass.h"
#include "gi/aoprepass.h"
#include "gi/creationhooks.h"
#include "gi/gimanagerimpl.h"
#include "gi/irradiancecacheliold.h"
#include "gi/occlusionli.h"
#include "gi/vertexbakegatheroperator.h"
#include "gitest.h"
#include "scene/boundingbox.h"
#include "scene/scene.h"
#include "schema/aosettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;
using gitest::ShadingPoint;

using AOSettings = ZRCComplexTypeInstantiator<AOSettingsBase>;

// Answers one occlusion and bent normal everywhere.
class FixedOcclusion : public OcclusionLi {
public:
    // The arguments to the base class do not affect the answers, since computeOcclusion returns
    // just the two stored values.
    FixedOcclusion(float value_, const Vec3<float>& bent_)
        : OcclusionLi(1, 1, 90.0f, 1.0f, 1.0f, 1.0f, false, false, false, false, 0), value(value_), bent(bent_)
    {
    }
    void computeOcclusion(ShaderContext&, float& visibility, Vec3<float>& bentNormal) override
    {
        visibility = value;
        bentNormal = bent;
    }
    float value;
    Vec3<float> bent;
};

TEST(AOPass, OcclusionOnPrimaryRaysOnly)
{
    struct Case {
        const char* name;
        uint8_t rayType;
        bool bentNormals;
        float value;
        Vec3<float> bent;
        Color expected;
    };
    // Rays other than primary ones give zero in all channels, alpha included. Without bent normals
    // the visibility goes to r, g and b, with alpha 1. With them each axis is mapped by n * 0.5 +
    // 0.5 and the visibility becomes alpha: (-1, 0, 0) at 0.5 gives (0, 0.5, 0.5, 0.5).
    const Case cases[] = {
        {"reflection ray", RAY_REFLECTION, false, 0.25f, {0, 0, 1}, Color(0, 0, 0, 0)},
        {"refraction ray, bent normals", RAY_REFRACTION, true, 1.0f, {0, 0, 1}, Color(0, 0, 0, 0)},
        {"final-gather ray", RAY_FINAL_GATHER, false, 0.5f, {0, 0, 1}, Color(0, 0, 0, 0)},
        {"grey", RAY_PRIMARY, false, 0.25f, {0, 0, 1}, Color(0.25f, 0.25f, 0.25f, 1.0f)},
        {"bent normal up", RAY_PRIMARY, true, 1.0f, {0, 0, 1}, Color(0.5f, 0.5f, 1.0f, 1.0f)},
        {"bent normal sideways", RAY_PRIMARY, true, 0.5f, {-1, 0, 0}, Color(0.0f, 0.5f, 0.5f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AOSettings settings;
        // An adaptive integrator registers with the gather handler, and this pass is given none.
        settings.aoAdaptive.value = false;
        settings.aoBendNormals.value = c.bentNormals;
        const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
        AOPass pass(&box, settings, nullptr);
        EXPECT_EQ(pass.name, "tpAO");
        EXPECT_TRUE(pass.evaluatesSamples);
        // The integrator built by the pass is deleted by hand, because overwriting the pointer
        // would leak it.
        delete pass.integrator;
        pass.integrator = new FixedOcclusion(c.value, c.bent);
        ShadingPoint point(nullptr, c.rayType);
        // Starting from 9 shows that the zeros for secondary rays are really written and not just
        // left in place.
        Color out(9, 9, 9, 9);
        pass.evaluate(*point.context, nullptr, out);
        shadingtest::expectColor(out, c.expected.r, c.expected.g, c.expected.b, c.expected.a, 0.0f);
    }
}

TEST(AOPass, AdaptiveIntegratorRegistersForEveryRequestUntilTheEnd)
{
    for (bool adaptive : {false, true}) {
        for (bool modeBefore : {false, true}) {
            SCOPED_TRACE(testing::Message() << "adaptive " << adaptive << ", mode before " << modeBefore);
            AOSettings settings;
            settings.aoAdaptive.value = adaptive;
            // A distance of 0 makes the pass take the diagonal of the box instead, here sqrt(3 * 3
            // + 4 * 4) = 5.
            settings.aoMaxDistance.value = 0.0f;
            GatherEventHandler handler;
            handler.setGlobalGatherMode(modeBefore);
            const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(3, 4, 0));
            {
                // The pass lives in its own block so that the checks after it see what its
                // destruction has undone.
                AOPass pass(&box, settings, &handler);
                EXPECT_EQ(dynamic_cast<AdaptiveOcclusionLi*>(pass.integrator) != nullptr, adaptive);
                EXPECT_EQ(pass.integrator->maxDistance, 5.0f);
                EXPECT_EQ(handler.hasGatherCallbacks(), adaptive);
                // The adaptive integrator turns the global gather mode on, while the plain one
                // leaves the mode as it found it.
                EXPECT_EQ(handler.getGlobalGatherMode(), adaptive || modeBefore);
                EXPECT_EQ(isAOPrepassEnabled(), adaptive);
            }
            EXPECT_FALSE(handler.hasGatherCallbacks());
            EXPECT_FALSE(isAOPrepassEnabled());
        }
    }
}

// The commands the hooks made, with the renderer or operator and the title
// they got.
struct MadeCommand {
    TileRenderer* renderer = nullptr;
    VertexBakeOperator* bakeOperator = nullptr;
    GatherEventHandler* handler = nullptr;
    std::string title;
};
// The hook lambdas capture nothing, so they report through this namespace-level object. Each hook
// call overwrites it, and the fixture resets it for every test.
MadeCommand made;

// Installs hooks that note their arguments and return simple commands, so prepasses can be
// requested without rendering or baking. The hooks, the shared prepass objects and the AO flag
// outlive a single test, so the destructor has to reset them all.
class FramePrepasses : public ::testing::Test {
protected:
    FramePrepasses()
    {
        made = MadeCommand();
        renderFrameCommandHook = [](PassThreadData*, TileRenderer* renderer, GatherEventHandler* handler,
                                     SampleGenerator*, const std::string& title,
                                     const std::string& name) -> FrameCommand* {
            made.renderer = renderer;
            made.handler = handler;
            made.title = title;
            // The command carries the prepass name, which the tests read back with getName(). They
            // also take ownership of it.
            return new gitest::MarkerFrameCommand(name);
        };
        pointCloudBakeCommandHook = [](BakeWorkQueue*, PointCloudBakeSettingsBase*, VertexBakeOperator* bakeOperator,
                                        PassThreadData*, IntersectionExtraDataRegistry*, const std::string& title,
                                        const std::string& name) -> CommandInterface* {
            made.bakeOperator = bakeOperator;
            // The handler is not a parameter of this hook and has to be taken from the operator.
            // static_cast checks nothing, so the code calling the hook must pass a
            // VertexBakeGatherOperator.
            made.handler = static_cast<VertexBakeGatherOperator*>(bakeOperator)->handler;
            made.title = title;
            return new CommandInterface(name, 16, false);
        };
    }
    ~FramePrepasses() override
    {
        renderFrameCommandHook = nullptr;
        pointCloudBakeCommandHook = nullptr;
        // Without this release the next test would be given the pre-renderer or bake operator made
        // in this one, whose handler was a local of the finished test body.
        releaseAOPrepassObjects();
        setAOPrepassEnabled(false);
    }

    PassThreadData pass{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true};
};

TEST_F(FramePrepasses, AOOnlyWhileTheFlagIsSetThroughOneSharedPreRenderer)
{
    GatherEventHandler first, second;
    // With the flag clear the request ends before the hook is called, which is why no renderer is
    // noted.
    EXPECT_EQ(createAOFramePrepass(&pass, nullptr, &first, nullptr, nullptr), nullptr);
    EXPECT_EQ(made.renderer, nullptr);

    // The flag is set by hand here; in the tests below a living adaptive AOPass sets it.
    setAOPrepassEnabled(true);
    std::unique_ptr<FrameCommand> a(createAOFramePrepass(&pass, nullptr, &first, nullptr, nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getName(), "Ambient Occlusion Prepass (Frame)");
    EXPECT_EQ(made.title, "Precalculating Ambient Occlusion");
    TileRenderer* shared = made.renderer;
    ASSERT_NE(shared, nullptr);

    // A later prepass with another handler still runs through the first
    // pre-renderer.
    std::unique_ptr<FrameCommand> b(createAOFramePrepass(&pass, nullptr, &second, nullptr, nullptr));
    ASSERT_NE(b, nullptr);
    // The renderer is made once and kept, but the handler is passed to the hook anew with each
    // request.
    EXPECT_EQ(made.renderer, shared);
    EXPECT_EQ(made.handler, &second);

    // Without the command hook there is no prepass.
    renderFrameCommandHook = nullptr;
    // The flag is still set, so the null result is due to the missing hook alone.
    EXPECT_EQ(createAOFramePrepass(&pass, nullptr, &first, nullptr, nullptr), nullptr);
}

TEST_F(FramePrepasses, ManagerHandsTheAOPrepassOutAfterTheIntegratorsWhileAnAOPassLives)
{
    Scene scene;
    GatherEventHandler handler;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    gi.enableGI.value = true;
    gi.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    gi.secondaryIntegrator.setValue(LightIntegratorType::None);
    GIManagerImpl manager(&scene, gi, &handler, false);
    pass.giManager = &manager;
    // With final gather as primary integrator and no secondary one, the irradiance cache's prepass
    // is the only one so far.
    ASSERT_EQ(manager.getNumFramePrepasses(), 1u);

    AOSettings settings;
    settings.aoAdaptive.value = true;
    const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    // The pass is held by pointer so that it can be ended midway. It must go before the handler,
    // with which its integrator is registered.
    std::unique_ptr<AOPass> ao(new AOPass(&box, settings, &handler));
    ASSERT_EQ(manager.getNumFramePrepasses(), 2u);
    // The integrators' prepasses take the first indices and the AO prepass the one after them, so
    // here 0 is the irradiance cache and 1 the occlusion.
    std::unique_ptr<FrameCommand> cache(manager.createFramePrepass(0, &pass, nullptr, nullptr));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getName(), "Irradiance Cache Prepass (Frame)");
    std::unique_ptr<FrameCommand> occlusion(manager.createFramePrepass(1, &pass, nullptr, nullptr));
    ASSERT_NE(occlusion, nullptr);
    EXPECT_EQ(occlusion->getName(), "Ambient Occlusion Prepass (Frame)");
    // The AO prepass has no finalizing step, so its index gives null here.
    EXPECT_EQ(manager.createFrameFinalize(1, &pass), nullptr);

    // Ending the pass clears the AO flag. The manager is not told, yet its count drops, because it
    // looks at the flag when asked.
    ao.reset();
    EXPECT_EQ(manager.getNumFramePrepasses(), 1u);
}

TEST_F(FramePrepasses, OldIrradianceCacheKeepsItsFirstPreRenderer)
{
    Scene scene;
    GatherEventHandler handler, other;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    gi.enableGI.value = true;
    gi.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    gi.secondaryIntegrator.setValue(LightIntegratorType::None);
    gi.fgUseLegacy.value = true;
    GIManagerImpl manager(&scene, gi, &handler, false);
    pass.giManager = &manager;
    // The legacy switch must select the old cache class, or the rest of the test would exercise
    // the wrong integrator.
    ASSERT_NE(dynamic_cast<IrradianceCacheLiOld*>(manager.primaryIntegrator), nullptr);
    ASSERT_EQ(manager.getNumFramePrepasses(), 1u);
    std::unique_ptr<FrameCommand> first(manager.createFramePrepass(0, &pass, nullptr, nullptr));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Irradiance Cache Prepass (Frame)");
    EXPECT_EQ(made.title, "Precalculating Irradiance Cache");
    EXPECT_EQ(made.handler, &handler);
    TileRenderer* shared = made.renderer;
    // The integrator is asked directly because the manager would pass on its own handler. Even
    // with a different handler, no new pre-renderer may be made.
    std::unique_ptr<FrameCommand> second(
        manager.primaryIntegrator->createFramePrepass(&pass, &scene, &other, nullptr, nullptr));
    EXPECT_EQ(made.renderer, shared);

    // Not the primary final gather: no prepass.
    IrradianceCacheLiOld idle(&handler, nullptr, false, false);
    ZRCComplexTypeInstantiator<GISettingsBase> off;
    off.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    GIManagerImpl plain(&scene, off, nullptr, false);
    // The cache learns the chosen primary integrator from the manager given to prepare. With Monte
    // Carlo there it returns null, although the hook is still installed.
    idle.prepare(&scene, &plain);
    EXPECT_EQ(idle.createFramePrepass(&pass, &scene, &handler, nullptr, nullptr), nullptr);
}

TEST_F(FramePrepasses, PointCloudPrepassesShareTheirOwnersOperator)
{
    Scene scene;
    GatherEventHandler handler, other;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    gi.enableGI.value = true;
    gi.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    gi.secondaryIntegrator.setValue(LightIntegratorType::None);
    gi.fgUseLegacy.value = true;
    GIManagerImpl manager(&scene, gi, &handler, false);
    EXPECT_EQ(manager.getNumPointCloudPrepasses(), 1u);
    // No adaptive AO pass exists yet, so the flag is clear and a direct request gives null.
    EXPECT_EQ(createAOPointCloudPrepass(&pass, &scene, &handler, nullptr, nullptr, nullptr, nullptr), nullptr);

    AOSettings settings;
    settings.aoAdaptive.value = true;
    const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    // Declared after the handler, the pass is destroyed before it and can still remove its
    // callbacks.
    AOPass ao(&box, settings, &handler);
    ASSERT_EQ(manager.getNumPointCloudPrepasses(), 2u);
    std::unique_ptr<CommandInterface> cache(manager.createPointCloudPrepass(0, &pass, nullptr, nullptr, nullptr,
        nullptr));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getName(), "Irradiance Cache Prepass (Point Cloud)");
    EXPECT_EQ(made.title, "Precalculating Irradiance Cache");
    // The pointer is saved now, as the next request overwrites made.
    VertexBakeOperator* cacheOperator = made.bakeOperator;

    std::unique_ptr<CommandInterface> occlusion(manager.createPointCloudPrepass(1, &pass, nullptr, nullptr,
        nullptr, nullptr));
    ASSERT_NE(occlusion, nullptr);
    EXPECT_EQ(occlusion->getName(), "Ambient Occlusion Prepass (Point Cloud)");
    EXPECT_EQ(made.title, "Precalculating Ambient Occlusion");
    VertexBakeOperator* aoOperator = made.bakeOperator;
    // The irradiance cache and the occlusion prepass each keep an operator of their own.
    EXPECT_NE(aoOperator, cacheOperator);
    EXPECT_EQ(made.handler, &handler);

    // Later prepasses keep the first operator and its handler.
    std::unique_ptr<CommandInterface> again(
        createAOPointCloudPrepass(&pass, &scene, &other, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(made.bakeOperator, aoOperator);
    // This differs from the frame prepass, where the hook sees the new handler. Here the handler
    // is stored in the operator, which was built for the first request and is used again
    // unchanged.
    EXPECT_EQ(made.handler, &handler);
    std::unique_ptr<CommandInterface> cacheAgain(
        manager.primaryIntegrator->createPointCloudPrepass(&pass, &scene, &other, nullptr, nullptr, nullptr, nullptr));
    // The old irradiance cache follows the same rule and hands out the operator from its first
    // request, even though another handler is given.
    EXPECT_EQ(made.bakeOperator, cacheOperator);

    // Without the hook there is none.
    pointCloudBakeCommandHook = nullptr;
    // The AO pass is still alive and index 1 still valid, so only the missing hook can account for
    // the null.
    EXPECT_EQ(manager.createPointCloudPrepass(1, &pass, nullptr, nullptr, nullptr, nullptr), nullptr);
}

} // namespace
