// The photon emission over a fake scene: threads, batches, progress,
// aborts, saving, and the map capacity the lights ask for.
#include "photontest.h"
#include "scenetest.h"
#include "testsupport.h"

#include "gi/lightaccount.h"
#include "photon/dynamicphotongrid.h"
#include "photon/photonemission.h"
#include "photon/photonemitters.h"
#include "photon/photonhooks.h"
#include "photon/photonkdtree.h"
#include "platform/renderio.h"
#include "schema/framesettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace photontest;
using namespace zr;

// Opened once the command has been told of an abort; emitter threads may
// wait on it.
class AbortGate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    // Waits until it is open. The bound only keeps a broken abort from
    // hanging the test; it does not decide the test.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

// Counts what each emitter thread stores and what the command asks of it.
// With a gate, a thread's first store past one burst (100 photons) waits
// until the gate opens, so that what is stored after an abort does not
// depend on how late the command is scheduled.
class RecordingMap : public PhotonMapBase {
public:
    RecordingMap() : PhotonMapBase("Recording") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g,
        float& b) override
    {
        r = g = b = 0.0f;
    }
    bool load(const std::string&) override { return false; }
    uint8_t photonMapType() const override { return PhotonRay::GLOBAL; }
    int32_t beginLightBatch() override
    {
        ++batches;
        return 0;
    }
    bool scaleBatchPower(float scale) override
    {
        scales.push_back(scale);
        return scale > 0.0f;
    }
    void finalize() override { ++finalized; }
    bool save(const std::string& file) override
    {
        saved.push_back(file);
        return true;
    }
    void storePhoton(const float*, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
        if (gate) {
            int before;
            {
                std::lock_guard<std::mutex> lock(mutex);
                before = perThread[std::this_thread::get_id()];
            }
            if (before == 100) {
                gate->wait();
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++perThread[std::this_thread::get_id()];
        ++stored;
    }

    AbortGate* gate = nullptr;
    std::mutex mutex;
    std::map<std::thread::id, int> perThread;
    int stored = 0;
    int batches = 0;
    int finalized = 0;
    std::vector<float> scales;
    std::vector<std::string> saved;
};

class ProgressIO : public RenderIOInterface {
public:
    bool isAborted() override
    {
        if (abortAtOnce) {
            told.open();
        }
        return abortAtOnce;
    }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string& title) override { titles.push_back(title); }
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    bool abortAtOnce = false;
    // Opened by the first isAborted() that tells of the abort.
    AbortGate told;
    std::vector<std::string> titles;
};

// A floor at z = -1 under area lights at z = 0 shooting down (or up, past
// everything); every photon that lands is stored and absorbed.
class EmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MaterialInterface* m = scene.material("floor", giscenes::grey(0.5f));
        m->photonShader = &shader;
        // Wide enough that no photon from the lights passes it, its
        // diagonal (where rays may slip between the two triangles) far
        // from where they land.
        scene.addQuad("floor", Vec3<float>(-1e5f, -5e4f, -1), Vec3<float>(2e5f, 0, 0), Vec3<float>(0, 2e5f, 0), m);
        scene.setSky(Color::BLACK);
    }
    void addLight(uint32_t id, int32_t photons, bool up = false, float strength = 1.0f)
    {
        Mtx4<float> transform = Mtx4<float>::identity();
        if (up) {
            transform.m[10] = -1.0f;
        }
        const float power[3] = {strength, strength, strength};
        emitters.emplace_back(new AreaPhotonEmitter(transform, photons, 0, power));
        auto* light = new shadingtest::FakeLight("light" + std::to_string(id), Color::WHITE);
        light->photonEmitter = emitters.back().get();
        scene.scene.addLight(light, {}, LIGHT_LINK_NONE);
        light->index = id;
    }
    // Runs the emission into `map` on `threads` render threads.
    std::string emit(PhotonMapBase& target, uint32_t threads)
    {
        for (auto& pass : scene.passes) {
            pass->rayCounter.reset(); // counted by an earlier run
        }
        scene.build();
        frame.renderThreads.value = threads;
        scene.passes[0]->frameSettings = &frame;
        PhotonEmitterCommand command(scene.passes[0].get(), &scene.scene, &target, nullptr);
        scenetest::LogCapture log;
        EXPECT_TRUE(command.execute(io));
        return log.text();
    }
    static int count(const std::string& text, const std::string& line)
    {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

    giscenes::GIScene scene;
    FixedPhotonShader shader{FixedPhotonShader::Absorb};
    std::vector<std::unique_ptr<PhotonEmitter>> emitters;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    ProgressIO io;
};

TEST_F(EmissionTest, EveryThreadStoresItsShare)
{
    addLight(3, 1000);
    addLight(4, 3); // fewer photons than threads: skipped
    RecordingMap map;
    const std::string log = emit(map, 4);
    EXPECT_EQ(count(log, "[PROGRESS] Emitting photons from light 3...\n"), 1) << log;
    EXPECT_EQ(count(log, "light 4"), 0);
    EXPECT_EQ(io.titles, std::vector<std::string>{"Emitting photons from light 3"});
    ASSERT_EQ(map.perThread.size(), 4u);
    for (const auto& entry : map.perThread) {
        EXPECT_GE(entry.second, 250);
        EXPECT_EQ(entry.second % 100, 0); // whole bursts, every photon stored
    }
    EXPECT_EQ(map.batches, 1);
    ASSERT_EQ(map.scales.size(), 1u);
    EXPECT_FLOAT_EQ(map.scales[0], 1.0f / float(map.stored));
    EXPECT_EQ(map.finalized, 1);
    EXPECT_TRUE(map.saved.empty()); // use-file mode Off
}

TEST_F(EmissionTest, NothingStoredStopsEveryThread)
{
    addLight(1, 400000, true);
    RecordingMap map;
    const std::string log = emit(map, 4);
    EXPECT_EQ(count(log, "[WARNING]  No photons stored after emitting 10000 photons!\n"), 4) << log;
    EXPECT_EQ(count(log, "[WARNING]  Photon emission aborted!\n"), 4);
    EXPECT_EQ(map.stored, 0);
    EXPECT_EQ(map.finalized, 1);
}

TEST_F(EmissionTest, AbortEndsWithinABurstAndSavesNothing)
{
    zrtest::TempDir dir;
    addLight(1, 100000000);
    addLight(2, 1000);
    scene.gi.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
    scene.gi.globalPhotonMapFile.value = dir.file("global.pm");
    io.abortAtOnce = true;
    RecordingMap map;
    // Every thread stores one burst freely, then waits in its second until
    // the command has seen the abort: it may finish that burst, no more.
    map.gate = &io.told;
    const std::string log = emit(map, 4);
    EXPECT_EQ(count(log, "light 2"), 0) << log;
    for (const auto& entry : map.perThread) {
        EXPECT_LE(entry.second, 2 * 100);
    }
    EXPECT_LE(map.stored, 4 * 2 * 100); // far below the light's count
    EXPECT_EQ(map.scales.size(), 1u);    // the light's photons still scaled
    EXPECT_TRUE(map.saved.empty());
    EXPECT_EQ(map.finalized, 1);

    // Not aborted, the same mode saves before finalizing.
    io.abortAtOnce = false;
    emitters[0].reset(new AreaPhotonEmitter(Mtx4<float>::identity(), 400, 0, std::vector<float>{1, 1, 1}.data()));
    scene.scene.getLightSet()->lights[0]->photonEmitter = emitters[0].get();
    RecordingMap saving;
    emit(saving, 2);
    EXPECT_EQ(saving.saved, std::vector<std::string>{dir.file("global.pm")});
}

TEST_F(EmissionTest, ZeroRenderThreadsEmitOnOne)
{
    addLight(1, 1000);
    RecordingMap map;
    const std::string log = emit(map, 0);
    EXPECT_EQ(count(log, "[WARNING]  Frame setting renderThreads = 0 is out of range, using 1\n"), 1) << log;
    ASSERT_EQ(map.perThread.size(), 1u);
    EXPECT_GE(map.stored, 1000);
}

TEST_F(EmissionTest, MaximumDepthHeldToTheCounterWidth)
{
    addLight(1, 200);
    const struct {
        int depth;
        const char* logged;
    } rows[] = {
        {1000, "[WARNING]  GI setting globalPhotonMapMaxDepth = 1000 is out of range, using 255\n"},
        {-3, "[WARNING]  GI setting globalPhotonMapMaxDepth = -3 is out of range, using 0\n"},
        {255, nullptr},
    };
    for (const auto& row : rows) {
        scene.gi.globalPhotonMapMaxDepth.value = row.depth;
        RecordingMap map;
        const std::string log = emit(map, 1);
        EXPECT_EQ(count(log, "globalPhotonMapMaxDepth"), row.logged ? 1 : 0) << log;
        if (row.logged) {
            EXPECT_EQ(count(log, row.logged), 1) << log;
        }
        EXPECT_GE(map.stored, 200);
    }
}

TEST_F(EmissionTest, KDTreeFilledAndScaledByTheEmission)
{
    addLight(1, 2000);
    scene.gi.globalPhotonMapAlgorithm.setValue(PhotonMapType::Standard);
    scene.build();
    std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*scene.manager, PhotonMapRole::Global));
    auto* map = dynamic_cast<PhotonKDTree*>(made.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->maxPhotons, 2000);
    map->prepare(&scene.scene, scene.manager.get());
    EXPECT_TRUE(map->needsEmission());
    emit(*map, 2);
    EXPECT_FALSE(map->needsEmission());
    EXPECT_GE(map->storedPhotons, 1000);
    // Every photon carries 1 / photons emitted of the light's power: whole
    // bursts, the last ones beyond the capacity dropped.
    const float emitted = 1.0f / map->maxPhotonLuminance;
    EXPECT_NEAR(emitted, 100.0f * std::round(emitted / 100.0f), 0.01f);
    EXPECT_GE(emitted, float(map->storedPhotons) - 0.01f);
    EXPECT_EQ(map->createEmissionCommand(scene.passes[0].get(), &scene.scene, nullptr, nullptr), nullptr);
}

// A map holds the bounced light of a light that stored photons of positive
// power in it, whatever the others asked for: photons without power, none
// asked for, or none that landed give it nothing of their light. The
// account built over the map reads the same, and carries the environment
// apart: no photon comes from it.
TEST_F(EmissionTest, AMapHoldsTheLightsThatStoredPowerInIt)
{
    addLight(0, 2000);
    addLight(1, 2000, false, 0.0f);
    addLight(2, 0);
    addLight(3, 2000, true);
    scene.gi.globalPhotonMapAlgorithm.setValue(PhotonMapType::Standard);
    scene.build();
    std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*scene.manager, PhotonMapRole::Global));
    auto* map = dynamic_cast<PhotonKDTree*>(made.get());
    ASSERT_NE(map, nullptr);
    map->prepare(&scene.scene, scene.manager.get());
    emit(*map, 2);
    const bool held[4] = {true, false, false, false};
    LightAccount account;
    account.settle(&scene.scene, map);
    for (const LightSource* light : scene.scene.getLightSet()->lights) {
        SCOPED_TRACE(light->getName());
        ASSERT_LT(light->index, 4u);
        EXPECT_EQ(map->holdingOf(*light).bounced, held[light->index]);
        EXPECT_FALSE(map->holdingOf(*light).direct);
        ASSERT_LT(light->index, account.markCount());
        EXPECT_EQ(account.bouncedMarks()[light->index] != 0, held[light->index]);
    }
    EXPECT_FALSE(account.holdsAll());
    EXPECT_FALSE(account.holdsNone());
    EXPECT_FALSE(account.holdsDirectOfHeld());
    EXPECT_FALSE(account.ofEnvironment().bounced);
}

TEST_F(EmissionTest, DynamicEmissionFillsTheDynamicGrid)
{
    addLight(6, 10);
    scene.gi.dynamicPhotonMapTotalPhotons.value = 4000;
    scene.gi.dynamicPhotonMapGridCells.value = 64;
    scene.gi.dynamicPhotonMapSHBands.value = 2;
    scene.gi.dynamicPhotonMapSHGatherCells.value = 20;
    scene.build();
    std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*scene.manager, PhotonMapRole::Dynamic));
    auto* map = dynamic_cast<DynamicPhotonGrid*>(made.get());
    ASSERT_NE(map, nullptr);
    map->prepare(&scene.scene, scene.manager.get());
    const std::string log = emit(*map, 2);
    EXPECT_EQ(count(log, "[PROGRESS] Emitting photons from light 6...\n"), 1) << log;
    EXPECT_EQ(count(log, "[PROGRESS] Generating dynamic irradiance cache...\n"), 1);
    EXPECT_GT(map->photonCount.load(), 1000);
    EXPECT_LE(map->photonCount.load(), 4000);
    EXPECT_FALSE(map->needsEmission());
    uint32_t fitted = 0;
    for (const auto& cell : map->cells) {
        for (const DynamicPhotonBin& bin : cell) {
            EXPECT_TRUE(bin.photons.empty());
            fitted += bin.photonCount;
        }
    }
    EXPECT_EQ(int32_t(fitted), map->photonCount.load());
    EXPECT_GT(map->maxPhotonLuminance, 0.0f);
}

TEST_F(EmissionTest, NoLightNoDynamicPhotons)
{
    scene.build();
    std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*scene.manager, PhotonMapRole::Dynamic));
    auto* map = dynamic_cast<DynamicPhotonGrid*>(made.get());
    ASSERT_NE(map, nullptr);
    map->prepare(&scene.scene, scene.manager.get());
    const std::string log = emit(*map, 2);
    EXPECT_EQ(count(log, "Emitting photons"), 0) << log;
    EXPECT_EQ(map->photonCount.load(), 0);
}

TEST_F(EmissionTest, CapacityIsHeldToTwoToThe26)
{
    for (uint32_t i = 0; i < 10; ++i) {
        addLight(i, 1000000000);
    }
    scene.build();
    scene.manager->settings.globalPhotonMapAlgorithm.setValue(PhotonMapType::Standard);
    scenetest::LogCapture log;
    std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*scene.manager, PhotonMapRole::Global));
    EXPECT_EQ(log.count("[WARNING]  Photon map capacity 10000000000 is out of range, using 67108864\n"), 1);
    auto* map = dynamic_cast<PhotonKDTree*>(made.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->maxPhotons, 67108864);
    EXPECT_EQ(map->photons, nullptr); // nothing allocated before prepare
    EXPECT_EQ(photonMapCapacity(scene.scene, PhotonRay::CAUSTIC), 0);
}

// A direct light that answers a fixed radiance and records whether the GI
// light was off while it was asked.
class FixedDirect : public LightIntegrator {
public:
    FixedDirect() : LightIntegrator("Fixed") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    void getDiffuseRadiance(ShaderContext& context, const SamplingOptions*, float& r, float& g, float& b) override
    {
        giWhileAsked = context.giEnabled;
        r = 0.25f;
        g = 0.5f;
        b = 1.0f;
    }
    bool giWhileAsked = true;
};

TEST(PhotonMapBase, DiffuseRadianceAddsTheDirectLight)
{
    RecordingMap map;
    auto* direct = new FixedDirect();
    map.directLight = direct;
    ShadingIntersection hit;
    Ray ray;
    ShaderContext context(&hit, &ray, nullptr);
    float r = -1, g = -1, b = -1;
    map.getDiffuseRadiance(context, nullptr, r, g, b);
    EXPECT_EQ(r, 0.25f); // the photon part is black without a material
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_FALSE(direct->giWhileAsked);
    EXPECT_TRUE(context.giEnabled);
}

// A map completing another integrator's hits gets the surface's own shading
// under the lights as its direct part, whatever it keeps: no photon map
// stands in for the direct light. A map read as the primary integrator
// (primaryIntegrator None reads the secondary) gets none.
// The surface's own shading under the lights beside the map, wherever the
// global map is read: as the secondary, and as the primary (at the hits of
// the outputs' gathers, which a texture bake's map adds it to).
TEST(PhotonMapBase, PrepareMakesTheDirectLightWhereverTheMapIsRead)
{
    const struct {
        LightIntegratorType::Value primary, secondary;
        bool cacheDirect;
        int minDepth;
        const char* made; // null: none
    } rows[] = {
        {LightIntegratorType::FinalGather, LightIntegratorType::GlobalPhotonMap, false, 1, "DirectLight"},
        {LightIntegratorType::FinalGather, LightIntegratorType::GlobalPhotonMap, true, 1, "DirectLight"},
        {LightIntegratorType::FinalGather, LightIntegratorType::GlobalPhotonMap, false, 0, "DirectLight"},
        {LightIntegratorType::GlobalPhotonMap, LightIntegratorType::GlobalPhotonMap, false, 0, "DirectLight"},
        {LightIntegratorType::None, LightIntegratorType::GlobalPhotonMap, false, 1, "DirectLight"},
        {LightIntegratorType::GlobalPhotonMap, LightIntegratorType::None, false, 1, "DirectLight"},
        {LightIntegratorType::FinalGather, LightIntegratorType::None, false, 0, nullptr},
    };
    for (const auto& row : rows) {
        giscenes::GIScene s;
        s.gi.primaryIntegrator.setValue(row.primary);
        s.gi.secondaryIntegrator.setValue(row.secondary);
        s.build();
        s.manager->settings.primaryIntegrator.setValue(row.primary);
        s.manager->settings.secondaryIntegrator.setValue(row.secondary);
        s.manager->settings.globalPhotonMapCacheDirectLight.value = row.cacheDirect;
        s.manager->settings.globalPhotonMapMinDepth.value = row.minDepth;
        RecordingMap map;
        map.PhotonMapBase::prepare(&s.scene, s.manager.get());
        if (!row.made) {
            EXPECT_EQ(map.directLight, nullptr);
        } else {
            ASSERT_NE(map.directLight, nullptr);
            EXPECT_EQ(dynamic_cast<DirectLightGIOnlyLi*>(map.directLight), nullptr);
        }
    }
}

} // namespace
