/*
 * Runs the image bake driver, and its prepass loop alone, over a render that computes nothing:
 * FakeRender fills layers with grey, notes what it is asked in a Record, and fails or aborts where
 * its Script says. DriverRun holds one run's configuration, script and inputs, gives
 * runImageBakeAction a factory for the FakeRender, and keeps the returned code and the captured
 * log; PrepassRun does the same for runPrepasses. A test sets the fields first, calls run(), then
 * compares code, log, record and the files in the temporary folder.
 */
#include "app/commandline.h"
#include "app/imagebake.h"
#include "app/outputformat.h"
#include "app/prepassloop.h"
#include "app/rioimpl.h"
#include "app/runinputs.h"

#include "bake/hlrender.h"
#include "config/instantiator.h"
#include "filters/minmaxdata.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "platform/runstatistics.h"
#include "scene/scene.h"
#include "schema/configroot.h"
#include "shading/renderpass.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The example room with its three meshes, which the surface transfer tests name as room, tallBox
// and shortBox. The names are joined to the folder at compile time, so THEQUARN_EXAMPLES_DIR has
// to be a string literal.
const std::vector<std::string> SCENE_FILES = {THEQUARN_EXAMPLES_DIR "/room.xml", THEQUARN_EXAMPLES_DIR "/room.qtm",
    THEQUARN_EXAMPLES_DIR "/tallBox.qtm", THEQUARN_EXAMPLES_DIR "/shortBox.qtm"};

using zrtest::contains;

// A render that fills the pass's layer with grey and records what the
// driver asked of it. Its targets are the texture bake targets.
class FakeRender : public HLImageRender {
public:
    // Copied into the render when it is made, so a test has to fill it before run(); later changes
    // are not seen.
    struct Script {
        uint32_t prepasses = 0;
        // Results of renderPrepassTarget, one per call (0 when run out).
        std::vector<uint32_t> prepassResults;
        // The render aborts the run when asked for this target (counted
        // over the whole run from 1; 0 never).
        uint32_t abortAtTarget = 0;
        // Leaves value ranges in the frame during the first pass.
        bool valueRanges = false;
        // Adds the float layer "Z", every texel the pass's number.
        bool zLayer = false;
        // The render gives up on this target (counted over the whole run
        // from 1; 0 never).
        uint32_t failAtTarget = 0;
        // Called as the render begins each target, with its number over the
        // whole run from 1: between the writes of two passes.
        std::function<void(uint32_t)> atTarget;
    };

    // What the render saw, kept by the test beyond the render's life.
    struct Record {
        // Counts runPrepassStep calls, one for each prepass whose targets are through, not one per
        // target: two prepasses over three targets leave 2.
        uint32_t steps = 0;
        // How often the driver ended the render.
        uint32_t ends = 0;
        // One entry per renderTarget call, also for a target that then gives up. Prepass targets
        // leave none, so the size tells how many targets of the passes were begun.
        std::vector<Region> renderedRegions;
        // Filled by renderPrepassTarget and renderTarget alike, in call order; an index matches
        // `rendered` only in a run without prepasses.
        std::vector<Resolution> frameSizes;
        // "<target>/<pass>" per rendered target.
        std::vector<std::string> rendered;
    };

    // The script is copied, but configuration, reporter and record are held by reference and have
    // to outlive the render. `action_` decides which list of targets is read.
    FakeRender(ZRConfigBase& configuration_, RenderIOInterface& io_, const Script& script_, Record& record_,
        uint32_t action_ = TEXTURE_BAKE)
        : configuration(configuration_), io(io_), script(script_), record(record_), action(action_)
    {
    }

    uint32_t init(RenderPassMap* outputs) override
    {
        // Keeps the driver's map itself, not a copy. beginPasses, nextPass and getNumPasses go
        // through this pointer, so init has to come before them.
        passes = outputs;
        return RENDER_OK;
    }
    // Starts one before the first, as nextPrepass counts up before it compares: with two prepasses
    // it answers true for 0 and 1, then false at 2.
    void resetPrepasses() override { prepass = -1; }
    bool nextPrepass() override
    {
        ++prepass;
        // Every prepass goes through all targets again; without this the second one would find the
        // list used up.
        target = 0;
        return prepass < int(script.prepasses);
    }
    uint32_t runPrepassStep() override
    {
        ++record.steps;
        return RENDER_OK;
    }
    uint32_t finishPrepasses() override { return RENDER_OK; }
    void beginPasses() override { passIterator = passes->begin(); }
    RenderPass* nextPass() override
    {
        // Ends on null when the map is used up. Until then each call moves on in the map's order,
        // which is by pass name, so tpAlbedo comes before tpIllumination. `passNumber` counts from
        // 1 and is what the layer "Z" and the value ranges go by.
        if (passIterator == passes->end()) {
            return nullptr;
        }
        target = 0;
        ++passNumber;
        return (passIterator++)->second;
    }
    bool nextTarget(std::string& name) override
    {
        // Serves the prepasses and the passes alike, and leaves the name empty when the targets
        // are used up. `target` restarts with each prepass or pass, while `targetsHandedOut` runs
        // on: with two targets, the third one handed out is the first target of the second pass.
        name.clear();
        if (target >= getNumTargets()) {
            return false;
        }
        // Counted up before the comparison, so the first target is 1 and a script value of 0 never
        // matches. The target is handed out all the same; it is for the driver to notice the
        // abort.
        if (++targetsHandedOut == script.abortAtTarget) {
            io.abort();
        }
        name = targetName(target);
        // Kept for renderTarget, which is told the pass's name but not the target's.
        currentTarget = name;
        ++target;
        return true;
    }
    uint32_t getNumPrepasses() override { return script.prepasses; }
    uint32_t getNumPasses() override { return uint32_t(passes->size()); }
    void endRender() override { ++record.ends; }
    void setWrittenCopies(const LayerCopies&) override {}
    uint32_t getNumTargets() override
    {
        // Read from the configuration the render was made with: after packing these are the
        // generated atlases, not the textures the caller asked for. Actions other than a surface
        // transfer, a camera render too, use the texture bake's targets.
        return action == SURFACE_TRANSFER ? configuration.surfaceTransferSettings.targets.size()
                                          : configuration.textureBakeSettings.targets.size();
    }
    std::string targetName(uint32_t index) const
    {
        // The casts are to references, so an entry of another type throws std::bad_cast instead of
        // being read as something it is not.
        if (action == SURFACE_TRANSFER) {
            return dynamic_cast<const SurfaceTransferTextureBase&>(
                *configuration.surfaceTransferSettings.targets.at(int(index)))
                .textureName.value;
        }
        return dynamic_cast<const BakeTextureTargetBase&>(*configuration.textureBakeSettings.targets.at(int(index)))
            .textureName.value;
    }

    uint32_t renderTarget(Frame* frame, const std::string& passName) override
    {
        // Notes the call first, then runs the test's hook, then gives up if told to. A failing
        // target therefore shows in the record but adds no layer to the frame.
        const FrameSettingsBase& settings = configuration.frameSettings;
        record.renderedRegions.push_back(settings.getRenderRegion());
        record.rendered.push_back(currentTarget + "/" + passName);
        record.frameSizes.push_back(frame->getResolution());
        ++targetsRendered;
        if (script.atTarget) {
            script.atTarget(targetsRendered);
        }
        if (targetsRendered == script.failAtTarget) {
            return RENDER_FAILED;
        }
        // The value tells which pass wrote "Z" last: an image that went through three passes holds
        // 3, one whose third pass failed still holds 2.
        if (script.zLayer) {
            auto* z = new LinearMemoryLayerT<float>("Z", frame->getResolution());
            std::vector<float> number(size_t(frame->getResolution().width) * frame->getResolution().height,
                float(passNumber));
            z->pasteRegion(Region(frame->getResolution()), number.data(), -1);
            frame->addLayer(z);
        }
        auto* layer = new LinearMemoryLayerT<Color>(passName, frame->getResolution());
        std::vector<Color> grey(size_t(frame->getResolution().width) * frame->getResolution().height,
            Color(0.5f, 0.5f, 0.5f, 1.0f));
        layer->pasteRegion(Region(frame->getResolution()), grey.data(), -1);
        frame->addLayer(layer);
        // Goes by the pass, not the target, so every target of the first pass gets the ranges and
        // no target of a later pass does.
        if (script.valueRanges && passNumber == 1) {
            frame->setData("MinMaxData", buildMinMaxData(MinMaxMeasurement{{{0.0f, 1.0f}}, {}, true, false}));
        }
        io.setFinished();
        return RENDER_OK;
    }
    uint32_t renderPrepassTarget(Frame* frame) override
    {
        record.frameSizes.push_back(frame->getResolution());
        // The index runs on over all prepasses, so the results are taken in call order:
        // {RENDER_OK, RENDER_FAILED} lets the first target through and fails the second. Calls
        // beyond the list succeed.
        const size_t call = prepassCalls++;
        io.setFinished();
        return call < script.prepassResults.size() ? script.prepassResults[call] : RENDER_OK;
    }

    ZRConfigBase& configuration;
    RenderIOInterface& io;
    Script script;
    Record& record;
    uint32_t action;
    std::string currentTarget;
    RenderPassMap* passes = nullptr;
    RenderPassMap::iterator passIterator;
    int prepass = -1;
    uint32_t target = 0;
    uint32_t passNumber = 0;
    uint32_t targetsHandedOut = 0;
    uint32_t targetsRendered = 0;
    size_t prepassCalls = 0;
};

void addTarget(Config& c, const std::string& name, bool override = false, int w = 0, int h = 0)
{
    // Width and height count only together with `override`. Without it the 0 x 0 of the defaults
    // is not used and the target is rendered at the frame's own resolution, 16 x 16 with
    // bakeConfig.
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    target.hasResolutionOverride.value = override;
    target.resolutionOverride.value = Vec2<int>(w, h);
    c.textureBakeSettings.targets.add(&target);
}

// A texture bake of 16 x 16 with the illumination pass, no GI.
Config bakeConfig()
{
    Config c;
    c.frameSettings.renderType.setValue(RenderType::TextureBake);
    c.frameSettings.resolution.value = Vec2<int>(16, 16);
    c.frameSettings.outputCorrection.colorCorrection.setValue(ColorCorrection::None);
    c.giSettings.enableGI.value = false;
    c.textureBakeSettings.renderComponents.illumination.value = true;
    return c;
}

// One run of the driver over the example room with a fake render.
struct DriverRun {
    zrtest::TempDir dir;
    // Given to the driver by reference and not left alone by it in every case: a camera render
    // that shows ambient occlusion switches enableGI off in here.
    Config config = bakeConfig();
    FakeRender::Script script;
    uint32_t action = TEXTURE_BAKE;
    uint32_t format = OUTPUT_TGA;
    std::string outputBase = "b";
    bool mergeMode = false;
    bool quit = false;
    std::vector<std::string> sceneFiles = SCENE_FILES;
    RunInputs inputs;

    RioImpl io{0.1f};
    FakeRender::Record record;
    // Whether the render was made with `config` itself.
    bool madeWithGivenConfiguration = false;
    uint32_t code = 0;
    std::string log;

    // Ends in a slash because file names are put straight behind it, here and in the messages the
    // tests expect from the driver.
    std::string out() const { return dir.path() + "/"; }
    bool written(const std::string& name) const { return std::filesystem::exists(out() + name); }

    uint32_t run()
    {
        // Statistics, frame and factory last only for this call; what a test may look at
        // afterwards is the code, the log, the record and the files. The record is not cleared
        // here, so a second call would add to the first one's entries.
        RunStatistics statistics("Quarn");
        LayerObserver* observer = nullptr;
        Frame frame(Resolution(0, 0));
        const ImageRenderFactory factory = [&](const ImageRenderContext& context) -> HLImageRender* {
            // The driver may render with a configuration of its own, as it does after packing a
            // surface transfer. Comparing addresses tells the two apart, and the render reads
            // whichever one the context names.
            madeWithGivenConfiguration = &context.configuration == &config;
            return new FakeRender(context.configuration, context.reporter, script, record, context.action);
        };
        zrtest::StdoutCapture capture;
        code = runImageBakeAction(sceneFiles, out(), outputBase, config, action, quit, false, format, statistics,
            &observer, io, mergeMode, frame, factory, inputs);
        log = capture.text();
        // Filled once the scene is loaded, and never with a window here.
        EXPECT_TRUE(!observer || dynamic_cast<NullObserver*>(observer));
        // The driver hands the observer over through the pointer and it is freed here. A run that
        // ends before the scene is loaded leaves it null, for which delete does nothing.
        delete observer;
        return code;
    }
};

// The width and height of an uncompressed TGA file.
std::pair<int, int> tgaSize(const std::string& path)
{
    const std::string bytes = zrtest::readFile(path);
    // The header of a TGA file is 18 bytes long. A missing or shorter file gives -1 x -1, which no
    // expected size equals.
    if (bytes.size() < 18) {
        return {-1, -1};
    }
    // Low byte first. The casts keep bytes from 0x80 up from turning negative: a width of 640 is
    // stored as 0x80, 0x02 and read as 128 | 2 << 8 = 640.
    const auto word = [&](size_t i) {
        return int(static_cast<unsigned char>(bytes[i])) | int(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    // The width is at byte 12 and the height at byte 14 of the header.
    return {word(12), word(14)};
}

// The prepass loop alone, over a render that records.
struct PrepassRun {
    Config config = bakeConfig();
    FakeRender::Script script;
    RioImpl io{0.1f};
    FakeRender::Record record;
    std::string log;

    uint32_t run()
    {
        Scene scene;
        // Made directly, without init, so the render has no pass map: its pass methods would go
        // through a null pointer, and the loop has to get by with the prepass and target methods.
        FakeRender render(config, io, script, record);
        Frame frame(Resolution(0, 0));
        zrtest::StdoutCapture capture;
        const uint32_t code = runPrepasses(render, config, io, scene, TEXTURE_BAKE, nullptr, &frame, nullptr);
        log = capture.text();
        return code;
    }
};

TEST(PrepassLoop, RendersEveryPrepassForEveryTarget)
{
    PrepassRun run;
    run.script.prepasses = 2;
    addTarget(run.config, "a");
    addTarget(run.config, "b", true, 8, 4);
    addTarget(run.config, "c");
    EXPECT_EQ(run.run(), 0u);
    std::string expected;
    // The number runs on over the prepasses: two prepasses of three targets make 6, and the second
    // one starts at 4 / 6.
    for (int i = 1; i <= 6; ++i) {
        expected += "[INFO]     Rendering prepass " + std::to_string(i) + " / 6\n";
    }
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(run.record.steps, 2u);
    // Each target's frame has its own resolution, the override's too.
    ASSERT_EQ(run.record.frameSizes.size(), 6u);
    EXPECT_EQ(run.record.frameSizes[1], Resolution(8, 4));
    EXPECT_EQ(run.record.frameSizes[2], Resolution(16, 16));
    EXPECT_FALSE(run.io.isAborted());
}

TEST(PrepassLoop, FailuresAndAborts)
{
    // A target that gives up ends the loop with 0x20000000 and an aborted one with 1223, both
    // before the step that follows the prepass's targets. An abort raised while target 2 is handed
    // out lets that step run once, and the second prepass never comes, or steps would be 2. The
    // reporter ends up aborted in all three cases, also after a plain failure.
    const struct {
        const char* name;
        std::vector<uint32_t> results;
        uint32_t abortAtTarget;
        uint32_t code;
        uint32_t steps;
    } cases[] = {
        {"a target gives up", {RENDER_OK, RENDER_FAILED}, 0, 0x20000000, 0},
        {"a target is aborted", {RENDER_ABORTED}, 0, 1223, 0},
        {"an abort at the next target still runs the step", {}, 2, 1223, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepassRun run;
        run.script.prepasses = 2;
        run.script.prepassResults = c.results;
        run.script.abortAtTarget = c.abortAtTarget;
        addTarget(run.config, "a");
        addTarget(run.config, "b");
        EXPECT_EQ(run.run(), c.code);
        EXPECT_EQ(run.record.steps, c.steps);
        EXPECT_TRUE(run.io.isAborted());
    }
}

TEST(ImageBake, RegionsGrowByTheDilationAndOutputsKeepTheirSize)
{
    // The region asked for is (100, 100) to (200, 150). A dilation of 4 moves each side out by 4.
    // With 200 the lower corner would be (-100, -100) and is held at 0, while the upper one, (400,
    // 350), still lies inside 640 x 480. A negative dilation does not shrink the region. The image
    // written stays 100 x 50 throughout, so the border rendered in addition is cut off again.
    const struct {
        int dilation;
        Region rendered;
    } cases[] = {
        {4, Region(96, 96, 204, 154, true)},
        {200, Region(0, 0, 400, 350, true)},
        {-3, Region(100, 100, 200, 150, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dilation);
        DriverRun run;
        run.config.frameSettings.resolution.value = Vec2<int>(640, 480);
        run.config.frameSettings.regionRender.value = true;
        run.config.frameSettings.regionLowerLeft.value = Vec2<int>(100, 100);
        run.config.frameSettings.regionTopRight.value = Vec2<int>(200, 150);
        run.config.textureBakeSettings.edgeDilation.value = c.dilation;
        addTarget(run.config, "t");
        EXPECT_EQ(run.run(), 0u) << run.log;
        ASSERT_EQ(run.record.renderedRegions.size(), 1u);
        EXPECT_EQ(run.record.renderedRegions[0], c.rendered);
        EXPECT_EQ(tgaSize(run.out() + "b_t_tpIllumination.tga"), std::make_pair(100, 50));
        EXPECT_TRUE(contains(run.log, "[INFO]     [1/1] Rendering t [Target 1/1] [Pass 1/1], total elapsed time: "))
            << run.log;
        EXPECT_TRUE(contains(run.log, "[PROGRESS] Done rendering! Total render time: ")) << run.log;
    }
}

TEST(ImageBake, TargetsAreSizedByTheirOverride)
{
    DriverRun run;
    run.format = OUTPUT_NONE;
    // The scale acts on the override alone: 512 * 2 = 1024 for "big", while "plain" stays at the
    // frame's 16 x 16.
    run.config.textureBakeSettings.resolutionScale.value = 2.0f;
    addTarget(run.config, "big", true, 512, 512);
    addTarget(run.config, "plain");
    EXPECT_EQ(run.run(), 0u) << run.log;
    ASSERT_EQ(run.record.frameSizes.size(), 2u);
    EXPECT_EQ(run.record.frameSizes[0], Resolution(1024, 1024));
    EXPECT_EQ(run.record.frameSizes[1], Resolution(16, 16));
    EXPECT_TRUE(std::filesystem::is_empty(run.dir.path()));
}

TEST(ImageBake, MultiLayerImagesAndValueRanges)
{
    DriverRun run;
    run.format = OUTPUT_EXR_MULTILAYER;
    // The image's name drops the extension, whatever its case, and gets its own after the target's
    // name; the value ranges keep the whole base, hence "shot.EXR_lightmap.xml". With a single
    // pass neither name holds the pass.
    run.outputBase = "shot.EXR";
    run.script.valueRanges = true;
    addTarget(run.config, "lightmap");
    EXPECT_EQ(run.run(), 0u) << run.log;
    EXPECT_TRUE(run.written("shot_lightmap.exr"));
    EXPECT_TRUE(run.written("shot.EXR_lightmap.xml"));
}

// The channels of a multi-layer image and the value of its "Z" at its
// first texel; no channels when it cannot be read.
std::pair<std::vector<std::string>, float> multiLayerContents(const std::string& path)
{
    // No pass has the number -100, so a "Z" that is absent or was not read cannot pass for a good
    // one.
    std::pair<std::vector<std::string>, float> contents{{}, -100.0f};
    bool ok = false;
    ImageInfo info;
    // Takes in what the reader prints for as long as this function runs, so it does not mix with
    // the test's own output.
    zrtest::StdoutCapture quiet;
    SimpleExrReader reader(path, ok, info, "", "", "", "");
    if (!ok) {
        return contents;
    }
    // The frame read belongs to this function and goes when it returns; names and value are copied
    // out before that.
    std::unique_ptr<Frame> frame(reader.readIntoFrame({}));
    if (!frame) {
        return contents;
    }
    for (const auto& entry : frame->getLayers()) {
        contents.first.push_back(entry.first);
    }
    if (LayerT<float>* z = frame->getFloatLayer("Z")) {
        z->readRegion(Region(0, 0, 1, 1, true), &contents.second, -1);
    }
    return contents;
}

std::vector<std::string> colorChannels(const std::vector<std::string>& layers)
{
    // Gives the names in sorted order, as the frame read back lists them: "Z" comes before any
    // "tp..." because capitals sort first, and each layer has its channels as A, B, G, R. The
    // layers passed in have to be sorted already. {"tpAlbedo"} gives Z, tpAlbedo.A, tpAlbedo.B,
    // tpAlbedo.G and tpAlbedo.R.
    std::vector<std::string> channels = {"Z"};
    for (const std::string& layer : layers) {
        for (const char* channel : {".A", ".B", ".G", ".R"}) {
            channels.push_back(layer + channel);
        }
    }
    return channels;
}

TEST(ImageBake, MultiLayerImagesHoldEveryPassRenderedSoFar)
{
    // In name order, which is both the order the passes are rendered in and the order of the
    // channels in the file.
    const std::vector<std::string> everyPass = {"tpAlbedo", "tpIllumination", "tpNormals"};
    const struct {
        const char* name;
        // Targets a and b over three passes: targets 1 and 2 of the run in
        // the first pass, 5 and 6 in the last.
        uint32_t failAtTarget;
        // A multi-layer image of target a there before the run, holding
        // these layers.
        std::vector<std::string> before;
        uint32_t code;
        std::vector<std::string> passes;
        float z;
    } cases[] = {
        {"every pass", 0, {}, 0, everyPass, 3.0f},
        {"the last pass fails at its first target", 5, {}, 0x20000000, {"tpAlbedo", "tpIllumination"}, 2.0f},
        {"a file there before the run", 0, {"stale", "tpNormals"}, 0, everyPass, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.format = OUTPUT_EXR_MULTILAYER;
        run.script.zLayer = true;
        run.script.failAtTarget = c.failAtTarget;
        run.config.textureBakeSettings.renderComponents.albedo.value = true;
        run.config.textureBakeSettings.renderComponents.normals.value = true;
        addTarget(run.config, "a");
        addTarget(run.config, "b");
        if (!c.before.empty()) {
            // The old image holds "stale", which the run does not render, and "tpNormals", which
            // it does. The expected channels have no "stale", so the first pass has to start a new
            // image and not add to the one it finds.
            Frame before(Resolution(16, 16));
            for (const std::string& layer : c.before) {
                before.addLayer(new LinearMemoryLayerT<Color>(layer, Resolution(16, 16)));
            }
            ASSERT_TRUE(writeTiledEXRFrame(run.out() + "b_a.exr", before, true));
        }
        EXPECT_EQ(run.run(), c.code) << run.log;
        for (const char* target : {"b_a.exr", "b_b.exr"}) {
            const auto contents = multiLayerContents(run.out() + target);
            EXPECT_EQ(contents.first, colorChannels(c.passes)) << target;
            EXPECT_EQ(contents.second, c.z) << target;
        }
        // One line per target and pass, in the run's order.
        size_t at = 0;
        for (uint32_t line = 1; line <= (c.failAtTarget ? c.failAtTarget : 6); ++line) {
            at = run.log.find("[" + std::to_string(line) + "/6] Rendering ", at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << run.log;
        }
    }
}

// A pass adds its layers to the image the run committed for the passes
// before, read by its folder and name without following a link and only
// while that is the file committed: another process that exchanges the
// image's name with a link to a private image (or puts another file there)
// while the next pass renders makes that write fail, status 12; the private
// image's layers go nowhere and nothing is written.
TEST(ImageBake, APassAddsOnlyToTheImageTheRunCommitted)
{
    const struct {
        const char* name;
        // What is put at the image's name as the second pass renders.
        std::function<void(const std::string& image, const std::string& privateImage)> swap;
    } cases[] = {
        {"a link to a private image exchanged with its name",
         [](const std::string& image, const std::string& privateImage) {
             const std::string link = image + ".link";
             // ASSERT_EQ inside the lambda returns from the lambda alone: the bake goes on, but
             // the test is still marked as failed.
             ASSERT_EQ(symlink(privateImage.c_str(), link.c_str()), 0);
             // Both names change places in one step, so the image's name is never absent.
             // Afterwards it is a link to the private image, and the ".link" name holds the image
             // the run wrote.
             ASSERT_EQ(renameat2(AT_FDCWD, image.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
         }},
        {"a copy of the private image renamed over its name",
         [](const std::string& image, const std::string& privateImage) {
             // A regular file this time, so refusing links would not be enough: only the
             // comparison with the file the run committed tells it apart.
             std::filesystem::copy_file(privateImage, image + ".copy");
             ASSERT_EQ(rename((image + ".copy").c_str(), image.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.format = OUTPUT_EXR_MULTILAYER;
        run.config.textureBakeSettings.renderComponents.albedo.value = true;
        addTarget(run.config, "a");
        const std::string image = run.out() + "b_a.exr";
        const std::string privateImage = run.out() + "private.exr";
        Frame secret(Resolution(16, 16));
        // The layer's name is the marker: a channel "secret.R" in any other image would show that
        // the private one had been read and written out again.
        secret.addLayer(new LinearMemoryLayerT<Color>("secret", Resolution(16, 16)));
        ASSERT_TRUE(writeTiledEXRFrame(privateImage, secret, true));
        ASSERT_EQ(chmod(privateImage.c_str(), 0600), 0);
        const std::string privateBytes = zrtest::readFile(privateImage);
        // Target 2 is the second pass's: the first pass's image is in place.
        run.script.atTarget = [&](uint32_t target) {
            if (target == 2) {
                c.swap(image, privateImage);
            }
        };
        EXPECT_EQ(run.run(), 0x2000000Cu) << run.log;
        EXPECT_TRUE(contains(run.log, "[ERROR]    Could not write " + image
                                          + ": it was replaced while it was written\n"))
            << run.log;
        EXPECT_EQ(zrtest::readFile(privateImage), privateBytes);
        // What was put at the image's name is as it was put there.
        EXPECT_EQ(zrtest::readFile(image), privateBytes);
        for (const std::string& name : zrtest::listNames(run.dir.path())) {
            // rfind from position 0 can match only at the start, so a result of 0 means that the
            // name begins with ".ZRR".
            EXPECT_NE(name.rfind(".ZRR", 0), 0u) << name;
            const std::string path = run.out() + name;
            // Leaves out the private image, the name that was exchanged, and links, since these
            // lead to the secret layer by the test's own doing. What remains includes the run's
            // first image, which the exchange left under the ".link" name.
            if (name != "private.exr" && name != "b_a.exr" && !std::filesystem::is_symlink(path)) {
                const auto contents = multiLayerContents(path);
                EXPECT_EQ(std::count(contents.first.begin(), contents.first.end(), "secret.R"), 0) << name;
            }
        }
    }
}

TEST(ImageBake, MultiLayerValueRangesAreThePassesOfARunOfSeveral)
{
    // The ranges' file bears the pass's name only when the run has more than one pass. With albedo
    // on there are two, and tpAlbedo, the first, is the one that leaves ranges.
    const struct {
        bool albedo;
        std::string written;
        std::string absent;
    } cases[] = {
        {false, "b_t.xml", "b_t_tpIllumination.xml"},
        {true, "b_t_tpAlbedo.xml", "b_t.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        DriverRun run;
        run.format = OUTPUT_EXR_MULTILAYER;
        run.script.valueRanges = true;
        run.config.textureBakeSettings.renderComponents.albedo.value = c.albedo;
        addTarget(run.config, "t");
        EXPECT_EQ(run.run(), 0u) << run.log;
        EXPECT_TRUE(run.written(c.written));
        EXPECT_FALSE(run.written(c.absent));
    }
}

TEST(ImageBake, ValueRangesAreWrittenOnlyForThePassThatLeftThem)
{
    DriverRun run;
    run.script.valueRanges = true;
    // A second pass is needed here: the render leaves ranges in the first one only, and a driver
    // that carried them over would write a file for tpIllumination too.
    run.config.textureBakeSettings.renderComponents.albedo.value = true;
    addTarget(run.config, "t");
    EXPECT_EQ(run.run(), 0u) << run.log;
    // Passes in name order: tpAlbedo first.
    EXPECT_TRUE(run.written("b_t_tpAlbedo.xml"));
    EXPECT_FALSE(run.written("b_t_tpIllumination.xml"));
    EXPECT_TRUE(run.written("b_t_tpIllumination.tga"));
}

TEST(ImageBake, AnAbortAfterATargetKeepsItsOutputs)
{
    DriverRun run;
    // There is one pass, so number 2 is "second": the abort comes when "first" is already
    // rendered, and its image has to be on disk although the run ends with 1223.
    run.script.abortAtTarget = 2;
    addTarget(run.config, "first");
    addTarget(run.config, "second");
    EXPECT_EQ(run.run(), 1223u) << run.log;
    EXPECT_TRUE(run.written("b_first_tpIllumination.tga"));
    EXPECT_FALSE(run.written("b_second_tpIllumination.tga"));
    EXPECT_FALSE(contains(run.log, "Done rendering!")) << run.log;
}

// The render's end, where the GI integrators write their caches, comes only
// from a run that did all it was asked for.
TEST(ImageBake, OnlyARunThatDidAllItWasAskedForEndsTheRender)
{
    const struct {
        const char* name;
        std::function<void(DriverRun&)> setup;
        uint32_t code;
        uint32_t ends;
    } cases[] = {
        {"every target written", [](DriverRun&) {}, 0, 1},
        {"the GI prepasses alone",
            [](DriverRun& r) {
                r.config.giSettings.enableGI.value = true;
                // The prepasses are all that is asked for here, so a run that renders neither
                // target still counts as complete and ends the render once.
                r.config.giSettings.renderGIPrepassOnly.value = true;
            },
            0, 1},
        {"a prepass that gives up",
            [](DriverRun& r) {
                r.script.prepasses = 1;
                r.script.prepassResults = {RENDER_FAILED};
            },
            0x20000000, 0},
        {"an abort after a target", [](DriverRun& r) { r.script.abortAtTarget = 2; }, 1223, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        // Both targets are there in every case, so that an abort at target 2 falls on "second",
        // after "first" has been rendered.
        addTarget(run.config, "first");
        addTarget(run.config, "second");
        c.setup(run);
        EXPECT_EQ(run.run(), c.code) << run.log;
        EXPECT_EQ(run.record.ends, c.ends);
    }
}

TEST(ImageBake, QuitLeavesTheRunAbortedAfterSuccess)
{
    DriverRun run;
    // With `quit` the reporter is aborted once the run has succeeded, so isAborted() by itself
    // does not mean failure; the code, still 0, is what tells.
    run.quit = true;
    addTarget(run.config, "t");
    EXPECT_EQ(run.run(), 0u) << run.log;
    EXPECT_TRUE(run.io.isAborted());
}

TEST(ImageBake, RefusalsBeforeRendering)
{
    const struct {
        const char* name;
        std::function<void(DriverRun&)> setup;
        uint32_t code;
        std::string line;
        // How many targets were rendered before the refusal. It is above 0 only where a good
        // target comes before the bad one, since sizes are looked at target by target.
        size_t rendered = 0;
    } cases[] = {
        {"a later target without pixels",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             addTarget(r.config, "empty", true, 0, 512);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 'empty' with invalid dimension 0x512.\n", 1},
        {"a target without pixels in the prepasses",
         [](DriverRun& r) {
             r.script.prepasses = 1;
             addTarget(r.config, "empty", true, 512, 512);
             // The driver makes 0 x 0 of 512 x 512 at this scale, as the expected line shows, and
             // refuses the target as soon as the prepass reaches it.
             r.config.textureBakeSettings.resolutionScale.value = 0.5f;
         },
         0x20000008, "[ERROR]    BakeTextureTarget 'empty' with invalid dimension 0x0.\n"},
        {"no components",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             // Illumination is the only component bakeConfig switches on, so without it there is
             // no pass left to render.
             r.config.textureBakeSettings.renderComponents.illumination.value = false;
         },
         0x2000000A, "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"a scripted pass without bake()",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             // Illumination stays on beside the script, yet the run is refused as a whole: a
             // scripted pass that cannot be set up is not dropped in favour of the others.
             r.config.textureBakeSettings.renderComponents.lua.value = true;
             r.config.textureBakeSettings.renderComponents.luaSettings.scriptFile.value =
                 r.dir.write("s.lua", "function setup() end");
         },
         0x2000000A,
         "[ERROR]    Lua pass: function bake() not found (must be present for custom bake).\n"
         "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"a binary script",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             r.config.textureBakeSettings.renderComponents.lua.value = true;
             r.config.textureBakeSettings.renderComponents.luaSettings.scriptFile.value =
                 r.dir.write("s.lua", "\x1bLua");
         },
         0x2000000A, "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"a region without area",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             r.config.frameSettings.regionRender.value = true;
             // The frame is 16 wide and the region spans x from 20 to 30, so it has an area of its
             // own but none inside the frame.
             r.config.frameSettings.regionLowerLeft.value = Vec2<int>(20, 0);
             r.config.frameSettings.regionTopRight.value = Vec2<int>(30, 16);
         },
         0x20000009, "[ERROR]    Specified render region has no area or lies outside resolution range.\n"},
        {"a camera render of no resolution",
         [](DriverRun& r) {
             // No target is added: the frame's resolution of 0 x 0 is enough for the refusal, with
             // the same code and line as a region without area.
             r.action = RENDER;
             r.config.frameSettings.renderType.setValue(RenderType::Render);
             r.config.frameSettings.resolution.value = Vec2<int>(0, 0);
         },
         0x20000009, "[ERROR]    Specified render region has no area or lies outside resolution range.\n"},
        {"a missing scene file",
         [](DriverRun& r) {
             addTarget(r.config, "t");
             // Takes the place of the whole list, so nothing of the example room is loaded; the
             // code is the general one that a failed render gives too.
             r.sceneFiles = {"missing.xml"};
         },
         0x20000000, "[ERROR]    Unable to read scene file: missing.xml\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        c.setup(run);
        EXPECT_EQ(run.run(), c.code);
        EXPECT_TRUE(contains(run.log, c.line)) << run.log;
        EXPECT_EQ(run.record.renderedRegions.size(), c.rendered);
        EXPECT_FALSE(contains(run.log, "Done rendering!")) << run.log;
    }
}

using TransferTexture = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
using TransferTarget = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;

// A surface transfer into the texture "atlas" of the room's meshes named,
// by their "lightmap" uv set, packed into 64 x 64 when `pack`.
void addTransferTexture(Config& c, const std::vector<std::string>& targets, bool pack)
{
    c.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
    // The uv set comes from the texture bake's settings, also for a surface transfer.
    c.textureBakeSettings.uvSet.value = "lightmap";
    TransferTexture texture;
    texture.textureName.value = "atlas";
    texture.uvPackSettings.enabled.value = pack;
    // An upper bound, not the size of every atlas: the packing test accepts any size from 1 to 64
    // each way.
    texture.uvPackSettings.resolution.value = Vec2<int>(64, 64);
    for (const std::string& name : targets) {
        TransferTarget target;
        target.target.value = name;
        texture.targetSurfaces.add(&target);
    }
    // Added last, when the texture already has its surfaces and its packing settings.
    c.surfaceTransferSettings.targets.add(&texture);
}

const TransferTexture& transferTexture(const ZRConfigBase& c, unsigned int i)
{
    return dynamic_cast<const TransferTexture&>(*c.surfaceTransferSettings.targets.at(int(i)));
}

TEST(ImageBake, SurfaceTransferPacksItsAtlasesFirst)
{
    const std::vector<std::string> room = {"room", "tallBox", "shortBox"};
    const struct {
        const char* name;
        bool pack;
        std::vector<std::string> targets;
        // out/b.xml made a directory: the packed file cannot be written.
        bool blockFile;
        uint32_t code;
        bool packedFile;
        std::string line;
    } cases[] = {
        {"packed", true, room, false, 0, true, ""},
        {"nothing to pack", false, room, false, 0, false, ""},
        {"a missing target", true, {"room", "nope"}, false, 0x2000000D, false,
         "[ERROR]    Failed to find SurfaceTransfer target mesh nope\n"},
        // Rendered all the same; the run then ends as a failed write.
        {"a packed file that cannot be written", true, room, true, 0x2000000C, false,
         "[ERROR]    Error creating xml writer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.action = SURFACE_TRANSFER;
        addTransferTexture(run.config, c.targets, c.pack);
        if (c.blockFile) {
            // A directory under that name cannot be opened as a file for writing, so the packed
            // configuration fails to be written while the images beside it still can be.
            std::filesystem::create_directory(run.out() + "b.xml");
        }
        EXPECT_EQ(run.run(), c.code) << run.log;
        EXPECT_TRUE(contains(run.log, c.line)) << run.log;
        // written() is true for a directory as well, so the one put there by the test has to be
        // left out.
        EXPECT_EQ(run.written("b.xml") && !c.blockFile, c.packedFile);
        // The caller's configuration is never the packed one.
        ASSERT_EQ(run.config.surfaceTransferSettings.targets.size(), 1u);
        EXPECT_EQ(transferTexture(run.config, 0).textureName.value, "atlas");
        EXPECT_EQ(transferTexture(run.config, 0).uvPackSettings.enabled.value, c.pack);

        // A mesh that is not found ends the run while packing, before any target is announced or
        // rendered, so the checks below do not apply.
        if (c.code == 0x2000000D) {
            EXPECT_TRUE(run.record.rendered.empty());
            EXPECT_FALSE(contains(run.log, "Rendering")) << run.log;
            continue;
        }
        if (!c.pack) {
            // With nothing to pack no copy is made: the render works on the caller's own
            // configuration, and the texture keeps its plain name "atlas".
            EXPECT_TRUE(run.madeWithGivenConfiguration);
            EXPECT_EQ(run.record.rendered, std::vector<std::string>{"atlas/tpIllumination"});
            continue;
        }
        EXPECT_FALSE(run.madeWithGivenConfiguration);
        // The render baked the generated atlases at their own sizes, each
        // written out under its generated name.
        ASSERT_FALSE(run.record.rendered.empty());
        // Illumination is the only pass and there are no prepasses, so entry i of `rendered` and
        // of `frameSizes` both belong to atlas i, named atlas_0, atlas_1 and so on.
        for (size_t i = 0; i < run.record.rendered.size(); ++i) {
            const std::string name = "atlas_" + std::to_string(i);
            EXPECT_EQ(run.record.rendered[i], name + "/tpIllumination");
            EXPECT_TRUE(run.written("b_" + name + "_tpIllumination.tga")) << name;
            const Resolution size = run.record.frameSizes[i];
            EXPECT_TRUE(size.width > 0 && size.width <= 64 && size.height > 0 && size.height <= 64) << name;
        }
        if (!c.packedFile) {
            continue;
        }
        // The file holds the configuration rendered with.
        Config packed;
        ASSERT_TRUE(readConfigXML(run.out() + "b.xml", packed));
        ASSERT_EQ(packed.surfaceTransferSettings.targets.size(), run.record.rendered.size());
        for (unsigned int i = 0; i < packed.surfaceTransferSettings.targets.size(); ++i) {
            const TransferTexture& texture = transferTexture(packed, i);
            EXPECT_EQ(texture.textureName.value + "/tpIllumination", run.record.rendered[i]);
            EXPECT_TRUE(texture.hasResolutionOverride.value);
            // Each generated texture carries its size as a resolution override, and the file has
            // to hold the very size that was rendered.
            EXPECT_EQ(Resolution(texture.resolutionOverride.value), run.record.frameSizes[i]);
        }
    }
}

// Every file a bake can write is checked against the run's inputs before
// the first is written: a clash anywhere leaves the folder as it was.
TEST(ImageBake, AnOutputThatIsAnInputStopsTheRunBeforeAnyWrite)
{
    const struct {
        const char* name;
        std::function<void(DriverRun&)> setup;
        // The file under the output's name that the run reads.
        std::string input;
    } cases[] = {
        {"an image", [](DriverRun&) {}, "b_second_tpIllumination.tga"},
        {"an image of a merge", [](DriverRun& r) { r.mergeMode = true; }, "b_second_tpIllumination.tga"},
        {"value ranges", [](DriverRun&) {}, "b_second_tpIllumination.xml"},
        {"a JPEG image", [](DriverRun& r) { r.format = OUTPUT_JPEG; }, "b_first_tpIllumination.jpg"},
        {"a multi-layer image", [](DriverRun& r) { r.format = OUTPUT_EXR_MULTILAYER; }, "b_second.exr"},
        {"multi-layer value ranges", [](DriverRun& r) { r.format = OUTPUT_EXR_MULTILAYER; }, "b_first.xml"},
        {"multi-layer value ranges of a pass",
         [](DriverRun& r) {
             r.format = OUTPUT_EXR_MULTILAYER;
             // Makes two passes. The fake render leaves ranges in the first one only, tpAlbedo, so
             // this run would never write the ranges of tpIllumination; the name clashes all the
             // same, because the check covers what a bake can write, not what it turns out to
             // write.
             r.config.textureBakeSettings.renderComponents.albedo.value = true;
         },
         "b_second_tpIllumination.xml"},
        {"a wide pass's third image",
         [](DriverRun& r) { r.config.textureBakeSettings.renderComponents.rnm.value = true; },
         "b_first_tpRnm 2.tga"},
        {"the packed configuration of a surface transfer",
         [](DriverRun& r) {
             r.action = SURFACE_TRANSFER;
             // The loop below adds "first" and "second" before it calls the set-up; a surface
             // transfer takes its targets from the other list.
             r.config.textureBakeSettings.targets.clear();
             addTransferTexture(r.config, {"room", "tallBox", "shortBox"}, true);
         },
         "b.xml"},
        {"an atlas of a surface transfer",
         [](DriverRun& r) {
             r.action = SURFACE_TRANSFER;
             r.config.textureBakeSettings.targets.clear();
             // The names atlas_0 and on exist only once the textures are packed. Packing therefore
             // has to come before the check, and writing b.xml after it, or the folder would not
             // stay as it was.
             addTransferTexture(r.config, {"room", "tallBox", "shortBox"}, true);
         },
         "b_atlas_0_tpIllumination.tga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        addTarget(run.config, "first");
        addTarget(run.config, "second");
        run.script.valueRanges = true;
        // Runs after the defaults above, so that a case can replace them.
        c.setup(run);
        const std::string input = run.dir.write(c.input, "an input");
        // Named by another path: the files are compared, not the names.
        run.inputs.add(run.dir.path() + "/./" + c.input);
        EXPECT_EQ(run.run(), 0x20000002u) << run.log;
        // The line gives the output as the driver spells it and the input as it was added, "/./"
        // included.
        EXPECT_TRUE(contains(run.log, "[ERROR]    Output file " + run.out() + c.input
                                          + " would overwrite the input file " + run.dir.path() + "/./" + c.input
                                          + "\n"))
            << run.log;
        EXPECT_TRUE(run.record.rendered.empty());
        EXPECT_EQ(zrtest::readFile(input), "an input");
        // The loop alone would pass on an empty folder; the count makes sure that the input is
        // still there and that nothing else is.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
            ++files;
            EXPECT_EQ(entry.path().filename().string(), c.input);
        }
        EXPECT_EQ(files, 1u);
    }

    // Inputs elsewhere do not stop it.
    DriverRun run;
    addTarget(run.config, "first");
    // The name only begins like that of the output, so it is another file and the run goes ahead.
    run.inputs.add(run.dir.write("b_first_tpIllumination.tga.orig", "an input"));
    EXPECT_EQ(run.run(), 0u) << run.log;
    EXPECT_TRUE(run.written("b_first_tpIllumination.tga"));
}

TEST(ImageBake, CameraRenderShowsAmbientOcclusionAlone)
{
    const struct {
        const char* name;
        // Only all three together, GI on, final gather as the primary integrator and the
        // visualisation asked for, give the single tpAO pass. Each of the other cases takes one of
        // them away and gets "beauty".
        bool gi;
        uint32_t primary;
        bool visualise;
        bool ao;
    } cases[] = {
        {"final gather occlusion shown", true, LightIntegratorType::FinalGather, true, true},
        {"GI off", false, LightIntegratorType::FinalGather, true, false},
        {"another primary integrator", true, LightIntegratorType::PathTracer, true, false},
        {"not asked", true, LightIntegratorType::FinalGather, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.action = RENDER;
        run.config.frameSettings.renderType.setValue(RenderType::Render);
        run.config.giSettings.enableGI.value = c.gi;
        run.config.giSettings.primaryIntegrator.setValue(c.primary);
        run.config.giSettings.fgAOVisualize.value = c.visualise;
        // The fake render takes its targets from the texture bake's list for a camera render too;
        // without this one it would render nothing.
        addTarget(run.config, "t");
        EXPECT_EQ(run.run(), 0u) << run.log;
        const std::string pass = c.ao ? "tpAO" : "beauty";
        EXPECT_EQ(run.record.rendered, std::vector<std::string>{"t/" + pass});
        EXPECT_TRUE(run.written("b_t_" + pass + ".tga"));
        // Compared with `ao` as a truth value, so the two lines have to be there in the first case
        // and absent from the others.
        EXPECT_EQ(contains(run.log,
                      "[INFO]     Visualization of Ambient Occlusion is requested.\n"
                      "[INFO]     A single AO pass will been renderer, all other passes are ignored.\n"),
            c.ao)
            << run.log;
        // The occlusion stands in for the GI, which is switched off.
        EXPECT_EQ(run.config.giSettings.enableGI.value, c.gi && !c.ao);
    }
}

// A script set-up that runs on until the reporter is aborted ends the run
// as aborted, not as a run without components.
TEST(ImageBake, AnAbortedScriptSetUpEndsTheRunAsAborted)
{
    DriverRun run;
    addTarget(run.config, "t");
    run.config.textureBakeSettings.renderComponents.lua.value = true;
    // The script has a bake() and would be accepted if its setup() ever returned, so only the
    // abort can end this set-up.
    run.config.textureBakeSettings.renderComponents.luaSettings.scriptFile.value =
        run.dir.write("s.lua", "function setup() while true do end end\nfunction bake() return {0, 0, 0, 0} end");
    // Aborted before the run starts, so the test needs no second thread: the driver must not clear
    // the state, and the script's endless loop has to notice it.
    run.io.abort();
    EXPECT_EQ(run.run(), 1223u);
    EXPECT_FALSE(contains(run.log, "No valid")) << run.log;
    EXPECT_FALSE(contains(run.log, "[ERROR]    Lua pass")) << run.log;
    // No target may be reached, although the illumination pass is switched on beside the script.
    EXPECT_TRUE(run.record.renderedRegions.empty());
}

} // namespace
} // namespace zr
