// The GI manager's routing of queries and its prepass, emission and
// statistics hand-out, over fake integrators put into its record.
#include "gi/aoprepass.h"
#include "gi/gimanagerimpl.h"
#include "gi/photonmap.h"
#include "gitest.h"
#include "platform/renderio.h"
#include "scene/scene.h"
#include "scenetest.h"
#include "shading/gathereventhandler.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

using namespace zr;
using gitest::FakeIntegrator;
using gitest::MarkerFrameCommand;
using gitest::ShadingPoint;

// Frame prepasses named after the integrator; emission and finalize on
// request; fixed statistics.
class PrepassIntegrator : public FakeIntegrator {
public:
    // The three switches are independent, so one fake can stand for an integrator with a prepass
    // and a finalize step, with a prepass alone, or with emission and no prepass.
    PrepassIntegrator(const std::string& name_, bool frame, bool finalize = false, bool emission = false)
        : FakeIntegrator(name_), framePrepass(frame), finalizes(finalize), emits(emission)
    {
    }
    bool hasFramePrepass() override { return framePrepass; }
    bool needsFinalize() override { return finalizes; }
    // Hands out a new command, which the caller must delete, and keeps the handler it was given,
    // so that a test can see which one the manager passed on.
    FrameCommand* createFramePrepass(PassThreadData*, Scene*, GatherEventHandler* handler,
        IntersectionExtraDataRegistry*, SampleGenerator*) override
    {
        lastHandler = handler;
        return new MarkerFrameCommand(name + " prepass");
    }
    CommandInterface* createFinalizeCommand(PassThreadData*) override
    {
        return new CommandInterface(name + " finalize", 16, false);
    }
    // Counts the call even when it answers null, so emissionCalls tells how often the manager
    // asked and not how many commands came of it.
    CommandInterface* createEmissionCommand(PassThreadData*, Scene*, GatherEventHandler*,
        IntersectionExtraDataRegistry*) override
    {
        ++emissionCalls;
        return emits ? new CommandInterface(name + " emission", 16, false) : nullptr;
    }
    // The second piece of text has no line end on purpose: the log test expects the "Points : 12"
    // line and no trace of the unfinished tail.
    void printStatistics(std::ostream& out) override { out << name << " Points : 12\n" << "dangling"; }
    void getStatistics(uint32_t& points, uint32_t& size) override
    {
        points = 12;
        size = 34;
    }

    bool framePrepass, finalizes, emits;
    int emissionCalls = 0;
    GatherEventHandler* lastHandler = nullptr;
};

// Takes ownership of the command and deletes it on return, after its name has been copied into the
// result. Each command can therefore be passed here once. A null command gives the text "null",
// which lets the tests compare both outcomes in the same way.
std::string commandName(CommandInterface* command)
{
    std::unique_ptr<CommandInterface> owned(command);
    return owned ? owned->getName() : std::string("null");
}

// Holds a manager built with GI on, whose own integrators install() then swaps for fakes. The
// fakes go straight into the manager's public record, so the tests exercise its routing without
// any real light integration.
class HandOut : public ::testing::Test {
protected:
    HandOut()
    {
        settings.enableGI.value = true;
        gi.reset(new GIManagerImpl(&scene, settings, &handler, false));
    }
    // The AO prepass switch is set by a free function and so outlives the fixture. Turning it off
    // here keeps a test that enabled it from raising the prepass counts of the next one.
    ~HandOut() override { setAOPrepassEnabled(false); }

    // Puts the fakes in the primary and secondary slots; the same pointer may fill both.
    // Everything in the manager's record is deleted and nulled first, so caustics, options and
    // overrides must be set after this call, and an integrator that is already installed must not
    // be passed in again.
    void install(LightIntegrator* primary, LightIntegrator* secondary)
    {
        gitest::dropIntegrators(*gi);
        gi->primaryIntegrator = primary;
        gi->secondaryIntegrator = secondary;
        // Final gather rays go to the secondary integrator and the other ray types to the primary.
        // Rows beyond the ray types, and the options and overrides of each row, stay null until a
        // test fills them.
        for (uint32_t t = 0; t < GIManagerImpl::RAY_TYPE_COUNT; ++t) {
            gi->rayTypeIntegrators[t] = t == RAY_FINAL_GATHER ? secondary : primary;
        }
    }

    // The scene and the handler are declared before the manager, which is given their addresses,
    // so they are destroyed after it.
    Scene scene;
    ZRCComplexTypeInstantiator<GISettingsBase> settings;
    GatherEventHandler handler;
    std::unique_ptr<GIManagerImpl> gi;
};

TEST_F(HandOut, FramePrepassesSecondaryThenPrimaryThenAO)
{
    auto* primary = new PrepassIntegrator("Primary", true, true);
    auto* secondary = new PrepassIntegrator("Secondary", true);
    install(primary, secondary);
    // Both integrators report a frame prepass, which makes two; the AO prepass below adds one to
    // the frame count and one to the vertex count.
    EXPECT_EQ(gi->getNumFramePrepasses(), 2u);
    EXPECT_EQ(gi->getNumVertexPrepasses(), 0u);
    setAOPrepassEnabled(true);
    EXPECT_EQ(gi->getNumFramePrepasses(), 3u);
    EXPECT_EQ(gi->getNumVertexPrepasses(), 1u);
    EXPECT_EQ(gi->getNumPointCloudPrepasses(), 1u);

    EXPECT_EQ(commandName(gi->createFramePrepass(0, nullptr, nullptr, nullptr)), "Secondary prepass");
    EXPECT_EQ(commandName(gi->createFramePrepass(1, nullptr, nullptr, nullptr)), "Primary prepass");
    // The calls above pass no handler at all, so the one recorded here must be the one the manager
    // was constructed with.
    EXPECT_EQ(primary->lastHandler, &handler);
    // With three prepasses the indices run from 0 to 2, and an index past the end answers null.
    EXPECT_EQ(gi->createFramePrepass(3, nullptr, nullptr, nullptr), nullptr);

    // Finalize only where the integrator needs it; never for AO.
    EXPECT_EQ(commandName(gi->createFrameFinalize(0, nullptr)), "null");
    EXPECT_EQ(commandName(gi->createFrameFinalize(1, nullptr)), "Primary finalize");
    EXPECT_EQ(commandName(gi->createFrameFinalize(2, nullptr)), "null");
    EXPECT_EQ(commandName(gi->createFrameFinalize(3, nullptr)), "null");
}

// One integrator sits in both slots. It must be counted and asked for emission once, or its
// prepass and photons would be handed out twice, yet its statistics are still reported for both
// slots.
TEST_F(HandOut, SharedIntegratorCountsAndEmitsOnce)
{
    auto* shared = new PrepassIntegrator("Shared", true, false, true);
    install(shared, shared);
    auto* caustics = new PrepassIntegrator("Caustics", false, false, true);
    gi->causticsIntegrator = caustics;
    EXPECT_EQ(gi->getNumFramePrepasses(), 1u);
    std::deque<CommandInterface*> queue;
    // A command already in the queue shows that emission commands are appended behind what is
    // there: one old entry and two new ones make three, caustics before the shared integrator.
    queue.push_back(new CommandInterface("already there", 16, false));
    gi->addEmissionCommands(nullptr, nullptr, queue);
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(shared->emissionCalls, 1);
    EXPECT_EQ(queue[1]->getName(), "Caustics emission");
    EXPECT_EQ(queue[2]->getName(), "Shared emission");
    // The queue holds plain pointers, so the test deletes the commands itself, its own as well as
    // those the manager added.
    for (CommandInterface* c : queue) {
        delete c;
    }

    uint32_t p1, s1, p2, s2;
    gi->getIntegratorStatistics(p1, s1, p2, s2);
    EXPECT_EQ(p1, 12u);
    EXPECT_EQ(s1, 34u);
    EXPECT_EQ(p2, 12u);
    EXPECT_EQ(s2, 34u);
}

TEST_F(HandOut, LogIntegratorsLogsOnceAndOnlyWithGI)
{
    install(new PrepassIntegrator("IrradianceCache", false), new PrepassIntegrator("DirectLight", false));
    // Capturing starts after the setup, so the expected text holds nothing but the output of the
    // two calls. The second call still returns true but adds no lines.
    scenetest::LogCapture log;
    EXPECT_TRUE(gi->logIntegrators());
    EXPECT_TRUE(gi->logIntegrators());
    EXPECT_EQ(log.text(),
        "[INFO]     Using IrradianceCache for primary GI light integration\n"
        "[INFO]     IrradianceCache Points : 12\n"
        "[INFO]     Using DirectLight for secondary GI light integration\n"
        "[INFO]     DirectLight Points : 12\n");

    settings.enableGI.value = false;
    GIManagerImpl off(nullptr, settings, &handler, false);
    scenetest::LogCapture quiet;
    EXPECT_TRUE(off.logIntegrators());
    EXPECT_EQ(quiet.text(), "");
}

class FakePhotonMap : public PhotonMap {
public:
    FakePhotonMap() : PhotonMap("GlobalPhotonMap") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    void storePhoton(const float*, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
    }
    // A fixed luminance makes the derived radius below repeatable.
    float getMaxPhotonLuminance() const override { return 0.05f; }
    bool load(const std::string&) override { return false; }
};

TEST_F(HandOut, PhotonEstimatesDeriveTheRadiusWhenNoneIsSet)
{
    settings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    // The manager is rebuilt because the fixture made the first one before the secondary type was
    // changed.
    gi.reset(new GIManagerImpl(&scene, settings, &handler, false));
    auto* map = new FakePhotonMap();
    install(new PrepassIntegrator("Primary", false), map);
    auto* options = new PhotonMap::SamplingOptions();
    options->photons = 300;
    // A radius of 0 stands for "not set" and makes the manager derive one. The 5.51329 expected in
    // the log equals the square root of 300 divided by pi.
    options->radius = 0.0f;
    gi->secondaryOptions = options;
    scenetest::LogCapture log;
    gi->logIntegrators();
    const std::string& text = log.text();
    EXPECT_NE(text.find("[INFO]     GlobalPhotonMap Estimate Photons : 300\n"
                        "[INFO]     GlobalPhotonMap Estimate Radius  : 5.51329\n"),
        std::string::npos)
        << text;
}

TEST_F(HandOut, QueriesFollowTheRayTypeTableAndOverrides)
{
    auto* primary = new FakeIntegrator("Primary", 1.0f);
    auto* secondary = new FakeIntegrator("Secondary", 2.0f);
    install(primary, secondary);
    // Leaves shadow rays without an integrator, to show that an empty row answers black.
    gi->rayTypeIntegrators[RAY_SHADOW] = nullptr;
    auto* defaults = new LightIntegrator::SamplingOptions();
    auto* special = new LightIntegrator::SamplingOptions();
    gi->secondaryOptions = defaults;
    gi->rayTypeOptions[RAY_FINAL_GATHER] = defaults;
    gi->rayTypeOverrides[RAY_FINAL_GATHER] = &gi->secondaryOverrides;

    ShadingPoint plain(gi.get(), RAY_FINAL_GATHER, shadingtest::DEFAULT_FLAGS, "plain");
    ShadingPoint overridden(gi.get(), RAY_FINAL_GATHER, shadingtest::DEFAULT_FLAGS, "special");
    // Overrides are keyed by the address of the shape. Both points use the same ray type and
    // integrator, so the shape alone decides between the default and the special options.
    gi->secondaryOverrides[&overridden.shape] = special;

    Color out;
    gi->getIrradiance(*plain.context, out);
    EXPECT_EQ(out.r, 2.0f);
    EXPECT_EQ(secondary->lastOptions, defaults);
    gi->getIrradiance(*overridden.context, out);
    EXPECT_EQ(secondary->lastOptions, special);

    ShadingPoint camera(gi.get(), RAY_PRIMARY);
    gi->getIrradiance(*camera.context, out);
    EXPECT_EQ(out.r, 1.0f);

    ShadingPoint shadow(gi.get(), RAY_SHADOW);
    // Starts from 5 in each channel, so the zeros below prove that the query writes its output,
    // alpha included, even with no integrator to ask.
    out = Color(5.0f, 5.0f, 5.0f, 5.0f);
    gi->getIrradiance(*shadow.context, out);
    shadingtest::expectColor(out, 0.0f, 0.0f, 0.0f, 0.0f);

    // The caustics map adds to irradiance, never to diffuse radiance.
    gi->causticsIntegrator = new FakeIntegrator("Caustics", 0.25f);
    gi->causticsOptions = new PhotonMap::SamplingOptions();
    // The primary's 1 plus 0.25 from the caustics map gives 1.25; the shadow row has no
    // integrator, so 0.25 is all that is left there.
    gi->getIrradiance(*camera.context, out);
    EXPECT_EQ(out.r, 1.25f);
    gi->getIrradiance(*shadow.context, out);
    EXPECT_EQ(out.r, 0.25f);
    camera.sample->diffuse = Color(1.0f, 1.0f, 1.0f, 1.0f);
    gi->getDiffuseRadiance(*camera.context, out);
    // White diffuse times irradiance 1 over pi is about 0.318; with the caustics added it would be
    // 1.25 over pi, about 0.398.
    EXPECT_NEAR(out.r, 1.0f / 3.14159265f, 1e-6f);
}

// The light leaving a gather ray's hit is read from the tables' gather-hit
// row, its integrator, options and shape overrides, as every other query is
// from its ray type's row.
TEST_F(HandOut, GatherHitRadianceFollowsItsRowOfTheTables)
{
    auto* primary = new FakeIntegrator("Primary", 1.0f);
    auto* secondary = new FakeIntegrator("Secondary", 2.0f);
    install(primary, secondary);
    auto* defaults = new LightIntegrator::SamplingOptions();
    auto* special = new LightIntegrator::SamplingOptions();
    gi->secondaryOptions = defaults;

    // Both points are reached by final gather rays, whose own row install() gave to the secondary.
    // The first case puts the primary in the gather-hit row, so reading the wrong row would give 2
    // over pi instead of 1 over pi.
    ShadingPoint plain(gi.get(), RAY_FINAL_GATHER, shadingtest::DEFAULT_FLAGS, "plain");
    ShadingPoint overridden(gi.get(), RAY_FINAL_GATHER, shadingtest::DEFAULT_FLAGS, "special");
    plain.sample->diffuse = Color(1.0f, 1.0f, 1.0f, 1.0f);
    overridden.sample->diffuse = Color(1.0f, 1.0f, 1.0f, 1.0f);
    gi->secondaryOverrides[&overridden.shape] = special;

    struct Case {
        const char* what;
        FakeIntegrator* integrator;
        ShadingPoint* point;
        float irradiance;
        const LightIntegrator::SamplingOptions* options;
    };
    const Case cases[] = {
        {"the row's own options", primary, &plain, 1.0f, defaults},
        {"another integrator than the primary", secondary, &plain, 2.0f, defaults},
        {"the row's overrides", secondary, &overridden, 2.0f, special},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gi->rayTypeIntegrators[GIManagerImpl::GATHER_HIT_ROW] = c.integrator;
        gi->rayTypeOptions[GIManagerImpl::GATHER_HIT_ROW] = defaults;
        gi->rayTypeOverrides[GIManagerImpl::GATHER_HIT_ROW] = &gi->secondaryOverrides;
        // Cleared for each case, so that a pointer recorded by an earlier query cannot pass for
        // this one's.
        c.integrator->lastOptions = nullptr;
        Color out;
        gi->getDiffuseRadiance(*c.point->context, out);
        EXPECT_NEAR(out.r, c.irradiance / 3.14159265f, 1e-6f);
        EXPECT_EQ(c.integrator->lastOptions, c.options);
    }
}

} // namespace
