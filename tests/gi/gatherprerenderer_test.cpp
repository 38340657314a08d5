// The gather pre-renderer: gather events around every pass, the preview,
// rendering only for listeners, and the specular continuation.
#include "progressivetest.h"

#include "gi/gatherprerenderer.h"
#include "shading/gathereventhandler.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using namespace progressivetest;

// Counts gather requests and how many run at once, and answers a fixed
// irradiance.
class GatherProbe : public GatherEventHandler::GatherCallback, public GatherEventHandler::EventCallback {
public:
    // The active count is raised before the work and lowered after it, so any other thread can see
    // whether a gather is under way. The colour pointer is null when no preview is wanted;
    // otherwise the irradiance is added to what is already there.
    bool onGather(ShaderContext&, float* colour) override
    {
        ++active;
        ++requests;
        if (colour) {
            ++withColour;
            colour[0] += 3.14159265f;
            colour[1] += 2.0f * 3.14159265f;
            colour[2] += 0.0f;
        }
        --active;
        return true;
    }
    void onEvent(int32_t event) override
    {
        // The vector is not atomic, so the lock guards it against events from several threads.
        std::lock_guard<std::mutex> lock(guard);
        events.push_back(event);
        // At the end of a pass no gather may still be running, whatever the thread; a nonzero
        // count here means that the passes overlap.
        if (event == GatherPassLevelDone && active.load() != 0) {
            ++busyAtPassEnd;
        }
    }
    std::atomic<int> active{0};
    std::atomic<int> requests{0};
    std::atomic<int> withColour{0};
    std::atomic<int> busyAtPassEnd{0};
    std::mutex guard;
    std::vector<int32_t> events;
};

class GatherPreRendererTest : public ProgressiveTest {
protected:
    // Without gatherToo the probe hears the events but is no gather listener, which is the case
    // where no pass has to be rendered.
    void listen(bool gatherToo = true)
    {
        for (int32_t e = 0; e < GatherEventHandler::EVENT_COUNT; ++e) {
            handler.registerEventCallback(&probe, e);
        }
        if (gatherToo) {
            handler.registerGatherCallback(&probe);
        }
    }
    GatherEventHandler handler;
    GatherProbe probe;
};

TEST_F(GatherPreRendererTest, EventsAroundEveryPassWithTheOthersWaiting)
{
    listen();
    // Levels -4 to 0 inclusive are five passes, which gives the five 3s between the opening 2 and
    // the closing 4, and the titles from 1 of 5 to 5 of 5.
    build(-4, 0, 4);
    GatherPreRenderer renderer(&fixture.registry, nullptr, &handler, true);
    EXPECT_FALSE(renderer.keepsOutputLayer());
    renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    const std::vector<int32_t> expected = {2, 3, 3, 3, 3, 3, 4};
    EXPECT_EQ(probe.events, expected);
    EXPECT_EQ(probe.busyAtPassEnd.load(), 0);
    EXPECT_GT(probe.requests.load(), 0);
    EXPECT_EQ(probe.withColour.load(), probe.requests.load());
    // The preview: irradiance over pi.
    const std::vector<Color> px = fixture.pixels();
    // The probe answers (pi, 2 pi, 0), so dividing by pi leaves 1 and 2.
    EXPECT_NEAR(px[0].r, 1.0f, 1e-6f);
    EXPECT_NEAR(px[0].g, 2.0f, 1e-6f);
    EXPECT_NEAR(px[0].a, 1.0f, 1e-6f);
    EXPECT_EQ(io.titles.front(), "GI calculation (pass 1 of 5)");
    EXPECT_EQ(io.titles.back(), "GI calculation (pass 5 of 5)");
}

TEST_F(GatherPreRendererTest, NoListenerRendersNothingButStillFiresBeginAndEnd)
{
    listen(false);
    // Three levels are configured, yet with no gather listener neither a pass event nor a title
    // may appear.
    build(-2, 0);
    GatherPreRenderer renderer(&fixture.registry, nullptr, &handler, true);
    renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    const std::vector<int32_t> expected = {2, 4};
    EXPECT_EQ(probe.events, expected);
    EXPECT_TRUE(io.titles.empty());
}

TEST_F(GatherPreRendererTest, WithoutPreviewTheLayerStaysBlackAndNoColourIsAsked)
{
    listen();
    build(-1, 0, 2);
    GatherPreRenderer renderer(&fixture.registry, nullptr, &handler, false);
    renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    EXPECT_GT(probe.requests.load(), 0);
    EXPECT_EQ(probe.withColour.load(), 0);
    for (const Color& c : fixture.pixels()) {
        // Alpha counts too: a layer that was written as opaque black would fail.
        ASSERT_EQ(c.r + c.g + c.b + c.a, 0.0f);
    }
}

TEST(RefractDirection, LeavingEnteringAndTotalInternalReflection)
{
    const Vec3<float> n(0.0f, 0.0f, 1.0f);
    bool reflected = false;
    // Straight through at normal incidence, either way.
    Vec3<float> d = refractDirection(Vec3<float>(0.0f, 0.0f, -1.0f), n, 1.0f, 1.5f, reflected);
    EXPECT_FALSE(reflected);
    EXPECT_NEAR(d.z, -1.0f, 1e-6f);
    // Grazing from glass into air: reflected about the normal.
    const float s = 0.9f;
    // 1.5 x 0.9 = 1.35 is above 1, so no refracted direction exists; the critical sine is 1 / 1.5
    // = 0.667. The mirrored direction keeps its length and points back up, with positive z.
    d = refractDirection(Vec3<float>(s, 0.0f, -std::sqrt(1.0f - s * s)), n, 1.5f, 1.0f, reflected);
    EXPECT_TRUE(reflected);
    EXPECT_GT(d.z, 0.0f);
    EXPECT_NEAR(vecops::lengthSquared(d), 1.0f, 1e-5f);
    // Entering bends towards the normal.
    reflected = false;
    d = refractDirection(Vec3<float>(std::sqrt(0.5f), 0.0f, -std::sqrt(0.5f)), n, 1.0f, 1.5f, reflected);
    EXPECT_FALSE(reflected);
    // Snell's law: the sine falls from 0.7071 to 0.7071 / 1.5 = 0.4714.
    EXPECT_NEAR(d.x, std::sqrt(0.5f) / 1.5f, 1e-5f);
}

class MirrorSample : public ShadingSampleInterface {
public:
    Color& getReflection(Color& out, ShaderContext&) const override { return out = Color::WHITE; }
};

// A mirror floor under the camera and a ceiling above it, which only
// reflected rays reach.
class MirrorTest : public ProgressiveTest {
protected:
    void SetUp() override
    {
        mirror.reset(new FakeSurfaceShader("mirror", grey(0.5f), Color::BLACK, true, new MirrorSample()));
        mirrorMaterial.reset(new MaterialInterface("mirror", mirror.get(), nullptr, nullptr));
        fixture.scene.addQuad("floor", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(60.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 60.0f, 0.0f), mirrorMaterial.get());
        // The two edges are given in the opposite order to the floor's: y cross x points down,
        // towards the mirror, where the floor's x cross y points up.
        fixture.scene.addQuad("ceiling", Vec3<float>(-100.0f, -100.0f, 20.0f), Vec3<float>(0.0f, 200.0f, 0.0f),
            Vec3<float>(200.0f, 0.0f, 0.0f), fixture.scene.material("ceiling", grey(0.5f)));
        fixture.build(pass, false);
        for (int32_t e = 0; e < GatherEventHandler::EVENT_COUNT; ++e) {
            handler.registerEventCallback(&probe, e);
        }
        handler.registerGatherCallback(&probe);
    }
    std::unique_ptr<FakeSurfaceShader> mirror;
    std::unique_ptr<MaterialInterface> mirrorMaterial;
    GatherEventHandler handler;
    GatherProbe probe;
};

TEST_F(MirrorTest, ReflectionsAreFollowedInCameraRendersOnly)
{
    struct Case {
        const char* what;
        RenderType::Value type;
        uint32_t maxRayDepth;
        // Requests for each image sample: one at the mirror, and a second where the reflected ray
        // meets the ceiling. A bake or a depth of 0 leaves only the first.
        int perSample;
    };
    const Case cases[] = {
        {"camera render", RenderType::Render, 4, 2},
        {"texture bake", RenderType::TextureBake, 4, 1},
        {"maxRayDepth 0", RenderType::Render, 0, 1},
    };
    for (const Case& c : cases) {
        fixture.frameSettings.renderType.setValue(c.type);
        fixture.scene.renderSettings.maxRayDepth.value = c.maxRayDepth;
        build(-1, -1);
        // The probe serves all three cases, so its count starts again for each. 40 / 2 x 24 / 2 =
        // 240 samples then give 480 requests for the camera render and 240 for each of the others.
        probe.requests = 0;
        GatherPreRenderer renderer(&fixture.registry, nullptr, &handler, true);
        renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
        // One pass of 2 x 2 blocks over 40 x 24 pixels.
        EXPECT_EQ(probe.requests.load(), c.perSample * 20 * 12) << c.what;
    }
}

} // namespace
