// The vertex and point cloud bake drivers with renders that record what the
// drivers ask of them: output names, value counts, input clouds, prepasses,
// aborts and failures.
#include "app/commandline.h"
#include "app/rioimpl.h"
#include "app/runinputs.h"
#include "app/vertexbake.h"
#include "examplebake.h"
#include "bake/hlrender.h"
#include "config/instantiator.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "programrunner.h"
#include "schema/configroot.h"
#include "shading/renderpass.h"
#include "testsupport.h"
#include "tilerender/outputmapper.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// Adjacent string literals are joined at compile time, so the macro has to be a literal. The
// fake-render runs and the runs of the real program both start from this list.
const std::vector<std::string> SCENE_FILES = {THEQUARN_EXAMPLES_DIR "/room.xml", THEQUARN_EXAMPLES_DIR "/room.qtm",
    THEQUARN_EXAMPLES_DIR "/tallBox.qtm", THEQUARN_EXAMPLES_DIR "/shortBox.qtm"};

using zrtest::contains;

using zrtest::occurrences;

// What a fake render is told to do, and what it saw.
struct Script {
    // Handed out in this order, from the start again in each prepass and each pass.
    std::vector<std::string> targets = {"body"};
    uint32_t prepasses = 0;
    // The render aborts the run when it hands out this target (counted over
    // the whole run from 1; 0 never).
    uint32_t abortAtTarget = 0;
    // renderTarget's result for every call.
    uint32_t renderResult = RENDER_OK;
    // The passes the render walks instead of the driver's map, when set:
    // name and wide output size (0: none).
    std::vector<std::pair<std::string, uint32_t>> ownPasses;

    // Counts renderPrepassTarget calls, so 3 targets in 2 prepasses give 6. The steps below are
    // counted apart from them.
    uint32_t prepassTargets = 0;
    uint32_t steps = 0;
    // How often the driver ended the render.
    uint32_t ends = 0;
    // One entry for each prepass or render call of the point cloud fake, in call order. The tests
    // compare the addresses and don't look into the clouds, which may be gone once the driver
    // returns.
    std::vector<const PointCloud*> inputs;
    std::vector<uint32_t> outputValueCounts;
};

class WidePass : public RenderPass {
public:
    WidePass(const std::string& name, uint32_t size) : RenderPass(name), mapper("wide", size) {}
    // Points into this object, so the mapper must not be used after the pass is destroyed.
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }

private:
    WideOutputMapper mapper;
};

// The protocol both fakes share: the driver's passes in name order (or the
// script's own), the script's targets.
template <class Base>
class FakeCloudRender : public Base {
public:
    // Keeps references, so the reporter and the script have to outlive the render. The script
    // belongs to the test, which is why its counters can be read after the run.
    FakeCloudRender(RenderIOInterface& io_, Script& script_) : io(io_), script(script_)
    {
        for (const auto& pass : script.ownPasses) {
            // A size of 0 gives a plain pass without a wide mapper of its own. With 9 the pass
            // carries a mapper of 9 values, from which the point cloud driver sizes its output.
            if (pass.second > 0) {
                own.emplace_back(new WidePass(pass.first, pass.second));
            } else {
                own.emplace_back(new RenderPass(pass.first));
            }
        }
    }

    uint32_t init(RenderPassMap* outputs) override
    {
        // Collects the driver's passes without taking ownership of them.
        for (auto& entry : *outputs) {
            passes.push_back(entry.second);
        }
        // The script's passes replace the driver's and aren't added to them. The raw pointers stay
        // valid because `own` holds the passes as long as the render lives.
        if (!own.empty()) {
            passes.clear();
            for (auto& pass : own) {
                passes.push_back(pass.get());
            }
        }
        return RENDER_OK;
    }
    // One before the first, since nextPrepass counts up before it compares. With two prepasses the
    // index goes 0, 1, 2, and the third call returns false.
    void resetPrepasses() override { prepass = -1; }
    bool nextPrepass() override
    {
        ++prepass;
        // Each prepass walks the targets from the start. Without this the second prepass would
        // find none left.
        target = 0;
        return prepass < int(script.prepasses);
    }
    uint32_t runPrepassStep() override
    {
        ++script.steps;
        return RENDER_OK;
    }
    uint32_t finishPrepasses() override { return RENDER_OK; }
    void beginPasses() override { nextPassIndex = 0; }
    // Returns null after the last pass, which ends the driver's loop. The target index is reset
    // first, so that each pass sees the full list of targets.
    RenderPass* nextPass() override
    {
        target = 0;
        return nextPassIndex < passes.size() ? passes[nextPassIndex++] : nullptr;
    }
    bool nextTarget(std::string& name) override
    {
        if (target >= script.targets.size()) {
            return false;
        }
        // handedOut starts at 0 and is raised before the comparison, so the first target counts as
        // 1 and an abortAtTarget of 0 doesn't match. It isn't reset between passes, and prepasses
        // count too.
        if (++handedOut == script.abortAtTarget) {
            // The target is still handed out after the abort, so the driver has to notice the
            // abort by itself and can't rely on the target list running dry.
            io.abort();
        }
        name = script.targets[target++];
        return true;
    }
    uint32_t getNumPrepasses() override { return script.prepasses; }
    uint32_t getNumPasses() override { return uint32_t(passes.size()); }
    // Targets of one pass, not of the run. The totals in the driver's messages are products: 3
    // targets in 2 prepasses show up as "prepass 6 / 6".
    uint32_t getNumTargets() override { return uint32_t(script.targets.size()); }
    // Only counted here. The tests use it to tell a run that finished from one that failed or was
    // aborted.
    void endRender() override { ++script.ends; }

protected:
    RenderIOInterface& io;
    Script& script;
    // Owns the scripted passes, while `passes` below holds bare pointers either to these or to the
    // driver's.
    std::vector<std::unique_ptr<RenderPass>> own;
    std::vector<RenderPass*> passes;
    size_t nextPassIndex = 0;
    int prepass = -1;
    size_t target = 0;
    uint32_t handedOut = 0;
};

// Gives a cloud of two vertices per target.
class FakeVertexRender : public FakeCloudRender<HLVertexRender> {
public:
    using FakeCloudRender::FakeCloudRender;

    uint32_t renderTarget(PointCloud*& result) override
    {
        // A render that gives up leaves `result` as it was and doesn't report itself finished.
        if (script.renderResult != RENDER_OK) {
            return script.renderResult;
        }
        auto* cloud = new WexelPointCloud();
        cloud->addSample(Vec3<float>(0.0f, 1.0f, 0.0f), 0, Vec3<float>(0.0f, 0.0f, 1.0f));
        cloud->addSample(Vec3<float>(1.0f, 1.0f, 0.0f), 1, Vec3<float>(0.0f, 0.0f, 1.0f));
        // Hands the new cloud over to the caller. The fake keeps no pointer to it.
        result = cloud;
        io.setFinished();
        return RENDER_OK;
    }
    uint32_t renderPrepassTarget() override
    {
        ++script.prepassTargets;
        return RENDER_OK;
    }
};

// Shades every input point with the values 1, 2, ...
class FakePointCloudRender : public FakeCloudRender<HLPointCloudRender> {
public:
    using FakeCloudRender::FakeCloudRender;

    uint32_t renderTarget(PointCloud* input, PointCloud* output) override
    {
        if (script.renderResult != RENDER_OK) {
            return script.renderResult;
        }
        // Noted after the check for a failing result, so a target that gives up leaves no entry.
        script.inputs.push_back(input);
        // Throws std::bad_cast if the driver prepares an output of another kind.
        auto& cloud = dynamic_cast<FloatArrayPointCloud&>(*output);
        script.outputValueCounts.push_back(cloud.getValueCount());
        std::vector<float> values(cloud.getValueCount());
        for (size_t i = 0; i < values.size(); ++i) {
            // Makes the last value equal to the count: 9 values end in 9.0, 4 values in 4.0. A
            // test can therefore check the size and the last value against the same number.
            values[i] = float(i + 1);
        }
        // One output sample for each input point at the same position, so the written file can be
        // traced back to its input.
        for (const PointSample* s : input->samples) {
            cloud.addSample(s->position, 0, Vec3<float>(0.0f, 0.0f, 1.0f), values.data());
        }
        io.setFinished();
        return RENDER_OK;
    }
    uint32_t renderPrepassTarget(PointCloud* input) override
    {
        // Prepasses note their input in the same list as the passes, so a test can check that both
        // were given the same cloud.
        script.inputs.push_back(input);
        ++script.prepassTargets;
        return RENDER_OK;
    }
};

using apptest::addPointCloudTarget;

// Places the points at x = 0, 1, 2 and so on, which lets a test recognise a point by its x.
// Returns the path so that the call can stand directly in the argument list of
// addPointCloudTarget.
std::string writeWexelCloud(const std::string& path, int points)
{
    WexelPointCloud cloud;
    for (int i = 0; i < points; ++i) {
        cloud.addSample(Vec3<float>(float(i), 0.5f, 0.5f), uint32_t(i), Vec3<float>(0.0f, 1.0f, 0.0f));
    }
    EXPECT_TRUE(savePointCloud(path, cloud));
    return path;
}

// One driver run over the example room with a fake render.
struct CloudDriverRun {
    // Has to stay ahead of outputDirectory, which is initialised from it: members are initialised
    // in the order of their declaration.
    zrtest::TempDir dir;
    Config config;
    Script script;
    uint32_t action = VERTEX_BAKE;
    std::string outputBase = "result";
    // Ends in a slash because file names are appended to it directly, as the expected overwrite
    // message in a test below does.
    std::string outputDirectory = dir.path() + "/";
    std::vector<std::string> sceneFiles = SCENE_FILES;
    RioImpl io{0.1f};
    // The files the driver must not overwrite. A test adds a file here to have it treated as an
    // input of the run.
    RunInputs inputs;
    uint32_t code = 0;
    std::string log;

    // Gives both kinds of bake one component, so that either action has something to render. Tests
    // switch these off to reach the errors about missing components.
    CloudDriverRun()
    {
        config.giSettings.enableGI.value = false;
        config.vertexBakeSettings.vertexBakeComponents.fullShading.value = true;
        config.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
    }

    bool written(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }

    // Runs the driver that belongs to `action` and keeps its return code and its printed text.
    // Tests fill in the members first and call this afterwards. Vertex bake and vertex transfer
    // share the second branch.
    uint32_t run()
    {
        RunStatistics statistics("Quarn");
        zrtest::StdoutCapture capture;
        if (action == POINTCLOUD_BAKE) {
            code = runPointCloudBakeAction(sceneFiles, outputDirectory, outputBase, config, action, statistics,
                [&](const CloudRenderContext& context) -> HLPointCloudRender* {
                    // Created inside the driver with its reporter, so an abort raised by the fake
                    // goes through the same interface the driver handed out.
                    return new FakePointCloudRender(context.reporter, script);
                },
                io, inputs);
        } else {
            code = runVertexBakeAction(sceneFiles, outputDirectory, outputBase, config, action, statistics,
                [&](const CloudRenderContext& context) -> HLVertexRender* {
                    return new FakeVertexRender(context.reporter, script);
                },
                io, inputs);
        }
        // Has to be read while the capture still exists, which is until this function returns.
        log = capture.text();
        return code;
    }
};

// The name is made of the output base, the target and the pass, joined by underscores. An empty
// base also drops its underscore: body_beauty.pc, not _body_beauty.pc.
TEST(VertexBakeDriver, NamesEachPassAndTargetsCloud)
{
    const struct {
        uint32_t action;
        std::string base;
        std::string file;
    } cases[] = {
        {VERTEX_TRANSFER, "scene", "scene_body_beauty.pc"},
        {VERTEX_TRANSFER, "result", "result_body_beauty.pc"},
        {VERTEX_BAKE, "", "body_beauty.pc"},
    };
    for (const auto& c : cases) {
        CloudDriverRun run;
        run.action = c.action;
        run.outputBase = c.base;
        // Switched on so that the check after the run can see the driver switch it off. The driver
        // works on this configuration itself, so callers see the change too.
        run.config.giSettings.ignoreNonDiffuse.value = true;
        ASSERT_EQ(run.run(), 0u) << run.log;
        EXPECT_TRUE(run.written(c.file)) << c.file;
        std::unique_ptr<WexelPointCloud> cloud(new WexelPointCloud());
        EXPECT_TRUE(loadPointCloud(run.dir.file(c.file), *cloud));
        // The two samples FakeVertexRender puts into each cloud.
        EXPECT_EQ(cloud->samples.size(), 2u);
        EXPECT_FALSE(run.config.giSettings.ignoreNonDiffuse.value) << "vertex bakes ignore no surfaces";
        EXPECT_TRUE(contains(run.log, "[INFO]     [1/1] Rendering body [Target 1/1] [Pass 1/1], total elapsed time: "))
            << run.log;
        EXPECT_TRUE(contains(run.log, "[PROGRESS] Done rendering! Total render time: ")) << run.log;
    }
}

TEST(VertexBakeDriver, PrepassesOfTheVertexForm)
{
    CloudDriverRun run;
    run.script.targets = {"a", "b", "c"};
    run.script.prepasses = 2;
    ASSERT_EQ(run.run(), 0u) << run.log;
    // Three targets in each of two prepasses, while the step runs once per prepass. The numbers in
    // the messages run on from one prepass to the next, 1 to 6, and don't start over.
    EXPECT_EQ(run.script.prepassTargets, 6u);
    EXPECT_EQ(run.script.steps, 2u);
    EXPECT_TRUE(contains(run.log, "[INFO]     Rendering prepass 1 / 6\n")) << run.log;
    EXPECT_TRUE(contains(run.log, "[INFO]     Rendering prepass 6 / 6\n")) << run.log;

    // Only the prepasses with renderGIPrepassOnly: nothing written.
    CloudDriverRun only;
    only.script.prepasses = 1;
    // The constructor has switched GI off, so the test switches it back on to go with the
    // prepass-only setting.
    only.config.giSettings.enableGI.value = true;
    only.config.giSettings.renderGIPrepassOnly.value = true;
    ASSERT_EQ(only.run(), 0u) << only.log;
    EXPECT_EQ(only.script.prepassTargets, 1u);
    EXPECT_FALSE(only.written("result_body_beauty.pc"));
    EXPECT_TRUE(contains(only.log, "Done rendering!")) << only.log;
}

// The render's end, where the GI integrators write their caches, comes only
// from a run that did all it was asked for.
TEST(CloudBakeDrivers, OnlyARunThatDidAllItWasAskedForEndsTheRender)
{
    // The expected results tie the two numbers together: code 0 goes with one call of endRender,
    // an error or an abort with none. 1223 is the code of an aborted run, and 0x20000000 is what a
    // target that gives up leads to.
    const struct {
        const char* name;
        uint32_t renderResult;
        uint32_t abortAtTarget;
        uint32_t code;
        uint32_t ends;
    } cases[] = {
        {"every target written", RENDER_OK, 0, 0, 1},
        {"a target that gives up", RENDER_FAILED, 0, 0x20000000, 0},
        {"an abort", RENDER_OK, 1, 1223, 0},
    };
    for (uint32_t action : {VERTEX_BAKE, POINTCLOUD_BAKE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(action == VERTEX_BAKE ? "vertex bake: " : "point cloud bake: ") + c.name);
            CloudDriverRun run;
            run.action = action;
            run.script.renderResult = c.renderResult;
            run.script.abortAtTarget = c.abortAtTarget;
            // Added for both actions to keep the loop simple. It is the point cloud bake that
            // takes its input from here, while the vertex fake makes its own clouds.
            addPointCloudTarget(run.config, writeWexelCloud(run.dir.file("in.pc"), 2), "lights.pc");
            EXPECT_EQ(run.run(), c.code) << run.log;
            EXPECT_EQ(run.script.ends, c.ends);
        }
    }
}

// The number of values per point follows the pass: 9 with a wide output of 9, and 4 when the pass
// has none.
TEST(PointCloudBakeDriver, WritesTheOutputFileWithTheWideOutputsValues)
{
    const struct {
        std::string base;
        uint32_t wide;
        std::string file;
        uint32_t values;
    } cases[] = {
        {"scene", 9, "scene_lights.pc", 9},
        {"", 0, "lights.pc", 4},
    };
    for (const auto& c : cases) {
        CloudDriverRun run;
        run.action = POINTCLOUD_BAKE;
        run.outputBase = c.base;
        run.script.targets = {"lights"};
        run.script.ownPasses = {{"tpIllumination", c.wide}};
        addPointCloudTarget(run.config, writeWexelCloud(run.dir.file("in.pc"), 3), "lights.pc");
        ASSERT_EQ(run.run(), 0u) << run.log;
        std::unique_ptr<PointCloud> cloud(new FloatArrayPointCloud(c.values));
        ASSERT_TRUE(loadPointCloud(run.dir.file(c.file), *cloud)) << c.file;
        ASSERT_EQ(cloud->samples.size(), 3u);
        // The third point, which writeWexelCloud put at x = 2. The static_cast is sound because
        // the cloud was created as a FloatArrayPointCloud two steps above.
        const auto& sample = static_cast<const FloatArrayPointSample&>(*cloud->samples[2]);
        EXPECT_EQ(sample.size, c.values);
        EXPECT_EQ(sample.values[c.values - 1], float(c.values));
        EXPECT_EQ(sample.position.x, 2.0f);
    }
}

TEST(PointCloudBakeDriver, ReadsEachInputOnceForPrepassesAndPasses)
{
    CloudDriverRun run;
    run.action = POINTCLOUD_BAKE;
    run.script.targets = {"first", "second"};
    run.script.prepasses = 1;
    const std::string input = writeWexelCloud(run.dir.file("in.pc"), 2);
    // Both targets name the same input path, so the driver has the chance to load the file once
    // and use it for both.
    addPointCloudTarget(run.config, input, "one.pc");
    addPointCloudTarget(run.config, input, "two.pc");
    ASSERT_EQ(run.run(), 0u) << run.log;
    EXPECT_EQ(occurrences(run.log, "Reading file " + input), 1u) << run.log;
    // Two targets in one prepass and again in one pass make four calls. The same address in each
    // of them shows that the cloud was neither loaded again nor copied in between.
    ASSERT_EQ(run.script.inputs.size(), 4u);
    for (const PointCloud* cloud : run.script.inputs) {
        EXPECT_EQ(cloud, run.script.inputs[0]);
    }
    EXPECT_TRUE(run.written("result_one.pc"));
    EXPECT_TRUE(run.written("result_two.pc"));
}

// A cloud the run would write over one of its inputs stops it before
// anything is rendered or written.
TEST(CloudBakeDrivers, AnOutputThatIsAnInputStopsTheRun)
{
    // The names differ by action: a vertex bake uses the fixed target name "targets", a vertex
    // transfer the name of its texture. The point cloud case clashes on its second target, so a
    // driver that checked each output just before writing it would already have left
    // result_first.pc behind.
    const struct {
        uint32_t action;
        std::string input;
    } cases[] = {
        {VERTEX_BAKE, "result_targets_beauty.pc"},
        {VERTEX_TRANSFER, "result_body_beauty.pc"},
        {POINTCLOUD_BAKE, "result_second.pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        CloudDriverRun run;
        run.action = c.action;
        run.script.targets = {c.action == VERTEX_BAKE ? "targets" : "body"};
        ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
        texture.textureName.value = "body";
        run.config.surfaceTransferSettings.targets.add(&texture);
        const std::string cloud = writeWexelCloud(run.dir.file("in.pc"), 2);
        addPointCloudTarget(run.config, cloud, "first.pc");
        addPointCloudTarget(run.config, cloud, "second.pc");
        // dir.write creates the file and returns its path, which is then registered as an input.
        // Without the registration the driver would have no reason to spare it.
        run.inputs.add(run.dir.write(c.input, "an input"));
        EXPECT_EQ(run.run(), 0x20000002u) << run.log;
        EXPECT_TRUE(contains(run.log, "[ERROR]    Output file " + run.outputDirectory + c.input
                                          + " would overwrite the input file " + run.dir.file(c.input) + "\n"))
            << run.log;
        // For the point cloud bake this shows that the fake was never given a cloud, so the run
        // stopped before the first target was rendered.
        EXPECT_TRUE(run.script.inputs.empty());
        EXPECT_EQ(zrtest::readFile(run.dir.file(c.input)), "an input");
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "in.pc" || name == c.input) << name;
            ++files;
        }
        // Just the source cloud and the protected file. The loop allows no other name, and the
        // count makes sure that both are still there.
        EXPECT_EQ(files, 2u);
    }
}

// A point cloud bake of several passes writes each pass of a target to a
// file of its own: those names, not the target's, are its outputs.
TEST(PointCloudBakeDriver, OutputsOfSeveralPassesAreThePassesFiles)
{
    // With one pass the target's name is used as it is. With several, the pass name goes in before
    // the extension. The last case follows from this: result_c.pc is then no output, so the same
    // input file that stopped the first case is no clash here.
    const struct {
        const char* name;
        bool severalPasses;
        std::string input;
        uint32_t code;
        std::vector<std::string> written;
    } cases[] = {
        {"one pass, the target's file", false, "result_c.pc", 0x20000002u, {}},
        {"several passes, a pass's file", true, "result_c_tpIndirectIllumination.pc", 0x20000002u, {}},
        {"several passes leave the target's file", true, "result_c.pc", 0u,
            {"result_c_tpIllumination.pc", "result_c_tpIndirectIllumination.pc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDriverRun run;
        run.action = POINTCLOUD_BAKE;
        run.script.targets = {"c"};
        // The constructor has already switched illumination on, so this second component decides
        // between one pass and two.
        run.config.pointCloudBakeSettings.pointCloudBakeComponents.indirectIllumination.value = c.severalPasses;
        addPointCloudTarget(run.config, writeWexelCloud(run.dir.file("in.pc"), 2), "c.pc");
        run.inputs.add(run.dir.write(c.input, "an input"));
        EXPECT_EQ(run.run(), c.code) << run.log;
        EXPECT_EQ(zrtest::readFile(run.dir.file(c.input)), "an input");
        std::vector<std::string> expected = {"in.pc", c.input};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        // Sorted to match the order in which listNames is expected to give the folder's names.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(zrtest::listNames(run.dir.path()), expected);
    }
}

TEST(CloudBakeDrivers, Failures)
{
    const struct {
        const char* label;
        uint32_t action;
        // Called on a fully built run just before it starts, so a case can change the
        // configuration, the paths or the script.
        std::function<void(CloudDriverRun&)> setUp;
        uint32_t code;
        std::string text;
    } cases[] = {
        {"not a Wexel input", POINTCLOUD_BAKE,
            [](CloudDriverRun& r) {
                PhotonPointCloud photons;
                // The sample comes from the cloud's own factory, so that it is of the kind this
                // cloud holds.
                PointSample* s = photons.getFactory().createSample();
                photons.addSample(s);
                ASSERT_TRUE(savePointCloud(r.dir.file("x.pc"), photons));
                addPointCloudTarget(r.config, r.dir.file("x.pc"), "o.pc");
            },
            0x20000000u,
            "[ERROR]    Unsupported point cloud type for bake action (input must be Wexel Point Cloud), in file "},
        {"point cloud output folder missing", POINTCLOUD_BAKE,
            [](CloudDriverRun& r) {
                addPointCloudTarget(r.config, writeWexelCloud(r.dir.file("in.pc"), 1), "o.pc");
                r.outputDirectory = r.dir.file("gone/");
            },
            0x2000000Cu, ""},
        {"vertex output folder missing", VERTEX_BAKE, [](CloudDriverRun& r) { r.outputDirectory = r.dir.file("gone/"); },
            0x2000000Cu, ""},
        {"vertex render gives up", VERTEX_BAKE, [](CloudDriverRun& r) { r.script.renderResult = RENDER_FAILED; },
            0x20000000u, ""},
        {"no vertex components", VERTEX_BAKE,
            [](CloudDriverRun& r) { r.config.vertexBakeSettings.vertexBakeComponents.fullShading.value = false; },
            0x2000000Au, "[ERROR]    No valid VertexBakeComponents found in VertexBakeSettings!\n"},
        {"no point cloud components", POINTCLOUD_BAKE,
            [](CloudDriverRun& r) {
                r.config.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = false;
            },
            0x2000000Au, "[ERROR]    No valid PointCloudBakeComponents found in PointCloudBakeSettings!\n"},
        {"missing scene", VERTEX_TRANSFER, [](CloudDriverRun& r) { r.sceneFiles = {r.dir.file("missing.xml")}; },
            0x20000000u, "missing.xml\n"},
    };
    for (const auto& c : cases) {
        CloudDriverRun run;
        run.action = c.action;
        // Makes the fake walk one plain pass in these cases, whatever passes the driver sets up.
        // The errors about missing components still appear, so they come from the driver's own
        // passes.
        run.script.ownPasses = {{"tpIllumination", 0}};
        c.setUp(run);
        run.run();
        EXPECT_EQ(run.code, c.code) << c.label << "\n" << run.log;
        // An empty text is found in any log, so those cases are decided by the code alone.
        EXPECT_TRUE(contains(run.log, c.text)) << c.label << "\n" << run.log;
    }
    // Another action is refused at once.
    RunStatistics statistics("Quarn");
    Config config;
    // The action doesn't belong to this driver, and the call passes no fake render. The refusal
    // has a code of its own, 0x20000004.
    EXPECT_EQ(runPointCloudBakeAction(SCENE_FILES, "./", "", config, VERTEX_BAKE, statistics), 0x20000004u);
}

TEST(CloudBakeDrivers, AnAbortAtALoopHeadEndsTheRunAborted)
{
    for (const uint32_t action : {uint32_t(VERTEX_BAKE), uint32_t(POINTCLOUD_BAKE)}) {
        CloudDriverRun run;
        run.action = action;
        run.script.targets = {"first", "second"};
        // Handing out the second target aborts: the first's outputs are
        // written by then.
        run.script.abortAtTarget = 2;
        // The point cloud targets carry the same names as the script's, so the first and second
        // output can be told apart for both drivers.
        const std::string input = writeWexelCloud(run.dir.file("in.pc"), 2);
        addPointCloudTarget(run.config, input, "first.pc");
        addPointCloudTarget(run.config, input, "second.pc");
        EXPECT_EQ(run.run(), 1223u) << action << run.log;
        const bool vertex = action == VERTEX_BAKE;
        EXPECT_TRUE(run.written(vertex ? "result_first_beauty.pc" : "result_first.pc")) << action;
        EXPECT_FALSE(run.written(vertex ? "result_second_beauty.pc" : "result_second.pc")) << action;
        // An aborted run must not announce that it is done, even though one of its files is
        // complete.
        EXPECT_FALSE(contains(run.log, "Done rendering!")) << run.log;
    }
}

TEST(CloudBakeDrivers, ScriptedPassesThatFailTheirSetUp)
{
    const struct {
        const char* label;
        uint32_t action;
        bool abortFirst;
        uint32_t code;
        std::string text;
    } cases[] = {
        {"vertex bake", VERTEX_BAKE, false, 0x2000000Au,
            "[ERROR]    No valid VertexBakeComponents found in VertexBakeSettings!\n"},
        {"point cloud bake", POINTCLOUD_BAKE, false, 0x2000000Au,
            "[ERROR]    No valid PointCloudBakeComponents found in PointCloudBakeSettings!\n"},
        // A set-up cut short by an abort is no missing component.
        {"aborted vertex bake", VERTEX_BAKE, true, 1223u, ""},
        {"aborted point cloud bake", POINTCLOUD_BAKE, true, 1223u, ""},
    };
    for (const auto& c : cases) {
        CloudDriverRun run;
        run.action = c.action;
        // The first script would loop forever in setup(), so the case ends only because the abort
        // cuts the script short. The second script is valid Lua but defines no bake(), which
        // leaves the pass unusable.
        const std::string script = c.abortFirst
                                       ? run.dir.write("s.lua", "function setup() while true do end end\n"
                                                                "function bake() return {0, 0, 0, 0} end")
                                       : run.dir.write("s.lua", "function setup() end");
        run.config.vertexBakeSettings.vertexBakeComponents.lua.value = true;
        run.config.vertexBakeSettings.vertexBakeComponents.luaSettings.scriptFile.value = script;
        run.config.pointCloudBakeSettings.pointCloudBakeComponents.lua.value = true;
        run.config.pointCloudBakeSettings.pointCloudBakeComponents.luaSettings.scriptFile.value = script;
        addPointCloudTarget(run.config, writeWexelCloud(run.dir.file("in.pc"), 1), "o.pc");
        if (c.abortFirst) {
            // Raised before the run starts, so the request is already pending when the endless
            // setup() begins.
            run.io.abort();
        }
        EXPECT_EQ(run.run(), c.code) << c.label << "\n" << run.log;
        EXPECT_TRUE(contains(run.log, c.text)) << c.label << "\n" << run.log;
        if (c.abortFirst) {
            // Needed because the expected text of the aborted cases is empty and so proves nothing
            // about the log.
            EXPECT_FALSE(contains(run.log, "No valid")) << run.log;
        }
        EXPECT_FALSE(run.written("o.pc") || run.written("result_body_beauty.pc")) << c.label;
    }
}

// The program with the real renders over the example room, GI off.
TEST(CloudBakePrograms, EndWithTheirStatus)
{
    // The set-up runs through, but there is no bake() to call. The program ends with 10, which is
    // the low part of the drivers' 0x2000000A.
    const std::string noBake = "function setup() end";
    // Passes the set-up and fails later, when a value is asked for. The run therefore ends with
    // status 1 and a message about incomplete outputs, not with the status for missing components.
    const std::string failingBake = "function setup() end\nfunction bake() error(\"no value here\") end";
    // The ray's hit takes extra data while the sample holds its own.
    const std::string shootingBake =
        "function setup() end\nfunction bake() local c = shootRay(getPoint(), getNormal()); return {0.5,0.5,0.5,1} end";
    const struct {
        const char* label;
        std::string option;
        std::string script; // a lua component with this script, when not empty
        bool wexelInput;
        int status;
        std::string written;
        std::string text;
        std::vector<std::string> more = {};
    } cases[] = {
        {"vertex bake", "-vb", "", true, 0, "out/result_targets_beauty.pc", "Done rendering!"},
        {"vertex transfer", "-vt", "", true, 0, "out/scene_body_beauty.pc", "Done rendering!", {"-o", "scene"}},
        {"vertex transfer without -o", "-vt", "", true, 0, "out/result_body_beauty.pc", "Done rendering!"},
        {"point cloud bake", "-pb", "", true, 0, "out/result_lights.pc", "Done rendering!"},
        {"photon input", "-pb", "", false, 1, "",
            "[ERROR]    Unsupported point cloud type for bake action (input must be Wexel Point Cloud), in file "},
        {"vertex script without bake()", "-vb", noBake, true, 10, "",
            "[ERROR]    No valid VertexBakeComponents found in VertexBakeSettings!\n"},
        {"point script without bake()", "-pb", noBake, true, 10, "",
            "[ERROR]    No valid PointCloudBakeComponents found in PointCloudBakeSettings!\n"},
        {"vertex script failing", "-vb", failingBake, true, 1, "",
            "[ERROR]    Lua pass failed during the bake, its outputs are incomplete\n"},
        {"vertex script shooting rays", "-vb", shootingBake, true, 0, "out/result_targets_tpLua.pc",
            "Done rendering!"},
        // With the illumination a second pass: a file each.
        {"point script shooting rays", "-pb", shootingBake, true, 0, "out/result_lights_tpLua.pc", "Done rendering!"},
    };
    for (const auto& c : cases) {
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        Config config;
        config.giSettings.enableGI.value = false;
        config.frameSettings.outputVerbosity.infoPrint.value = true;
        // Names the surface the vertex bake works on. Its output is still called "targets", not
        // tallBox.
        ZRCType<std::string> surface("element", "tallBox");
        config.vertexBakeSettings.targetSurfaces.add(&surface);
        config.vertexBakeSettings.vertexBakeComponents.fullShading.value = true;
        config.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
        // Used by the vertex transfer, whose output takes the texture's name "body". The one
        // configuration serves all three options, so each case picks its part by the option alone.
        ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
        texture.textureName.value = "body";
        ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> target;
        target.target.value = "tallBox";
        ZRCType<std::string> source("element", "shortBox");
        target.sourceSurfaces.add(&source);
        texture.targetSurfaces.add(&target);
        config.surfaceTransferSettings.targets.add(&texture);
        if (c.wexelInput) {
            writeWexelCloud(dir.file("in.pc"), 3);
        } else {
            PhotonPointCloud photons;
            // A single photon is enough: the bake is refused for the kind of cloud, not for what
            // it contains.
            photons.addSample(photons.getFactory().createSample());
            ASSERT_TRUE(savePointCloud(dir.file("in.pc"), photons));
        }
        addPointCloudTarget(config, dir.file("in.pc"), "lights.pc");
        if (!c.script.empty()) {
            const std::string script = dir.write("s.lua", c.script);
            // Lua is added beside the components already switched on, so the bake has two passes
            // and the script's output gets tpLua in its name.
            config.vertexBakeSettings.vertexBakeComponents.lua.value = true;
            config.vertexBakeSettings.vertexBakeComponents.luaSettings.scriptFile.value = script;
            config.pointCloudBakeSettings.pointCloudBakeComponents.lua.value = true;
            config.pointCloudBakeSettings.pointCloudBakeComponents.luaSettings.scriptFile.value = script;
        }
        ASSERT_TRUE(writeConfigXML(dir.file("cfg.xml"), config));
        std::vector<std::string> args = SCENE_FILES;
        // The elements of a braced list in a range-for must have one common type, so the literals
        // are wrapped to match the std::string members.
        for (const std::string& more : {c.option, std::string("-x"), dir.file("cfg.xml"), std::string("-od"),
                 std::string("out"), std::string("-q")}) {
            args.push_back(more);
        }
        args.insert(args.end(), c.more.begin(), c.more.end());
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, c.status) << c.label << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.text)) << c.label << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "not available yet")) << run.output;
        if (!c.written.empty()) {
            EXPECT_TRUE(std::filesystem::exists(dir.file(c.written))) << c.label << ": " << c.written;
        }
    }
}

// A point cloud bake of several passes through the program: a file for
// each pass of a target, its kind still given by the extension.
TEST(CloudBakePrograms, SeveralPassesWriteAFileEach)
{
    const struct {
        const char* label;
        std::string outputFile;
        bool severalPasses;
        std::vector<std::string> written;
        bool xml;
    } cases[] = {
        {"one pass", "cloud.xml", false, {"x_cloud.xml"}, true},
        {"three passes", "cloud.xml", true,
            {"x_cloud_tpIllumination.xml", "x_cloud_tpIndirectIllumination.xml", "x_cloud_tpLua.xml"}, true},
        {"three passes without an extension", "cloud", true,
            {"x_cloud_tpIllumination", "x_cloud_tpIndirectIllumination", "x_cloud_tpLua"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        Config config;
        config.giSettings.enableGI.value = false;
        PointCloudBakeComponentsBase& components = config.pointCloudBakeSettings.pointCloudBakeComponents;
        components.illumination.value = true;
        components.indirectIllumination.value = c.severalPasses;
        components.lua.value = c.severalPasses;
        // Set in each case. With one pass the Lua component is off, and the script isn't among the
        // outputs.
        components.luaSettings.scriptFile.value =
            dir.write("s.lua", "function setup() end\nfunction bake() return {0.5, 0.5, 0.5, 1} end");
        // The pass name goes in before the extension, cloud.xml becoming x_cloud_tpLua.xml.
        // Without an extension it goes at the end.
        addPointCloudTarget(config, writeWexelCloud(dir.file("in.pc"), 3), c.outputFile);
        ASSERT_TRUE(writeConfigXML(dir.file("cfg.xml"), config));
        std::vector<std::string> args = SCENE_FILES;
        args.insert(args.end(), {"-pb", "-x", dir.file("cfg.xml"), "-od", "out", "-o", "x", "-q", "-rt", "2"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        // Compares the whole folder, so a leftover file under the target's plain name would fail
        // the test. The expected names are listed in sorted order.
        EXPECT_EQ(zrtest::listNames(dir.file("out")), c.written) << run.output;
        for (const std::string& name : c.written) {
            const std::string bytes = zrtest::readFile(dir.file("out/" + name));
            // The first five bytes tell the XML form from the other one. The extension has to
            // decide this even after a pass name was put into the file name.
            EXPECT_EQ(bytes.compare(0, 5, "<?xml") == 0, c.xml) << name;
            // At most the spherical harmonics of three bands per colour.
            std::unique_ptr<PointCloud> cloud(new FloatArrayPointCloud(27));
            // Three bands have 1 + 3 + 5 = 9 coefficients, and three colours make 27. The cloud is
            // created with room for that many, although the passes may write fewer.
            EXPECT_TRUE(loadPointCloud(dir.file("out/" + name), *cloud)) << name;
            EXPECT_EQ(cloud->samples.size(), 3u) << name;
        }
    }
}

// With GI on (the default integrators) a bake on one thread draws every
// random number in one order: it writes the same bytes from run to run.
TEST(CloudBakePrograms, OneThreadBakesWithGIWriteTheSameBytes)
{
    const struct {
        const char* label;
        std::string option;
        std::string written;
    } cases[] = {
        {"point cloud bake", "-pb", "out/result_lights.pc"},
        {"vertex bake", "-vb", "out/result_targets_beauty.pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        Config config;
        config.giSettings.enableGI.value = true;
        ZRCType<std::string> surface("element", "tallBox");
        config.vertexBakeSettings.targetSurfaces.add(&surface);
        config.vertexBakeSettings.vertexBakeComponents.fullShading.value = true;
        config.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
        // Takes its points from the shape tallBox in the scene, not from a cloud file, so this
        // test needs no input cloud.
        ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
        target.input.value = "tallBox";
        target.outputFile.value = "lights.pc";
        target.sourceType.setValue(PCSourceEnum::Shape);
        config.pointCloudBakeSettings.targets.add(&target);
        ASSERT_TRUE(writeConfigXML(dir.file("cfg.xml"), config));
        std::vector<std::string> args = SCENE_FILES;
        // One thread is the condition for equal bytes. With more, the threads could draw random
        // numbers in a different order each time.
        args.insert(args.end(), {c.option, "-x", dir.file("cfg.xml"), "-od", "out", "-q", "-rt", "1"});
        std::vector<std::string> files;
        // Each run writes to the same path, so the bytes are read before the next run replaces
        // them.
        for (int i = 0; i < 3; ++i) {
            const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.output;
            files.push_back(zrtest::readFile(dir.file(c.written)));
        }
        // Two empty files would compare equal, so the first one is checked for content.
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[1] == files[0]);
        EXPECT_TRUE(files[2] == files[0]);
    }
}

} // namespace
} // namespace zr
