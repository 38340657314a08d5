/*
 * Bakes shading into point cloud files, one action for vertices (bake or transfer) and one for
 * point clouds. For each action a short overload supplies a RioImpl reporter and the default
 * render factory, and a full overload drives the run. Both drivers load the scene, build the
 * passes, check the output names against the run's inputs, create and init the render, run the
 * prepasses, then loop over passes and, inside them, targets, saving one cloud per round.
 * CloudRunObjects owns what they share, so an early return releases it in the right order. The
 * vertex driver needs the scene before it can build passes; the point cloud driver builds passes
 * and checks names first.
 */
#include "app/vertexbake.h"

#include "app/bakeinput.h"
#include "app/commandline.h"
#include "app/configcheck.h"
#include "app/servedbox.h"
#include "app/outputnames.h"
#include "app/exitstatus.h"
#include "app/passlists.h"
#include "app/prepassloop.h"
#include "app/rioimpl.h"
#include "bake/hlpointcloudbakerender.h"
#include "bake/hlrender.h"
#include "bake/hlvertexbakerender.h"
#include "bake/hlvertextransferrender.h"
#include "bake/renderpassmap.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "sceneio/qmxloader.h"
#include "schema/configroot.h"
#include "shading/gathereventhandler.h"
#include "shading/renderpass.h"
#include "texture/texturefactory.h"
#include "tilerender/outputmapper.h"

#include <memory>

namespace zr {

namespace {

constexpr uint32_t ABORTED_CODE = 1223;
constexpr uint32_t FAILURE_CODE = 0x20000000;
constexpr uint32_t WRONG_ACTION_CODE = 0x20000004;
constexpr uint32_t NO_COMPONENTS_CODE = 0x2000000A;
constexpr uint32_t WRITE_FAILED_CODE = 0x2000000C;

// Everything a driver makes for the run, released in the reverse order of
// making (see the image bake driver): the render before the reporter it
// reports to, the input clouds, the passes before the scene they point
// into, the scene before its loader and the texture factory, the gather
// event handler last.
struct CloudRunObjects {
    std::unique_ptr<GatherEventHandler> gatherEvents;
    std::unique_ptr<TextureFactory> textures;
    std::unique_ptr<QMXLoader> loader;
    std::unique_ptr<Scene> scene;
    // Made by the drivers and not by loadScene, because the point cloud driver needs it for its
    // passes before the scene is loaded.
    std::unique_ptr<IntersectionExtraDataRegistry> registry;
    RenderPassMap passes;
    BakeInputCloudMap inputClouds;
    // Held through the common interface so that both actions can use this struct. Each driver
    // keeps a raw pointer of the exact render type beside it, valid as long as the struct lives.
    std::unique_ptr<HLRenderInterface> render;

    // Works at whatever stage the run stopped: resetting a pointer that was never filled does
    // nothing. The two maps are emptied through their own clear functions, after the render that
    // was given them and before the scene goes.
    ~CloudRunObjects()
    {
        render.reset();
        clearBakeInputClouds(inputClouds);
        clearRenderPasses(passes);
        registry.reset();
        scene.reset();
        loader.reset();
        textures.reset();
        gatherEvents.reset();
    }

    // False after the logged failure.
    bool loadScene(const std::vector<std::string>& sceneFiles, ZRConfigBase& configuration, uint32_t action,
        RenderIOInterface& reporter)
    {
        // The gather events and the textures must exist before the loader is built, as it receives
        // their raw pointers.
        gatherEvents = std::make_unique<GatherEventHandler>();
        scene = std::make_unique<Scene>();
        textures = std::make_unique<TextureFactory>();
        loader = std::make_unique<QMXLoader>(configuration.aoSettings, configuration.vertexBakeSettings,
            textures.get(), configuration.pointCloudBakeSettings, gatherEvents.get());
        std::string errorText;
        if (!loader->load(sceneFiles, *scene, configuration.renderSettings, configuration.frameSettings,
                configuration.giSettings, configuration.environmentSettings, configuration.aaSettings,
                configuration.adsSettings, configuration.textureBakeSettings, configuration.vertexBakeSettings,
                configuration.surfaceTransferSettings, configuration.pointCloudBakeSettings, &reporter, errorText)) {
            // Names the first scene file even when several were given, and an empty name when the
            // list is empty.
            logMessage(LOG_ERROR, 6, "%s: %s", errorText.c_str(), sceneFiles.empty() ? "" : sceneFiles[0].c_str());
            return false;
        }
        // Both calls dereference the scene, so they stay behind the load that succeeded.
        warnSharedNames(action, configuration, *scene);
        serveTargets(action, configuration, *scene);
        return true;
    }
};

// After the passes were built: a set-up that an abort cut short ends the
// run aborted, a script that could not be read as an input that cannot be,
// any other failed build with the missing components line.
uint32_t refusePasses(RenderIOInterface& reporter, const RenderPassMap& passes, const char* line)
{
    // The abort has to be tested first: a build that was cut short also counts as failed, and
    // would otherwise be reported as missing components.
    if (reporter.isAborted()) {
        return ABORTED_CODE;
    }
    if (const int error = scriptReadError(passes)) {
        return failureCodeOf(error);
    }
    logMessage(LOG_ERROR, 6, "%s", line);
    return NO_COMPONENTS_CODE;
}

// The init step: 0, or the code of a render that gave up or was aborted.
uint32_t initRender(HLRenderInterface& render, RenderPassMap& passes, RenderIOInterface& reporter)
{
    // The render is handed the address of the caller's pass map, so that map has to stay in place
    // until the render is destroyed.
    const uint32_t result = render.init(&passes);
    if (result != RENDER_OK || reporter.isAborted()) {
        reporter.abort();
        return renderFailureCode(result);
    }
    return 0;
}

// Here `passNumber` counts from 1 and `target` from 0. With 3 targets and 2 passes, the first
// target of the second pass gives (2 - 1) * 3 + 0 + 1, logged as "[4/6]", "[Target 1/3]" and
// "[Pass 2/2]". The timer is stopped for the reading and restarted with false, where the drivers'
// first start passes true, so that the time logged stays the total of the run.
void logTargetProgress(Timer& timer, uint32_t passNumber, uint32_t numPasses, uint32_t target, uint32_t numTargets,
    const std::string& targetName)
{
    timer.stop();
    const std::string elapsed = timer.format();
    timer.start(false);
    logMessage(LOG_INFO, 6, "[%d/%d] Rendering %s [Target %d/%d] [Pass %d/%d], total elapsed time: %s",
        int((passNumber - 1) * numTargets + target + 1), int(numTargets * numPasses), targetName.c_str(),
        int(target + 1), int(numTargets), int(passNumber), int(numPasses), elapsed.c_str());
}

// The end of a run whose loops finished: 1223 when an abort seen at a loop
// head ended them early; a failure when a script failed during the bake
// (the clouds written so far stay); else the closing line, the render's end
// (its GI caches written) and 0, or the write failure when a cache could not
// be written (logged by its writer).
uint32_t finishRun(Timer& timer, RenderIOInterface& reporter, const RenderPassMap& passes, HLRenderInterface& render,
    const GatherEventHandler& events)
{
    timer.stop();
    if (reporter.isAborted()) {
        return ABORTED_CODE;
    }
    // Tested before endRender, so a run whose script failed returns without writing its GI caches.
    if (scriptFailedWhileRendering(passes)) {
        logMessage(LOG_ERROR, 6, "Lua pass failed during the bake, its outputs are incomplete");
        return FAILURE_CODE;
    }
    logMessage(LOG_PROGRESS, 6, "Done rendering! Total render time: %s", timer.format().c_str());
    render.endRender();
    // Read after endRender on purpose: the caches are written there, and a failure would not be
    // known earlier.
    return events.hasFailedWrite() ? WRITE_FAILED_CODE : 0;
}

// The prepass-only switch counts only while GI is enabled; with GI off the run bakes its targets
// as usual.
bool prepassOnly(const ZRConfigBase& configuration)
{
    return configuration.giSettings.enableGI.value && configuration.giSettings.renderGIPrepassOnly.value;
}

// With "out/" and "hero" the prefix is "out/hero_"; with an empty base it is just "out/", with no
// leading underscore on the file names.
std::string outputPrefix(const std::string& outputDirectory, const std::string& outputBase)
{
    return outputBase.empty() ? outputDirectory : outputDirectory + outputBase + "_";
}

// For the prefix "out/hero_", target "body" and pass "ao" this gives "out/hero_body_ao.pc". The
// output check and the save both build their names here, so a change of the pattern reaches both.
std::string vertexCloudFile(const std::string& prefix, const std::string& targetName, const std::string& passName)
{
    return prefix + targetName + "_" + passName + ".pc";
}

} // namespace

// The caller owns the render returned. It keeps pointers to the scene, registry, statistics and
// gather events of the context, which must therefore outlive it. For an action other than the two
// handled the result is null, which the driver reports as not available.
HLVertexRender* createVertexRender(const CloudRenderContext& context)
{
    const ZRConfigBase& c = context.configuration;
    switch (context.action) {
    case VERTEX_BAKE:
        return new HLVertexBakeRender(&context.scene, c.frameSettings, c.adsSettings, c.giSettings, c.renderSettings,
            c.vertexBakeSettings, &context.reporter, &context.registry, &context.statistics, &context.gatherEvents);
    case VERTEX_TRANSFER:
        return new HLVertexTransferRender(&context.scene, c.frameSettings, c.adsSettings, c.giSettings,
            c.renderSettings, &context.reporter, c.vertexBakeSettings, c.surfaceTransferSettings, &context.registry,
            &context.statistics, &context.gatherEvents);
    default:
        return nullptr;
    }
}

// Does not look at the action, since runPointCloudBakeAction turns away all but POINTCLOUD_BAKE
// before it calls its factory. The caller owns the render.
HLPointCloudRender* createPointCloudRender(const CloudRenderContext& context)
{
    const ZRConfigBase& c = context.configuration;
    return new HLPointCloudBakeRender(&context.scene, c.frameSettings, c.adsSettings, c.giSettings, c.renderSettings,
        &context.reporter, c.pointCloudBakeSettings, &context.registry, &context.statistics, &context.gatherEvents);
}

uint32_t runVertexBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const RunInputs& inputs)
{
    // Lives in this frame and so outlasts the render that reports to it, which the called overload
    // destroys before returning.
    RioImpl reporter(0.1f);
    return runVertexBakeAction(sceneFiles, outputDirectory, outputBase, configuration, action, statistics,
        createVertexRender, reporter, inputs);
}

uint32_t runVertexBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const VertexRenderFactory& factory, RenderIOInterface& reporter, const RunInputs& inputs)
{
    CloudRunObjects run;
    if (!run.loadScene(sceneFiles, configuration, action, reporter)) {
        return FAILURE_CODE;
    }
    warnUnmatchedLightPassLights(action, configuration, *run.scene);
    // Changes the caller's configuration. It comes after the load and before the render and the
    // passes are made, so both see false whatever was configured. The point cloud driver leaves
    // this setting alone.
    configuration.giSettings.ignoreNonDiffuse.value = false;

    run.registry = std::make_unique<IntersectionExtraDataRegistry>();
    // Dereferences the scene, the registry and the gather events, so all three must have been made
    // by now.
    const CloudRenderContext context{action, *run.scene, configuration, reporter, *run.registry, statistics,
        *run.gatherEvents, outputDirectory};
    HLVertexRender* render = factory(context);
    // Ownership is taken before the null check, so that each return below releases the render.
    run.render.reset(render);
    if (!render) {
        logMessage(LOG_ERROR, 6, "Action -%s is not available yet", actionOptionWord(action).c_str());
        return FAILURE_CODE;
    }
    if (!buildVertexBakePasses(configuration, run.passes, *run.scene, *run.registry, *run.gatherEvents,
            &reporter)) {
        return refusePasses(reporter, run.passes, "No valid VertexBakeComponents found in VertexBakeSettings!");
    }
    setScriptAbortInterface(run.passes, &reporter);
    const std::string prefix = outputPrefix(outputDirectory, outputBase);
    std::vector<RunOutput> outputs;
    // A prepass-only run writes no clouds, so its list of outputs stays empty.
    if (!prepassOnly(configuration)) {
        // Lists every pass and target pair, so 2 passes over 3 targets give 6 files, all checked
        // before rendering starts. The check covers the real files only as long as these names
        // equal those nextTarget hands out in the loop below.
        const std::vector<std::string> targetNames = renderTargetNames(configuration, action);
        for (const auto& entry : run.passes) {
            for (size_t t = 0; t < targetNames.size(); ++t) {
                outputs.push_back({vertexCloudFile(prefix, targetNames[t], entry.second->name),
                    targetOwnerName(t, targetNames[t])});
            }
        }
    }
    // The textures the scene names are known only now that it is loaded.
    if (const OutputsCheck check = inputs.allowsOutputsOfScene(run.textures->getFileNames(), outputs); !check) {
        return check.code(WRITE_FAILED_CODE);
    }
    if (const uint32_t code = initRender(*render, run.passes, reporter)) {
        return code;
    }

    Timer timer;
    timer.start(true);
    if (const uint32_t code = runPrepasses(*render, configuration, reporter, *run.scene, action, nullptr, nullptr,
            nullptr)) {
        return code;
    }
    if (!prepassOnly(configuration)) {
        const uint32_t numPasses = render->getNumPasses();
        const uint32_t numTargets = render->getNumTargets();
        render->beginPasses();
        uint32_t passNumber = 0;
        while (RenderPass* pass = render->nextPass()) {
            ++passNumber;
            const std::string passName = pass->name;
            std::string targetName;
            uint32_t target = 0;
            // An abort seen here ends only this inner loop. The outer loop still steps through the
            // remaining passes, each stopping at its first target, and finishRun then returns the
            // aborted code.
            while (render->nextTarget(targetName) && !reporter.isAborted()) {
                logTargetProgress(timer, passNumber, numPasses, target, numTargets, targetName);
                PointCloud* result = nullptr;
                const uint32_t code = render->renderTarget(result);
                // Takes ownership at once, so the cloud is freed on the failure and abort returns
                // too.
                std::unique_ptr<PointCloud> cloud(result);
                // Tested before the abort, so a target that both failed and was aborted ends the
                // run as a failure.
                if (code != RENDER_OK) {
                    reporter.abort();
                    return FAILURE_CODE;
                }
                if (reporter.isAborted()) {
                    return ABORTED_CODE;
                }
                // A render that reports success but hands over no cloud counts as a failed write.
                // Files of earlier targets stay on disk.
                if (!cloud || !savePointCloud(vertexCloudFile(prefix, targetName, passName), *cloud)) {
                    return WRITE_FAILED_CODE;
                }
                reporter.clearFinished();
                ++target;
            }
        }
    }
    return finishRun(timer, reporter, run.passes, *render, *run.gatherEvents);
}

uint32_t runPointCloudBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const RunInputs& inputs)
{
    RioImpl reporter(0.1f);
    return runPointCloudBakeAction(sceneFiles, outputDirectory, outputBase, configuration, action, statistics,
        createPointCloudRender, reporter, inputs);
}

uint32_t runPointCloudBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const PointCloudRenderFactory& factory, RenderIOInterface& reporter, const RunInputs& inputs)
{
    if (action != POINTCLOUD_BAKE) {
        return WRONG_ACTION_CODE;
    }
    // References into the configuration, not copies: the target loop reads the settings as they
    // stand after the scene load.
    const PointCloudBakeSettingsBase& bakeSettings = configuration.pointCloudBakeSettings;
    const ZRCTypeVector& targets = bakeSettings.targets;
    const std::string prefix = outputPrefix(outputDirectory, outputBase);
    CloudRunObjects run;
    // Made ahead of loadScene, unlike in the vertex driver, because the passes built next need it.
    run.registry = std::make_unique<IntersectionExtraDataRegistry>();
    if (!buildPointCloudBakePasses(bakeSettings.pointCloudBakeComponents, run.passes, *run.registry,
            configuration, &reporter)) {
        return refusePasses(reporter, run.passes, "No valid PointCloudBakeComponents found in PointCloudBakeSettings!");
    }
    setScriptAbortInterface(run.passes, &reporter);
    // A run of several passes writes each pass of a target to a file of its
    // own, so that none replaces another.
    const bool filePerPass = run.passes.size() > 1;
    // Serves both the list of outputs to check and the save, so the names cannot drift apart. With
    // a single pass the target's own file name follows the prefix unchanged. It depends on
    // `filePerPass`, so the passes have to be built first.
    const auto cloudFile = [&](const PCBakeTargetBase& target, const std::string& passName) {
        return prefix
            + (filePerPass ? pointCloudPassFile(target.outputFile.value, passName) : target.outputFile.value);
    };
    std::vector<RunOutput> outputs;
    for (unsigned int i = 0; i < targets.size(); ++i) {
        // Entries of another type are left out of the list but still use up their index: in a list
        // whose second entry is foreign, the third still gets owner index 2. The target loop fails
        // the run when it meets such an entry.
        if (const auto* bakeTarget = dynamic_cast<const PCBakeTargetBase*>(targets.at(int(i)))) {
            const std::string owner = targetOwnerName(i, bakeTarget->outputFile.value);
            for (const auto& entry : run.passes) {
                outputs.push_back({cloudFile(*bakeTarget, entry.second->name), owner});
            }
        }
    }
    if (const OutputsCheck check = inputs.allowsOutputs(outputs); !check) {
        return check.code(WRITE_FAILED_CODE);
    }
    if (!run.loadScene(sceneFiles, configuration, action, reporter)) {
        return FAILURE_CODE;
    }
    // Checked again with the textures the scene names, known only now.
    if (const OutputsCheck check = inputs.allowsOutputsOfScene(run.textures->getFileNames(), outputs); !check) {
        return check.code(WRITE_FAILED_CODE);
    }
    const CloudRenderContext context{action, *run.scene, configuration, reporter, *run.registry, statistics,
        *run.gatherEvents, outputDirectory};
    HLPointCloudRender* render = factory(context);
    run.render.reset(render);
    if (!render) {
        logMessage(LOG_ERROR, 6, "Action -%s is not available yet", actionOptionWord(action).c_str());
        return FAILURE_CODE;
    }
    if (const uint32_t code = initRender(*render, run.passes, reporter)) {
        return code;
    }

    Timer timer;
    timer.start(true);
    if (const uint32_t code = runPrepasses(*render, configuration, reporter, *run.scene, action, nullptr, nullptr,
            &run.inputClouds)) {
        return code;
    }
    if (!prepassOnly(configuration)) {
        const uint32_t numPasses = render->getNumPasses();
        const uint32_t numTargets = render->getNumTargets();
        render->beginPasses();
        uint32_t passNumber = 0;
        while (RenderPass* pass = render->nextPass()) {
            ++passNumber;
            const WideOutputMapper* mapper = pass->getWideOutputMapper();
            // The width of the output clouds is fixed per pass: the mapper's size, or 4 for a pass
            // without a wide mapper.
            const uint32_t values = mapper ? mapper->getSize() : 4;
            std::string targetName;
            // Starts again at 0 for each pass, since it also indexes the configured targets.
            uint32_t target = 0;
            while (render->nextTarget(targetName) && !reporter.isAborted()) {
                logTargetProgress(timer, passNumber, numPasses, target, numTargets, targetName);
                // The render's t-th target is the settings' t-th.
                const auto* bakeTarget = target < targets.size()
                                             ? dynamic_cast<const PCBakeTargetBase*>(targets.at(int(target)))
                                             : nullptr;
                // Reached when the render offers more targets than are configured, or when the
                // entry is not a point cloud target.
                if (!bakeTarget) {
                    reporter.abort();
                    return FAILURE_CODE;
                }
                // Not freed here: the input belongs with `run.inputClouds`, the map the prepasses
                // were given too, which is cleared when the run ends.
                PointCloud* input = nullptr;
                if (const uint32_t code = loadBakeInputPointCloud(run.inputClouds, *run.scene,
                        bakeTarget->input.value, bakeTarget->sourceType.getValue(), input)) {
                    return code;
                }
                // Made anew for each target, so no values carry over. Here the driver supplies the
                // cloud to fill, whereas the vertex render creates its own.
                FloatArrayPointCloud output(values);
                if (render->renderTarget(input, &output) != RENDER_OK) {
                    reporter.abort();
                    return FAILURE_CODE;
                }
                if (reporter.isAborted()) {
                    return ABORTED_CODE;
                }
                if (!savePointCloud(cloudFile(*bakeTarget, pass->name), output)) {
                    return WRITE_FAILED_CODE;
                }
                reporter.clearFinished();
                ++target;
            }
        }
    }
    // A prepass-only run comes here directly after its prepasses, and still needs the call: ending
    // the render is what writes its GI caches.
    return finishRun(timer, reporter, run.passes, *render, *run.gatherEvents);
}

} // namespace zr
