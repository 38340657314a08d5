// The photon maps as the GI manager makes them through the library's hook:
// created, prepared, emitted, saved, and reused from their file.
#include "photontest.h"
#include "scenetest.h"
#include "testsupport.h"

#include "photon/photonemitters.h"
#include "photon/photonhooks.h"
#include "photon/photongrid.h"
#include "photon/photonkdtree.h"
#include "platform/renderio.h"
#include "schema/framesettings.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace {

using namespace photontest;
using namespace zr;

// Never reports an abort, so an emission command that polls it has no reason to stop early;
// progress calls go nowhere.
class NoIO : public RenderIOInterface {
public:
    bool isAborted() override { return false; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}
};

// One lit floor whose global photon map is built again and again. The scene, shader, emitter and
// frame settings are members because the scene keeps raw pointers to them between calls of
// buildAndEmit().
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook is a global, so it must be set before the scene is built and cleared again in
        // TearDown(), or it would leak into the next test.
        photonMapHook = createPhotonMapFor;
        material = scene.material("floor", giscenes::grey(0.5f));
        material->photonShader = &shader;
        // Its diagonal, where rays may slip between the triangles, passes
        // away from the lit centre.
        scene.addQuad("floor", Vec3<float>(-10, -5, -1), Vec3<float>(20, 0, 0), Vec3<float>(0, 20, 0), material);
        scene.setSky(Color::BLACK);
        const float power[3] = {1, 1, 1};
        emitter.reset(new AreaPhotonEmitter(Mtx4<float>::identity(), 4000, 0, power));
        auto* light = new shadingtest::FakeLight("light", Color::WHITE);
        // The light gets only a raw pointer; the fixture's unique_ptr keeps the ownership.
        light->photonEmitter = emitter.get();
        scene.scene.addLight(light, {}, LIGHT_LINK_NONE);
        scene.gi.enableGI.value = true;
        scene.gi.primaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        scene.gi.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        scene.gi.globalPhotonMapRadius.value = 0.5f;
        scene.gi.globalPhotonMapGridCells.value = 1000;
    }
    void TearDown() override { photonMapHook = nullptr; }

    // Builds the manager, runs the emission commands it hands out and
    // answers how many there were.
    size_t buildAndEmit()
    {
        // The passes outlive a build and one test builds several times, so what the last run left
        // in the counters is dropped first.
        for (auto& pass : scene.passes) {
            pass->rayCounter.reset();
        }
        // Started before the build so that messages of both the build and the emission end up in
        // text.
        scenetest::LogCapture log;
        scene.build();
        frame.renderThreads.value = 2;
        scene.passes[0]->frameSettings = &frame;
        std::deque<CommandInterface*> commands;
        scene.manager->addEmissionCommands(scene.passes[0].get(), nullptr, commands);
        // The caller owns the commands: each one runs once and is deleted here. Afterwards the
        // deque holds dangling pointers, of which only the number is used. EXPECT rather than
        // ASSERT, since gtest allows ASSERT only in functions returning void.
        for (CommandInterface* command : commands) {
            EXPECT_TRUE(command->execute(io));
            delete command;
        }
        text = log.text();
        return commands.size();
    }
    // Asks the map through the secondary integrator with a hand-made hit, so no ray is traced.
    // Needs a buildAndEmit() before it; the normal is the floor's, pointing up at the light.
    Color irradianceAt(const Vec3<float>& p)
    {
        ShadingIntersection hit;
        hit.position = p;
        hit.normal = Vec3<float>(0, 0, 1);
        Ray ray;
        ShaderContext context(&hit, &ray, scene.passes[0].get());
        PhotonMap::SamplingOptions options;
        // The same radius as the one given to the manager in SetUp().
        options.radius = 0.5f;
        options.photons = 300;
        float r, g, b;
        scene.manager->secondaryIntegrator->getIrradiance(context, &options, r, g, b);
        return Color(r, g, b, 0.0f);
    }

    giscenes::GIScene scene;
    FixedPhotonShader shader{FixedPhotonShader::Absorb};
    MaterialInterface* material = nullptr;
    std::unique_ptr<PhotonEmitter> emitter;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    NoIO io;
    // The log of the last buildAndEmit(), printed when the reuse step fails.
    std::string text;
};

// Each map type goes through two builds of the same scene: the first emits and writes the file,
// the second must answer from that file alone.
TEST_F(ManagerTest, EmittedSavedAndReused)
{
    zrtest::TempDir dir;
    const struct {
        PhotonMapType::Value algorithm;
        const char* file;
        bool kdTree;
    } rows[] = {{PhotonMapType::Grid, "global.grid", false}, {PhotonMapType::Standard, "global.pc", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        scene.gi.globalPhotonMapAlgorithm.setValue(row.algorithm);
        // Set again for every row, because the row before left the mode at Reuse.
        scene.gi.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
        scene.gi.globalPhotonMapFile.value = dir.file(row.file);
        // A single global map gives a single emission command. ASSERT, because the lookups below
        // mean nothing without photons.
        ASSERT_EQ(buildAndEmit(), 1u);
        EXPECT_EQ(dynamic_cast<PhotonKDTree*>(scene.manager->secondaryIntegrator) != nullptr, row.kdTree);
        const Color under = irradianceAt(Vec3<float>(0, 0, -1));
        const Color far = irradianceAt(Vec3<float>(8, 0, -1));
        // The light (power 1 from 2 x 2, Lambertian) 1 above the floor: the
        // form factor to a point below its centre is 0.554, so E = 0.25 x
        // 0.554 = 0.1385 there.
        EXPECT_NEAR(under.r, 0.1385f, 0.035f);
        // At 8 to the side the squared distance is 65, so E is about 1 / (pi x 65 x 65) = 0.00008,
        // far below a tenth of 0.1385. The strict comparison also fails if both are zero.
        EXPECT_GT(under.r, 10.0f * far.r);
        ASSERT_FALSE(zrtest::readFile(dir.file(row.file)).empty());

        // Reused: loaded by the manager, nothing emitted, the same answer.
        scene.gi.globalPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
        ASSERT_EQ(buildAndEmit(), 0u) << text;
        const Color again = irradianceAt(Vec3<float>(0, 0, -1));
        // A relative tolerance, about 0.00014 here: the photons are the same ones, so the noise of
        // a new emission must not show.
        EXPECT_NEAR(again.r, under.r, 1e-3f * under.r);
    }
}

} // namespace
