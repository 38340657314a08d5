#include "bake/renderframecommand.h"

#include "bake/commandexecutor.h"
#include "bake/rendercmdthread.h"
#include "baketest.h"
#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "schema/framesettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "testsupport.h"
#include "tilerender/outputmapper.h"
#include "tilerender/tilerenderer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zr;
using zrtest::RecordingIO;

namespace {

// Records what it saw while rendering: the layers of the frame, the
// observers on the output layer and the events fired so far.
class RecordingRenderer : public RendererInterface {
public:
    explicit RecordingRenderer(std::vector<std::string>& journal) : journal(journal) {}

    // Finds the output layer by the pass's name, as the command must have added it by then, and
    // counts its observers while they are still attached. A missing layer counts as zero
    // observers.
    void render(Frame& frame, PassThreadData& master, SampleGenerator*, RenderIOInterface* io) override
    {
        journal.push_back("render");
        Layer* layer = frame.getLayer(master.pass->name);
        observersWhileRendering = layer ? layer->getObservers().size() : 0;
        // The abort is raised in the middle of the rendering, after the journal entry, so the
        // command can only notice it once render() has returned.
        if (abortWhileRendering)
            io->abort();
    }
    void renderTiles(Frame&, PassThreadData&, SampleGenerator*) override {}
    // Answering false makes the command remove the output layer from the frame after the
    // rendering.
    bool keepsOutputLayer() override { return keeps; }

    std::vector<std::string>& journal;
    bool keeps = true;
    bool abortWhileRendering = false;
    size_t observersWhileRendering = 0;
};

class EventRecorder : public GatherEventHandler::EventCallback {
public:
    explicit EventRecorder(std::vector<std::string>& journal) : journal(journal) {}
    // The fixture registers this for ShadeBegin and ShadeEnd only; they are the "event 5" and
    // "event 6" of the expected journals.
    void onEvent(int32_t event) override { journal.push_back("event " + std::to_string(event)); }
    std::vector<std::string>& journal;
};

// Ignores every notification. The tests need it only as something that can be attached, counted
// and detached.
class NoObserver : public LayerObserver {
public:
    void attach(Layer*) override {}
    void notify(const Region&, const Color*, int32_t, const std::string&) override {}
    void notify(const Region&, const float*, uint32_t, int32_t, const std::string&) override {}
    void synchronize(LayerT<Color>*) override {}
};

class WidePass : public RenderPass {
public:
    // The pass and its mapper have different names on purpose of the lookup: the layer is found
    // under "tpRnm", the pass's name, and takes only its nine floats per sample from the mapper.
    WidePass() : RenderPass("tpRnm"), mapper("wide", 9) {}
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }
    WideOutputMapper mapper;
};

class RenderFrameCommandTest : public ::testing::Test {
protected:
    // At 100 x 70 the frame is no multiple of the 64 x 64 tiles, so a tiled layer must keep the
    // true resolution apart from its tile grid.
    RenderFrameCommandTest() : renderer(journal), recorder(journal), frame(Resolution(100, 70))
    {
        // Progress and error lines must be enabled, or the captured text that the tests search
        // would lack them.
        Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_ERROR, true);
        events.registerEventCallback(&recorder, ShadeBegin);
        events.registerEventCallback(&recorder, ShadeEnd);
    }

    // Runs one command on the fixture's frame and returns its success. The capture starts before
    // execute() and its text is copied to out, because the capture itself ends with this function.
    bool run(RenderPass& pass, std::vector<LayerObserver*> observers = {})
    {
        PassThreadData data(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &settings, nullptr, true);
        RenderFrameCommand command(&data, &renderer, &events, nullptr, "Baking Texture", "Texture Bake");
        zrtest::StdoutCapture capture;
        bool ok = command.execute(frame, observers, io);
        out = capture.text();
        return ok;
    }

    // The journal comes first because the renderer and the recorder hold references to it. The
    // event handler is declared after the recorder, so it is destroyed before the callback it
    // points to.
    std::vector<std::string> journal;
    RecordingRenderer renderer;
    EventRecorder recorder;
    GatherEventHandler events;
    ZRCComplexTypeInstantiator<FrameSettingsBase> settings;
    RecordingIO io;
    Frame frame;
    std::string out;
};

TEST_F(RenderFrameCommandTest, RendersAPlainPassIntoATiledColourLayer)
{
    RenderPass pass("tpDiffuse");
    NoObserver observer;
    EXPECT_TRUE(run(pass, {&observer}));
    EXPECT_NE(out.find("[PROGRESS] Baking Texture...\n"), std::string::npos) << out;
    auto* layer = dynamic_cast<TiledMemoryLayerT<Color>*>(frame.getLayer("tpDiffuse"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getTileSize(), Vec2<int>(64, 64));
    EXPECT_EQ(layer->getResolution(), Resolution(100, 70));
    // One observer during the rendering and none on the layer afterwards: the command attaches the
    // caller's observers and detaches them itself.
    EXPECT_EQ(renderer.observersWhileRendering, 1u);
    EXPECT_TRUE(layer->getObservers().empty());
    EXPECT_EQ(journal, (std::vector<std::string>{"event 5", "render", "event 6"}));
    EXPECT_EQ(io.calls, (std::vector<std::string>{"title Baking Texture", "start", "end"}));
}

// A pass with a wide output mapper cannot use a colour layer, so the command must choose the layer
// type from the pass and the component count from its mapper.
TEST_F(RenderFrameCommandTest, AWidePassGetsACustomFloatLayerOfTheMappersSize)
{
    WidePass pass;
    EXPECT_TRUE(run(pass));
    auto* layer = dynamic_cast<LinearMemoryLayerCF*>(frame.getLayer("tpRnm"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getComponentCount(), 9u);
}

TEST_F(RenderFrameCommandTest, DepthAndMotionLayersAreAddedOnce)
{
    settings.depthChannel.value = true;
    settings.motionChannel.value = true;
    // The frame already holds a "Z" layer, of another class than the tiled ones the command
    // creates. The same pointer must be found afterwards, while the missing "MV" layer is added.
    auto* ownZ = new LinearMemoryLayerT<float>("Z", Resolution(100, 70));
    ASSERT_TRUE(frame.addLayer(ownZ));
    RenderPass pass("tpDiffuse");
    EXPECT_TRUE(run(pass));
    EXPECT_EQ(frame.getLayer("Z"), ownZ);
    EXPECT_NE(dynamic_cast<TiledMemoryLayerT<Color>*>(frame.getLayer("MV")), nullptr);
}

TEST_F(RenderFrameCommandTest, ARendererThatDropsItsLayerLeavesNone)
{
    // The layer exists during the rendering and is gone after it, yet the command still succeeds
    // and fires both events.
    renderer.keeps = false;
    RenderPass pass("gather");
    EXPECT_TRUE(run(pass));
    EXPECT_EQ(frame.getLayer("gather"), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"event 5", "render", "event 6"}));
}

// The result is false, but the end event, the detaching of the observers and the reporter's end
// call must all still happen. The output layer also stays in the frame, as the lookup below relies
// on it.
TEST_F(RenderFrameCommandTest, AnAbortFailsAfterCleaningUp)
{
    renderer.abortWhileRendering = true;
    RenderPass pass("tpDiffuse");
    NoObserver observer;
    EXPECT_FALSE(run(pass, {&observer}));
    EXPECT_TRUE(frame.getLayer("tpDiffuse")->getObservers().empty());
    EXPECT_EQ(journal, (std::vector<std::string>{"event 5", "render", "event 6"}));
    EXPECT_EQ(io.calls.back(), "end");
}

TEST_F(RenderFrameCommandTest, ALayerOfAnotherKindFailsBeforeRendering)
{
    // The name matches but the layer holds single floats instead of colours, so the command finds
    // a layer it cannot use.
    ASSERT_TRUE(frame.addLayer(new LinearMemoryLayerT<float>("tpDiffuse", Resolution(100, 70))));
    RenderPass pass("tpDiffuse");
    EXPECT_FALSE(run(pass));
    EXPECT_NE(out.find("[ERROR]    RenderFrameCommand failed: target layer tpDiffuse not defined\n"),
        std::string::npos) << out;
    EXPECT_TRUE(journal.empty());
    // The reporter is started before the layers are checked, so even this early failure has to end
    // it.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"title Baking Texture", "start", "end"}));
}

// A frame so wide that a layer of 64 x 64 tiles cannot number its tiles:
// the new layer keeps nothing, so the command refuses it before rendering.
TEST_F(RenderFrameCommandTest, ALayerWithoutStorageFailsBeforeRendering)
{
    // 4194304 pixels make 65536 tiles of 64 a row, one more than can be numbered.
    Frame wide(Resolution(64u * 65536u, 1u));
    RenderPass pass("tpDiffuse");
    PassThreadData data(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &settings, nullptr, true);
    RenderFrameCommand command(&data, &renderer, &events, nullptr, "Baking Texture", "Texture Bake");
    std::vector<LayerObserver*> observers;
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(command.execute(wide, observers, io));
    const std::string text = capture.text();
    EXPECT_NE(text.find("[ERROR]    RenderFrameCommand failed: target layer tpDiffuse not defined\n"),
        std::string::npos) << text;
    // The refused layer must not stay in the frame under the pass's name.
    EXPECT_EQ(wide.getLayer("tpDiffuse"), nullptr);
    EXPECT_TRUE(journal.empty());
}

// Layers that cannot be had for a named target are reported once, with what
// all the target's layers need. The sizes are refused before any storage is
// reserved: more than 65535 tiles a row, or more than 2^63 bytes.
TEST_F(RenderFrameCommandTest, LayersThatCannotBeAllocatedAreReportedWithTheTargetsNeeds)
{
    const uint32_t wide = 64u * 65536u; // one tile too many a row
    const struct {
        const char* name;
        Resolution resolution;
        bool wideOutput;
        bool depth;
        bool motion;
        // An output layer the frame holds already, so that "Z" fails.
        bool outputPresent;
        std::string failed;
        // Tiled layers count padded to whole tiles, the linear custom-float layer does not. In the
        // last case the floats need 36 x (2^31 - 1)^2 bytes, or 154618822512 GB, and the depth
        // layer 4 x 2^62 bytes, or 17179869184 GB, which add up to the expected 171798691696.
        std::string line;
    } cases[] = {
        // 4194304 x 64 (padded to whole tiles) x 16 bytes.
        {"a colour layer", Resolution(wide, 1), false, false, false, false, "tpDiffuse",
         "Target lightmap: 4194304 x 1 needs 4.0 GB"},
        // 4 + 1 + 4 GiB: the colour, depth and motion layers together.
        {"with depth and motion", Resolution(wide, 1), false, true, true, false, "tpDiffuse",
         "Target lightmap: 4194304 x 1 needs 9.0 GB"},
        // The layers of the target, not only the one that failed.
        {"the depth layer", Resolution(wide, 1), false, true, false, true, "Z",
         "Target lightmap: 4194304 x 1 needs 5.0 GB"},
        // (2^31 - 1)^2 x 9 channels x 4 bytes and a depth layer: far beyond
        // 64 bits.
        {"a custom-float layer", Resolution(2147483647u, 2147483647u), true, true, false, false, "tpRnm",
         "Target lightmap: 2147483647 x 2147483647 needs 171798691696.0 GB"},
    };
    zrtest::TempDir tmp;
    // The message names the directory where the storage would have been reserved, so the test
    // points it to a path it knows.
    zrtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.depthChannel.value = c.depth;
        settings.motionChannel.value = c.motion;
        Frame target(c.resolution);
        WidePass widePass;
        RenderPass plainPass("tpDiffuse");
        // A reference, since a copy into a plain RenderPass would lose the override that returns
        // the wide mapper.
        RenderPass& pass = c.wideOutput ? static_cast<RenderPass&>(widePass) : plainPass;
        if (c.outputPresent) {
            // A linear layer is not padded to tiles: 4194304 pixels of 16 bytes take 64 MB, so
            // this one can be had and the depth layer is the first to fail.
            ASSERT_TRUE(target.addLayer(new LinearMemoryLayerT<Color>(pass.name, c.resolution)));
        }
        PassThreadData data(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &settings, nullptr, true);
        RenderFrameCommand command(&data, &renderer, &events, nullptr, "Baking Texture", "Texture Bake");
        command.setTargetName("lightmap");
        std::vector<LayerObserver*> observers;
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(command.execute(target, observers, io));
        const std::string text = capture.text();
        // Both log lines are joined into one string, so the search also checks their order and
        // that nothing is logged between them.
        const std::string line = "[ERROR]    " + c.line +
                                 " for its layers, which cannot be allocated or reserved in " + tmp.path() + "\n" +
                                 "[ERROR]    RenderFrameCommand failed: target layer " + c.failed + " not defined\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // The first and the last match are at the same place only if the text occurs once.
        EXPECT_EQ(text.find("for its layers"), text.rfind("for its layers")) << text;
        EXPECT_TRUE(journal.empty());
    }
}

// Only storage that cannot be had for a named target is reported: not a
// layer of another kind, nor a failure without a target's name.
TEST_F(RenderFrameCommandTest, OtherLayerFailuresAreNotReportedAsAllocations)
{
    // Each round has just one of the two conditions for the report: first a target name with a
    // layer that is merely of the wrong type, then a layer too wide to allocate but no name.
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "a layer of another kind" : "no target name");
        Frame target(named ? Resolution(100, 70) : Resolution(64u * 65536u, 1u));
        if (named) {
            ASSERT_TRUE(target.addLayer(new LinearMemoryLayerT<float>("tpDiffuse", Resolution(100, 70))));
        }
        RenderPass pass("tpDiffuse");
        PassThreadData data(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &settings, nullptr, true);
        RenderFrameCommand command(&data, &renderer, &events, nullptr, "Baking Texture", "Texture Bake");
        if (named)
            command.setTargetName("lightmap");
        std::vector<LayerObserver*> observers;
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(command.execute(target, observers, io));
        const std::string text = capture.text();
        EXPECT_NE(text.find("RenderFrameCommand failed: target layer tpDiffuse not defined"), std::string::npos);
        // The general failure line is still required above; only the line with the memory needs
        // must be absent.
        EXPECT_EQ(text.find("for its layers"), std::string::npos) << text;
    }
}

// The list runs on the command thread; with the do-nothing observer the
// caller goes straight to the join.
TEST_F(RenderFrameCommandTest, RunsOnTheRenderCommandThread)
{
    RenderPass pass("tpDiffuse");
    PassThreadData data(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &settings, nullptr, true);
    NoObserver observer;
    RunStatistics statistics("run");
    statistics.beginPass("pass");
    statistics.beginTarget("target");
    CommandExecutor executor;
    executor.addFrameCommand(new RenderFrameCommand(&data, &renderer, &events, nullptr, "Baking Texture",
        "Texture Bake"));
    {
        // The captured text is not read here. The inner block ends the capture before the
        // expectations run.
        zrtest::StdoutCapture capture;
        runFrameCommands(executor, frame, observer, io, statistics);
    }
    EXPECT_FALSE(executor.hasFailed());
    EXPECT_TRUE(io.finished);
    EXPECT_NE(frame.getColorLayer("tpDiffuse"), nullptr);
    // The do-nothing observer is still attached to the output layer while the command thread
    // renders.
    EXPECT_EQ(renderer.observersWhileRendering, 1u);
}

} // namespace
