/*
 * Bakes small quad scenes to textures and checks the outcome from outside: the commands noted in
 * the statistics, the texels of the frame, log text and return codes. A test fills a BakeScene
 * with surfaces, targets and settings, has it make an HLBakeRender, then either hands everything
 * to runBake or steps the render through its targets itself. Recording shaders and a fake light
 * integrator append to string journals held by reference, so that the order of work can be
 * compared as a list. Results of 0, 1 and 2 stand for success, an aborted target and giving up.
 */
#include "bake/hlbakerender.h"

#include "bake/renderframecommand.h"
#include "bakescene.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "gi/gimanagerimpl.h"
#include "gi/lightintegrator.h"
#include "testsupport.h"
#include "tilerender/outputmapper.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;

namespace {

// Records the order in which the camera's output shaders ran.
class RecordingOutputShader : public OutputShader {
public:
    // The journal is kept by reference, so the vector passed in has to outlive every evaluation of
    // the shader. Shaders given the same vector leave their names in the order they ran.
    RecordingOutputShader(std::vector<std::string>& journal, const std::string& name) : journal(journal), name(name)
    {
    }
    bool evaluate(Frame&, const Region&, const std::string&, std::vector<LayerObserver*>&, RenderIOInterface&) override
    {
        journal.push_back(name);
        return true;
    }
    std::vector<std::string>& journal;
    std::string name;
};

// A pass whose samples carry twelve floats, as the RNM pass does; it
// writes none of them.
class WidePass : public RenderPass {
public:
    // The mapper gets the same width of twelve that the merge preparation below gives its
    // LinearMemoryLayerCF; the two have to be changed together.
    WidePass(const std::string& name, IntersectionExtraDataRegistry& registry) : RenderPass(name), mapper(name, 12)
    {
        // The size is in bytes: twelve floats of four bytes make 48. The same name goes into
        // extraDataNames, which ties the pass to the entry defined here.
        registry.define(name, 12 * 4);
        extraDataNames.insert(name);
    }
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }
    WideOutputMapper mapper;
};

std::string captureText(zrtest::StdoutCapture& capture) { return capture.text(); }

// Members are destroyed in reverse order, so shaderJournal goes before the scene whose camera was
// given shaders referring to it. The shaders touch the journal only in evaluate, which therefore
// must not run during teardown.
class HLBakeRenderTest : public ::testing::Test {
protected:
    HLBakeRenderTest()
    {
        Logger::instance().setLevelEnabled(LOG_WARNING | LOG_ERROR, true);
        // On a 32 by 32 frame these bounds fall on texel edges: 0.375 * 32 = 12, 0.625 * 32 = 20
        // and 0.5 * 32 = 16. The depth test relies on those numbers, so moving a quad means
        // changing its coverage condition too.
        s.addQuad("floor1", 0.0f, 0.0f, 0.375f, 1.0f);
        s.addQuad("floor2", 0.625f, 0.0f, 1.0f, 0.5f);
        Camera* camera = s.scene.getCamera(0);
        camera->outputShaders.push_back(new RecordingOutputShader(shaderJournal, "first"));
        camera->outputShaders.push_back(new RecordingOutputShader(shaderJournal, "second"));
    }
    // The renders are locals of the test bodies, so they are already gone when the passes they
    // were given are cleared here.
    ~HLBakeRenderTest() override { clearRenderPasses(passes); }

    BakeScene s;
    RenderPassMap passes;
    std::vector<std::string> shaderJournal;
};

// Each row changes the settings, bakes one target and compares the names of the commands that ran,
// in order. A row builds its own scene, because changed settings and gathered statistics would
// otherwise carry over into the next one.
TEST_F(HLBakeRenderTest, SettingsChooseTheCommandsOfATarget)
{
    const std::vector<std::string> shaders = {"Output Shader", "Output Shader"};
    // Takes the list by value so that it can append to it: a list of just Texture Bake comes back
    // as Texture Bake, Output Shader, Output Shader, one shader command for each shader on the
    // camera.
    auto with = [&](std::vector<std::string> list) {
        list.insert(list.end(), shaders.begin(), shaders.end());
        return list;
    };
    struct Case {
        const char* label;
        std::string pass;
        bool merge;
        std::function<void(TextureBakeSettingsBase&, FrameSettingsBase&)> settings;
        std::vector<std::string> commands;
    };
    // The rows pin down when a command appears. The dilation filter stays with a size of 0 as long
    // as bilinear filtering is on, and goes when both are off. Merge mode drops Texture Bake, and
    // for monochrome RNM the Post Filter as well. That Post Filter depends on the whole name
    // tpRnm, so tpRnmX does not get it.
    const std::vector<Case> cases = {
        {"defaults", "beauty", false, [](TextureBakeSettingsBase&, FrameSettingsBase&) {},
            with({"Texture Bake", "Bilinear Filter", "Edge Dilation Filter"})},
        {"no dilation size, bilinear on", "beauty", false,
            [](TextureBakeSettingsBase& t, FrameSettingsBase&) { t.edgeDilation.value = 0; },
            with({"Texture Bake", "Bilinear Filter", "Edge Dilation Filter"})},
        {"no dilation, no bilinear", "beauty", false,
            [](TextureBakeSettingsBase& t, FrameSettingsBase&) {
                t.edgeDilation.value = 0;
                t.bilinearFilter.value = false;
            },
            with({"Texture Bake"})},
        {"premultiply off before normalisation", "beauty", false,
            [](TextureBakeSettingsBase& t, FrameSettingsBase& f) {
                f.premultiply.value = false;
                t.normalize.normalizeValues.value = true;
            },
            {"Texture Bake", "Post Filter", "Shape Normalization Filter", "Bilinear Filter", "Edge Dilation Filter"}},
        {"merge mode", "beauty", true, [](TextureBakeSettingsBase&, FrameSettingsBase&) {},
            with({"Bilinear Filter", "Edge Dilation Filter"})},
        {"merge mode, monochrome RNM", "tpRnm", true,
            [](TextureBakeSettingsBase& t, FrameSettingsBase&) { t.renderComponents.rnmSettings.monochrome.value = true; },
            {"Bilinear Filter", "Edge Dilation Filter"}},
        {"monochrome RNM", "tpRnm", false,
            [](TextureBakeSettingsBase& t, FrameSettingsBase&) { t.renderComponents.rnmSettings.monochrome.value = true; },
            {"Texture Bake", "Post Filter", "Bilinear Filter", "Edge Dilation Filter"}},
        {"colour RNM", "tpRnm", false, [](TextureBakeSettingsBase&, FrameSettingsBase&) {},
            {"Texture Bake", "Bilinear Filter", "Edge Dilation Filter"}},
        {"monochrome, name only begins with tpRnm", "tpRnmX", false,
            [](TextureBakeSettingsBase& t, FrameSettingsBase&) { t.renderComponents.rnmSettings.monochrome.value = true; },
            {"Texture Bake", "Bilinear Filter", "Edge Dilation Filter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BakeScene local;
        local.addQuad("floor1", 0.0f, 0.0f, 0.375f, 1.0f);
        // Output shaders work on colour layers only: the rows whose layer
        // ends up holding plain floats leave them out.
        std::vector<std::string> journal;
        // The last expected command decides whether the camera gets shaders, so a new row that
        // wants them has to end with Output Shader.
        const bool withShaders = c.commands.back() == "Output Shader";
        if (withShaders) {
            local.scene.getCamera(0)->outputShaders.push_back(new RecordingOutputShader(journal, "first"));
            local.scene.getCamera(0)->outputShaders.push_back(new RecordingOutputShader(journal, "second"));
        }
        local.addTarget("tex", {"floor1"});
        // Applied before makeRender, so that the render is made from the settings of the row.
        c.settings(local.textureBake, local.frameSettings);
        RenderPassMap map;
        if (c.pass == "beauty")
            getOrCreateRenderPass(map, "beauty");
        else
            map[c.pass] = new WidePass(c.pass, local.registry);
        std::unique_ptr<HLBakeRender> render = local.makeRender();
        render->setMergeMode(c.merge);
        // A merge finds the merged layers in the frame.
        auto merged = [&](Frame& frame) {
            // The merged layer has to have the form the pass works on: tiled colour for beauty,
            // twelve floats per texel for the wide passes. The layers take their size from the
            // frame, so they fit whatever resolution the target has.
            const Resolution size = frame.getResolution();
            if (c.pass == "beauty")
                frame.addLayer(new TiledMemoryLayerT<Color>(c.pass, size, Vec2<int>(64, 64)));
            else
                frame.addLayer(new LinearMemoryLayerCF(c.pass, size, 12));
            frame.addLayer(new TiledMemoryLayerT<float>("Z", size, Vec2<int>(64, 64)));
        };
        // Without a merge the preparation is empty and the frame is left as runBake sets it up.
        // The merge flag goes to runBake as well as to the render.
        EXPECT_EQ(runBake(*render, map, local.io, nullptr, c.merge ? FramePreparation(merged) : nullptr, c.merge), 0u);
        EXPECT_EQ(commandsRun(local.statistics, c.pass, "tex"), c.commands);
        // Comparing the whole journal checks the order and also that neither shader ran twice.
        if (withShaders) {
            EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
        }
        // The render was given a pointer to the map, so it is destroyed before the passes in the
        // map are.
        render.reset();
        clearRenderPasses(map);
    }
}

// With bilinear filtering and dilation both off, nothing spreads values past the edges of the
// quads. The depth layer then shows coverage directly: zero or more on a covered texel, below zero
// elsewhere.
TEST_F(HLBakeRenderTest, DepthIsSetExactlyOnCoveredTexels)
{
    s.textureBake.bilinearFilter.value = false;
    s.textureBake.edgeDilation.value = 0;
    s.addTarget("tex", {"floor1", "floor2"});
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLBakeRender> render = s.makeRender();
    int frames = 0;
    ASSERT_EQ(runBake(*render, passes, s.io,
                  [&](const std::string& target, Frame& frame) {
                      ++frames;
                      EXPECT_EQ(target, "tex");
                      LayerT<float>* depth = frame.getFloatLayer("Z");
                      LayerT<Color>* colour = frame.getColorLayer("beauty");
                      // A fatal assertion inside the lambda leaves only the lambda. That is enough
                      // to keep a null layer from being read, while the bake itself goes on and
                      // its result is still checked.
                      ASSERT_NE(depth, nullptr);
                      ASSERT_NE(colour, nullptr);
                      std::vector<float> z(32 * 32);
                      std::vector<Color> c(32 * 32);
                      depth->readRegion(Region(32u, 32u), z.data(), -1);
                      colour->readRegion(Region(32u, 32u), c.data(), -1);
                      for (int y = 0; y < 32; ++y) {
                          for (int x = 0; x < 32; ++x) {
                              // The two quads in texels: columns 0 to 11 over the full height, and
                              // columns 20 to 31 in rows 0 to 15. So (11, 31) and (20, 15) are
                              // covered, while (12, 0) and (20, 16) are not.
                              const bool covered = x < 12 || (x >= 20 && y < 16);
                              const size_t i = size_t(y * 32 + x);
                              EXPECT_EQ(z[i] >= 0.0f, covered) << x << ", " << y;
                              if (covered) {
                                  // Colour is compared only where a surface lies; the test asks
                                  // nothing of the colour in the gaps.
                                  EXPECT_FLOAT_EQ(c[i].r, 0.5f) << x << ", " << y;
                              }
                          }
                      }
                  }),
        0u);
    // The texel checks sit in a callback and would prove nothing if it were not called, so the
    // number of calls is checked too.
    EXPECT_EQ(frames, 1);
}

// The factor 2.7 is cut to 2 before it multiplies the override: 256 by 128 becomes 512 by 256,
// where the untruncated factor would give a width of about 691. A target without an override keeps
// the 32 by 32 of the frame, whatever the scale.
TEST_F(HLBakeRenderTest, ResolutionOverrideIsScaledByTheTruncatedFactor)
{
    s.textureBake.resolutionScale.value = 2.7f;
    BakeTextureTargetBase& big = s.addTarget("big", {"floor1"});
    big.hasResolutionOverride.value = true;
    big.resolutionOverride.value = Vec2<int>(256, 128);
    s.addTarget("plain", {"floor1"});
    // A region smaller than the frame shows both halves of the rule: the override widens it to the
    // whole texture, and the next target has to get it back unchanged.
    s.frameSettings.regionLowerLeft.value = Vec2<int>(3, 4);
    s.frameSettings.regionTopRight.value = Vec2<int>(20, 30);
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLBakeRender> render = s.makeRender();
    std::string name;
    // Held by reference, so after each step to a new target the same name shows the settings then
    // in force.
    const FrameSettingsBase& f = render->getFrameSettings();
    ASSERT_TRUE(firstTarget(*render, passes, name));
    EXPECT_EQ(name, "big");
    EXPECT_EQ(f.resolution.value, Vec2<int>(512, 256));
    EXPECT_EQ(f.regionLowerLeft.value, Vec2<int>(0, 0));
    EXPECT_EQ(f.regionTopRight.value, Vec2<int>(512, 256));
    ASSERT_TRUE(render->nextTarget(name));
    EXPECT_EQ(name, "plain");
    EXPECT_EQ(f.resolution.value, Vec2<int>(32, 32));
    EXPECT_EQ(f.regionLowerLeft.value, Vec2<int>(3, 4));
    EXPECT_EQ(f.regionTopRight.value, Vec2<int>(20, 30));
    // Past the last target the name is cleared and no surface is left.
    EXPECT_FALSE(render->nextTarget(name));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(render->getTargetBindings().empty());
}

// Every row ends in the result 2 and differs in how far the bake gets: no pass, no target, a
// target whose surface is not in the scene, and a command that fails while running.
TEST_F(HLBakeRenderTest, GivingUpLogsTheReasonAndReturnsTwo)
{
    struct Case {
        const char* label;
        bool withPass;
        // An empty list means that no target is added at all, which is a different case from a
        // target whose surfaces cannot be found.
        std::vector<std::string> surfaces;
        bool floatLayer;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"no outputs", false, {"floor1"}, false, {"[WARNING]  No output specified, aborting baking"}},
        {"no targets", true, {}, false, {"[WARNING]  No targets specified, aborting baking"}},
        {"no shapes", true, {"floor2"}, false,
            {"[ERROR]    Instance floor2 not found, make sure it exists in the scene",
                "[WARNING]  No shapes to bake, aborting baking"}},
        {"failed render-frame command", true, {"floor1"}, true,
            {"[ERROR]    RenderFrameCommand failed: target layer beauty not defined",
                "[ERROR]    Error executing command Texture Bake, aborting"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BakeScene local;
        local.addQuad("floor1", 0.0f, 0.0f, 0.375f, 1.0f);
        if (!c.surfaces.empty())
            local.addTarget("tex", c.surfaces);
        RenderPassMap map;
        if (c.withPass)
            getOrCreateRenderPass(map, "beauty");
        std::unique_ptr<HLBakeRender> render = local.makeRender();
        // Puts a float layer under the name beauty, so the colour layer the command looks for is
        // not there and the command fails.
        auto floatLayer = [](Frame& frame) {
            frame.addLayer(new TiledMemoryLayerT<float>("beauty", frame.getResolution(), Vec2<int>(64, 64)));
        };
        // Capturing starts after the render is made, so the text holds only what the run itself
        // logs.
        zrtest::StdoutCapture capture;
        const uint32_t result = runBake(*render, map, local.io, nullptr, c.floatLayer ? FramePreparation(floatLayer) : nullptr);
        const std::string text = captureText(capture);
        EXPECT_EQ(result, 2u);
        // The search for a line starts where the one before it was found, which checks the order
        // as well as the presence. After a miss the position is npos, so the lines that follow are
        // reported as missing too.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        }
        render.reset();
        clearRenderPasses(map);
    }
}

TEST_F(HLBakeRenderTest, AnAbortedTargetReturnsOne)
{
    s.addTarget("tex", {"floor1"});
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLBakeRender> render = s.makeRender();
    std::string name;
    ASSERT_TRUE(firstTarget(*render, passes, name));
    Frame frame(Resolution(32, 32));
    // The abort comes after the target was set up and before it is rendered, so the result belongs
    // to renderTarget alone. It is 1, which a caller can tell from the 2 of a failure.
    s.io.abort();
    EXPECT_EQ(render->renderTarget(&frame, "beauty"), 1u);
    // The list still ended with its one finished mark.
    EXPECT_TRUE(s.io.finished);
}

// The render falls back to camera1 with either setting of orthoRefl, but warns about it only when
// orthoRefl is off.
TEST_F(HLBakeRenderTest, MissingCameraFallsBackToTheFirst)
{
    for (bool orthoRefl : {false, true}) {
        SCOPED_TRACE(orthoRefl);
        // Set again in each round, so the second one also starts from a name the scene does not
        // have.
        s.frameSettings.cameraName.value = "persp";
        s.textureBake.orthoRefl.value = orthoRefl;
        // The warning is logged while the render is being made, so the capture has to be in place
        // before makeRender.
        zrtest::StdoutCapture capture;
        std::unique_ptr<HLBakeRender> render = s.makeRender();
        const std::string text = captureText(capture);
        const bool warned =
            text.find("[WARNING]  Camera persp not found, using camera camera1 instead!") != std::string::npos;
        EXPECT_EQ(warned, !orthoRefl) << text;
        EXPECT_EQ(render->getFrameSettings().cameraName.value, "camera1");
    }
}

// Sampling mode 2 is turned into 4 for a bake while mode 1 stays as it is, and hard edges are
// switched on in both cases although the settings ask for them to be off.
TEST_F(HLBakeRenderTest, SamplingIsAdjustedForTextureBakes)
{
    for (uint32_t mode : {2u, 1u}) {
        s.aaSettings.samplingMode.setValue(mode);
        s.aaSettings.hardEdges.value = false;
        std::unique_ptr<HLBakeRender> render = s.makeRender();
        EXPECT_EQ(render->getAASettings().samplingMode.getValue(), mode == 2 ? 4u : 1u);
        EXPECT_TRUE(render->getAASettings().hardEdges.value);
    }
}

// A frame prepass integrator whose prepass and finalize commands only
// record that they ran, with fixed point counts.
class PrepassIntegrator : public LightIntegrator {
public:
    explicit PrepassIntegrator(std::vector<std::string>& journal) : LightIntegrator("Fake"), journal(journal) {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    // Answering true here is what gives the render its one prepass; needsFinalize likewise brings
    // in the finalize command that runs after the targets.
    bool hasFramePrepass() override { return true; }
    bool needsFinalize() override { return true; }
    FrameCommand* createFramePrepass(PassThreadData*, Scene*, GatherEventHandler*, IntersectionExtraDataRegistry*,
        SampleGenerator*) override
    {
        // The success flag is copied into the command here, so changing prepassSucceeds afterwards
        // has no effect on a command that already exists.
        return new Recorder<FrameCommand>(journal, "Fake Prepass (Frame)", prepassSucceeds);
    }
    CommandInterface* createFinalizeCommand(PassThreadData*) override
    {
        return new Recorder<CommandInterface>(journal, "Fake Finalize", finalizeSucceeds);
    }
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    void getStatistics(uint32_t& points, uint32_t& size) override
    {
        points = 17;
        size = 3;
    }

    // One template serves both kinds of command, since the prepass derives from FrameCommand and
    // the finalize from CommandInterface. Whichever form of execute is called, it writes the name
    // to the journal and returns the preset result.
    template <class Base>
    class Recorder : public Base {
    public:
        Recorder(std::vector<std::string>& journal, const std::string& name, bool succeeds)
            : Base(name, LOG_INFO, false), journal(journal), succeeds(succeeds)
        {
        }
        bool execute(RenderIOInterface&) override
        {
            // The base is a template parameter, so getName is found only when called through this.
            journal.push_back(this->getName());
            return succeeds;
        }
        // Not marked override, because with that keyword the template would compile only for a
        // base that declares this form.
        bool execute(Frame&, std::vector<LayerObserver*>&, RenderIOInterface&)
        {
            journal.push_back(this->getName());
            return succeeds;
        }
        std::vector<std::string>& journal;
        bool succeeds;
    };

    std::vector<std::string>& journal;
    // Both flags have to be set before the render asks for the commands, as the commands take
    // copies.
    bool prepassSucceeds = true;
    bool finalizeSucceeds = true;
};

// Drives the prepass by hand in the order it needs: init, resetPrepasses, nextPrepass, each target
// in turn, runPrepassStep and finishPrepasses. With two targets the journal must hold two prepass
// entries followed by a single finalize.
TEST_F(HLBakeRenderTest, GIFramePrepassRunsPerTargetThenItsFinalize)
{
    for (bool prepassOnly : {false, true}) {
        SCOPED_TRACE(prepassOnly);
        BakeScene local;
        local.addQuad("floor1", 0.0f, 0.0f, 0.375f, 1.0f);
        local.addTarget("a", {"floor1"});
        local.addTarget("b", {"floor1"});
        local.giSettings.enableGI.value = true;
        local.giSettings.renderGIPrepassOnly.value = prepassOnly;
        RenderPassMap map;
        getOrCreateRenderPass(map, "beauty");
        std::unique_ptr<HLBakeRender> render = local.makeRender();
        std::vector<std::string> journal;
        GIManagerImpl* gi = render->getGIManager();
        // Both roles can be filled by the same object. It is deleted only when the secondary
        // pointer does not share it, as that pointer would otherwise be left dangling.
        if (gi->primaryIntegrator != gi->secondaryIntegrator)
            delete gi->primaryIntegrator;
        gi->primaryIntegrator = new PrepassIntegrator(journal);
        // Counted after the swap, so the one prepass is the one the fake integrator announces.
        ASSERT_EQ(render->getNumPrepasses(), 1u);

        ASSERT_EQ(render->init(&map), 0u);
        render->resetPrepasses();
        std::string name;
        ASSERT_TRUE(render->nextPrepass());
        while (render->nextTarget(name)) {
            Frame frame(Resolution(32, 32));
            EXPECT_EQ(render->renderPrepassTarget(&frame), 0u);
        }
        EXPECT_EQ(render->runPrepassStep(), 0u);
        EXPECT_FALSE(render->nextPrepass());
        EXPECT_EQ(render->finishPrepasses(), 0u);
        EXPECT_EQ(journal,
            (std::vector<std::string>{"Fake Prepass (Frame)", "Fake Prepass (Frame)", "Fake Finalize"}));
        // The finalize runs once for the whole prepass but is noted under the last target, so b
        // lists it after its own prepass command.
        EXPECT_EQ(commandsRun(local.statistics, "GI Prepass", "b"),
            (std::vector<std::string>{"Fake Prepass (Frame)", "Fake Finalize"}));
        // Only a prepass-only run records the integrator counts when the
        // prepasses finish.
        const StatisticsNode* target = local.statistics.getRun().children.back()->children.back();
        // A full run must leave fewer than two counts on that target; a prepass-only run has to
        // put the primary integrator's 17 points and size 3 first.
        EXPECT_EQ(target->counts.size() >= 2, prepassOnly);
        if (prepassOnly) {
            EXPECT_EQ(target->counts[0], std::make_pair(std::string("Primary Integrator Points"), 17u));
            EXPECT_EQ(target->counts[1], std::make_pair(std::string("Primary Integrator Size"), 3u));
        }
        render.reset();
        clearRenderPasses(map);
    }
}

TEST_F(HLBakeRenderTest, AFailedPrepassOrFinalizeGivesUp)
{
    struct Case {
        bool prepassSucceeds;
        bool finalizeSucceeds;
        // The results expected from renderPrepassTarget and from runPrepassStep, in that order.
        uint32_t prepass;
        uint32_t finalize;
    };
    const Case cases[] = {{false, true, 2, 0}, {true, false, 0, 2}};
    for (const Case& c : cases) {
        BakeScene local;
        local.addQuad("floor1", 0.0f, 0.0f, 0.375f, 1.0f);
        local.addTarget("a", {"floor1"});
        local.giSettings.enableGI.value = true;
        RenderPassMap map;
        getOrCreateRenderPass(map, "beauty");
        std::unique_ptr<HLBakeRender> render = local.makeRender();
        std::vector<std::string> journal;
        GIManagerImpl* gi = render->getGIManager();
        if (gi->primaryIntegrator != gi->secondaryIntegrator)
            delete gi->primaryIntegrator;
        auto* integrator = new PrepassIntegrator(journal);
        // Set before init, well ahead of the point where the commands copy the flags.
        integrator->prepassSucceeds = c.prepassSucceeds;
        integrator->finalizeSucceeds = c.finalizeSucceeds;
        gi->primaryIntegrator = integrator;
        ASSERT_EQ(render->init(&map), 0u);
        render->resetPrepasses();
        ASSERT_TRUE(render->nextPrepass());
        std::string name;
        ASSERT_TRUE(render->nextTarget(name));
        Frame frame(Resolution(32, 32));
        EXPECT_EQ(render->renderPrepassTarget(&frame), c.prepass);
        // The step is run even after a failed prepass and answers for its finalize alone: 0 in the
        // first row, 2 in the second.
        EXPECT_EQ(render->runPrepassStep(), c.finalize);
        render.reset();
        clearRenderPasses(map);
    }
}

} // namespace
