/*
 * Merges path tracer cache files into one, optionally shading the merged points to precalculate
 * their irradiance. The headers of all inputs are read first, so a missing or already
 * precalculated one stops the run before any points are loaded. Then the cache is set up either
 * from the united bounds or from a loaded scene, and both routes meet in
 * mergePathTracerCacheFiles, which adds the samples, finishes the cache and saves it. The
 * configuration is changed in place along the way, so the caller gets it back with GI off and
 * possibly another camera name.
 */
#include "app/ptcachemerge.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "gi/gimanagerimpl.h"
#include "gi/lightrecord.h"
#include "intersect/completegrid.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/timer.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracercache.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "sceneio/qmxloader.h"
#include "schema/configroot.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "texture/texturefactory.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace zr {

namespace {

// The failing step lies library layers below, where errno tells nothing
// reliable: a read or write failure is a plain failure.
constexpr uint32_t FAILED = 0x20000000;
constexpr uint32_t NO_INPUT = 0x20000005;

// What a precalculation shades with, made in this order and released in
// the reverse order.
struct ShadingSetup {
    std::unique_ptr<GIManagerImpl> manager;
    std::unique_ptr<ADSInterface> grid;
    std::unique_ptr<RenderPass> pass;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> threadData;

    // The thread data was given raw pointers to the grid, pass, manager and extra data, and the
    // extra data the address of the pass's name list, so each user goes before what it points to.
    ~ShadingSetup()
    {
        threadData.reset();
        extraData.reset();
        pass.reset();
        grid.reset();
        manager.reset();
    }

    // Takes ownership of renderPass, which may be null, as may the camera. The scene, handler,
    // configuration and reporter are only referred to, so they must outlive this object; callers
    // get that by declaring it after them.
    void build(Scene& scene, GatherEventHandler& handler, ZRConfigBase& configuration, RenderIOInterface& reporter,
        RenderPass* renderPass, const Camera* camera)
    {
        manager = std::make_unique<GIManagerImpl>(&scene, configuration.giSettings, &handler,
            configuration.renderSettings.shadowsIgnoreLightLinks.value);
        grid.reset(createCompleteGrid(scene, configuration.adsSettings, &reporter, 1, nullptr, nullptr));
        pass.reset(renderPass);
        extraData = std::make_unique<IntersectionExtraDataManager>(nullptr, pass ? &pass->extraDataNames : nullptr);
        // The manager's own prepass lights win over the scene's when it has any, so the manager
        // has to exist before this choice is made.
        LightSet* lights = manager->prepassLightSet ? manager->prepassLightSet : scene.getLightSet();
        threadData = std::make_unique<PassThreadData>(grid.get(), pass.get(), &configuration.renderSettings, lights,
            manager.get(), camera, extraData.get(), &configuration.frameSettings, nullptr, false);
    }
};

} // namespace

uint32_t runPathTracerCacheMergeAction(const std::vector<std::string>& sceneFiles,
    const std::vector<std::string>& inputs, const std::string& outputDirectory, const std::string& outputName,
    ZRConfigBase& configuration, RenderIOInterface& reporter, float spacing, float threshold, bool checkVisibility,
    bool precalculate, const RunInputs& runInputs)
{
    if (inputs.empty()) {
        logMessage(LOG_ERROR, 6, "No input point cloud files given!");
        return NO_INPUT;
    }
    // The merge shades with no integrator of the configuration's and so
    // reads none of its caches: their use modes are the bakes' (the final
    // bake's Reuse of this very output, say).
    GISettingsBase& gi = configuration.giSettings;
    gi.enableGI.value = false;
    gi.enableCaustics.value = false;
    for (ZRCEnum<UseMapFileMode>* mode : {&gi.causticsPhotonMapUseFile, &gi.globalPhotonMapUseFile,
             &gi.dynamicPhotonMapUseFile, &gi.fgUseFile, &gi.ptUseFile}) {
        mode->setValue(UseMapFileMode::Off);
    }
    if (const OutputsCheck check = runInputs.allowsOutputs({outputDirectory + outputName}, "merged path tracer cache");
        !check) {
        return check.code(FAILED);
    }
    // Without a scene to load there are no textures to check: this was the
    // last check.
    if ((sceneFiles.empty() || !checkVisibility) && !RunInputs::startWriting()) {
        return FAILED;
    }
    Timer timer;
    timer.start(true);
    logMessage(LOG_INFO, 6, "Parsing point cloud headers!");
    BoundingBox merged = BoundingBox::empty();
    for (const std::string& input : inputs) {
        PathTracerCache reader;
        BoundingBox bounds;
        bool precalculated = false;
        // A header that cannot be read ends the whole merge; no input is skipped.
        if (!reader.readHeader(input, bounds, precalculated)) {
            logMessage(LOG_ERROR, 6, "Input file not found!");
            return NO_INPUT;
        }
        if (precalculated) {
            logMessage(LOG_ERROR, 6, "Path Tracer cache files has precalculated irradiance, aborting!");
            return NO_INPUT;
        }
        // The union corner by corner: the empty box of an input without
        // points leaves it as it is.
        merged.min = Vec3<float>(std::min(merged.min.x, bounds.min.x), std::min(merged.min.y, bounds.min.y),
            std::min(merged.min.z, bounds.min.z));
        merged.max = Vec3<float>(std::max(merged.max.x, bounds.max.x), std::max(merged.max.y, bounds.max.y),
            std::max(merged.max.z, bounds.max.z));
    }

    PathTracerCache cache;
    uint32_t result;
    // Scene files given without the visibility check take the other branch and are never loaded.
    // The scene route makes no use of the united bounds: it passes spacing and threshold on
    // through the GI settings.
    if (!sceneFiles.empty() && checkVisibility) {
        result = mergePathTracerCachesWithScene(cache, sceneFiles, inputs, outputDirectory, outputName,
            configuration, reporter, spacing, threshold, precalculate, runInputs);
    } else {
        cache.createPointCloud(merged, spacing, threshold, precalculate);
        if (!precalculate) {
            // With no shading data the merge ends in a plain kd-tree build, so none has to be set
            // up here.
            result = mergePathTracerCacheFiles(cache, inputs, outputDirectory, outputName, nullptr, nullptr, false);
        } else {
            // Without a scene nothing occludes: the precalculation only
            // filters.
            Scene scene;
            GatherEventHandler handler;
            ShadingSetup shading;
            // The set-up gets an empty scene, no render pass and no camera; the thread data is
            // still needed because the precalculation runs only when it is given.
            shading.build(scene, handler, configuration, reporter, nullptr, nullptr);
            result = mergePathTracerCacheFiles(cache, inputs, outputDirectory, outputName, shading.threadData.get(),
                &reporter, true);
        }
    }
    // Reached by failed merges as well, so the total time is logged for them too.
    timer.stop();
    logMessage(LOG_PROGRESS, 6, "Total Time: %s", timer.format().c_str());
    return result;
}

// Loads the scene, applies the merge's settings over it, builds the shading set-up and hands the
// filled-in cache to the common merge. Needs at least one scene file, as the load error names the
// first; the caller checks this.
uint32_t mergePathTracerCachesWithScene(PathTracerCache& cache, const std::vector<std::string>& sceneFiles,
    const std::vector<std::string>& inputs, const std::string& outputDirectory, const std::string& outputName,
    ZRConfigBase& configuration, RenderIOInterface& reporter, float spacing, float threshold, bool precalculate,
    const RunInputs& runInputs)
{
    // Released in the reverse order: the scene before the loader whose
    // material converter it points to, the loader before the texture
    // factory, the gather event handler last.
    GatherEventHandler handler;
    TextureFactory textures;
    QMXLoader loader(configuration.aoSettings, configuration.vertexBakeSettings, &textures,
        configuration.pointCloudBakeSettings, &handler);
    Scene scene;
    std::string errorText;
    if (!loader.load(sceneFiles, scene, configuration.renderSettings, configuration.frameSettings,
            configuration.giSettings, configuration.environmentSettings, configuration.aaSettings,
            configuration.adsSettings, configuration.textureBakeSettings, configuration.vertexBakeSettings,
            configuration.surfaceTransferSettings, configuration.pointCloudBakeSettings, &reporter, errorText)) {
        logMessage(LOG_ERROR, 6, "%s: %s", errorText.c_str(), sceneFiles[0].c_str());
        return FAILED;
    }
    warnSharedNames(MERGE_PATHTRACER_CACHES, configuration, scene);
    // The textures the scene names are known only now that it is loaded.
    const RunOutput merged{outputDirectory + outputName, "merged path tracer cache"};
    if (const OutputsCheck check = runInputs.allowsOutputsOfScene(textures.getFileNames(), {merged}); !check) {
        return check.code(FAILED);
    }
    // Set only after the load, because the loader was handed these same settings and could have
    // changed them. They must also be in place before the shading set-up, whose manager is built
    // from them.
    GISettingsBase& gi = configuration.giSettings;
    gi.enableGI.value = false;
    gi.ptPointSize.value = spacing;
    // Turns the cosine threshold into a full opening angle in radians: 0.5 gives 2 * 1.047 = 2.094
    // (120 degrees), 1 gives 0 and 0 gives pi. The clamp keeps acos within its domain, so 1.5
    // counts as 1 and -0.2 as 0.
    gi.ptNormalThreshold.value = 2.0f * std::acos(std::min(std::max(threshold, 0.0f), 1.0f));
    gi.ptUseFile.setValue(UseMapFileMode::Off);

    // A reference, so that the fallback below also renames the camera in the frame settings the
    // thread data receives. In a scene without cameras the name stays and the camera is null.
    std::string& cameraName = configuration.frameSettings.cameraName.value;
    const Camera* camera = scene.findCamera(cameraName);
    if (!camera && scene.getCameraCount() > 0) {
        camera = scene.getCamera(0);
        // Logged before the name is overwritten, while it still holds the one that was asked for.
        logMessage(LOG_WARNING, 6, "Camera %s not found, using camera %s instead!", cameraName.c_str(),
            camera->getName().c_str());
        cameraName = camera->getName();
    }
    ShadingSetup shading;
    // The set-up owns the new pass and deletes it.
    shading.build(scene, handler, configuration, reporter, new NullRenderPass(), camera);
    cache.prepare(&scene, shading.manager.get());
    return mergePathTracerCacheFiles(cache, inputs, outputDirectory, outputName, shading.threadData.get(), &reporter,
        precalculate);
}

// Adds the samples of every input to a cache already set up by createPointCloud or prepare, then
// builds and saves it. Shading and reporter may be null, which rules out the precalculation
// whatever the flag says. Nothing is saved when an input fails to load, though the cache then
// keeps the samples added before it.
uint32_t mergePathTracerCacheFiles(PathTracerCache& cache, const std::vector<std::string>& inputs,
    const std::string& outputDirectory, const std::string& outputName, PassThreadData* shading,
    RenderIOInterface* reporter, bool precalculate)
{
    Timer timer;
    timer.start(true);
    logMessage(LOG_PROGRESS, 6, "Merging point clouds!");
    uint64_t inputTotal = 0;
    // The merge holds what its inputs hold (mergedLightRecord).
    std::vector<RecordedPart> parts;
    for (const std::string& input : inputs) {
        PathTracerPointCloud* read = nullptr;
        std::optional<std::string> inputRecord;
        if (!cache.readPoints(input, read, &inputRecord)) {
            logMessage(LOG_ERROR, 6, "Unable to load point cloud file %s", input.c_str());
            return FAILED;
        }
        // Takes over the cloud just read, so each input is freed before the next is loaded and
        // only the merged cache grows.
        std::unique_ptr<PathTracerPointCloud> cloud(read);
        logMessage(LOG_PROGRESS, 6, "Merging %s", input.c_str());
        parts.push_back({input, inputRecord});
        inputTotal += cloud->samples.size();
        for (const PointSample* sample : cloud->samples) {
            const PathTracerSample& s = *static_cast<const PathTracerSample*>(sample);
            const float position[3] = {s.position.x, s.position.y, s.position.z};
            const float normal[3] = {s.normal.x, s.normal.y, s.normal.z};
            const float irradiance[3] = {s.irradiance.x, s.irradiance.y, s.irradiance.z};
            cache.addSample(position, normal, irradiance, uint32_t(s.numSamples));
        }
    }
    // Without a merged record the cache gets an empty string. This has to precede the finishing
    // steps below, which write the cache out.
    cache.lightRecord = mergedLightRecord(parts, "Path tracer cache file", "the merged cache").value_or(std::string());
    timer.stop();
    logMessage(LOG_PROGRESS, 6, "Merge Time: %s", timer.format().c_str());
    uint32_t count = 0;
    uint32_t bytes = 0;
    cache.getPointStatistics(count, bytes);
    logMessage(LOG_PROGRESS, 6, "Input data size %llu, output size %u", static_cast<unsigned long long>(inputTotal),
        count);

    if (precalculate && shading && reporter) {
        Timer precalculation;
        precalculation.start(true);
        if (!cache.buildAndSave(*shading, *reporter)) {
            // An abort and a failure both come back as false, so the reporter decides between 1223
            // and 0x20000000; either way the save below is not reached.
            return reporter->isAborted() ? 1223u : FAILED;
        }
        precalculation.stop();
        logMessage(LOG_PROGRESS, 6, "Precalculate Irradiance Time: %s", precalculation.format().c_str());
    } else {
        cache.buildKdTree();
    }
    // The two parts are joined without a separator: "out/" and "merged" give "out/merged", while
    // "out" would give "outmerged". This must stay the same string that was passed to the output
    // checks.
    return cache.save(outputDirectory + outputName) ? 0 : FAILED;
}

} // namespace zr
