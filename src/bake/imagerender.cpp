/*
 * Sets up and drives what image renders have in common, and adds the UV checks, sizes and filters
 * of bakes into UV space. The constructor builds the tile renderer, GI manager and grid, and
 * gridIsUsable tells afterwards whether rendering can start. The prepass and pass walks keep their
 * place in prepassIndex, passIterator and currentPass, which the methods that render a target
 * read. runFramePrepass and renderTargetFrame each build a command list and hand it to
 * runFrameList. The texture base rewrites its copy of the frame settings for each target and
 * remembers judged targets in sets, so that its warnings are not repeated.
 */
#include "bake/imagerender.h"

#include "bake/commandexecutor.h"
#include "bake/rendercmdthread.h"
#include "bake/renderframecommand.h"
#include "config/assignvisitor.h"
#include "filters/bilinearfilter.h"
#include "filters/edgedilationfilter.h"
#include "filters/outputshadercommand.h"
#include "filters/postfilter.h"
#include "filters/premultiplyfilter.h"
#include "filters/rnmaveragemaxfilter.h"
#include "filters/shapenormalizationfilter.h"
#include "frame/layer.h"
#include "gi/gimanagerimpl.h"
#include "intersect/completegrid.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "scene/uvtransform.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/meshsearch.h"
#include "tilerender/outputmapper.h"
#include "tilerender/tilerenderer.h"
#include "tilerender/unresolvedtexels.h"
#include "tilerender/uvtests2d.h"

#include <utility>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

namespace zr {

// The order matters: the settings are copied first because the camera choice and the built objects
// use the copies, and the emission commands come last because their record carries the grid. When
// the scene's box is refused the constructor returns early with ads still null, but with the tile
// renderer and GI manager in place.
ImageRenderBase::ImageRenderBase(Scene* scene_, const FrameSettingsBase& frame, const AASettingsBase& aa,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    LayerObserver* observer_, RenderIOInterface* io_, IntersectionExtraDataRegistry* registry,
    RunStatistics* statistics, GatherEventHandler* gatherEvents, const Options& options)
    : scene(scene_), extraDataRegistry(registry), io(io_), observer(observer_), runStatistics(statistics)
{
    assignSettings(frameSettings, frame);
    assignSettings(aaSettings, aa);
    assignSettings(adsSettings, adsCopy);
    assignSettings(giSettings, gi);
    assignSettings(renderSettings, render);

    if (options.textureSampling) {
        // The change is made to this render's copy, so the caller's settings keep their sampling
        // mode.
        if (aaSettings.samplingMode.getValue() == SamplingType::SuperSampling)
            aaSettings.samplingMode.setValue(4);
        aaSettings.hardEdges.value = true;
    }

    // Later lookups by name find the camera that stands in.
    const Camera* camera = scene->findCamera(frameSettings.cameraName.value);
    // The first camera stands in when the configured name is unknown. A scene without cameras logs
    // an error and goes on with a null camera, which the code below passes along.
    if (!camera && scene->getCameraCount() > 0) {
        camera = scene->getCamera(0);
        if (options.warnCameraFallback) {
            logMessage(LOG_WARNING, 6, "Camera %s not found, using camera %s instead!",
                frameSettings.cameraName.value.c_str(), camera->getName().c_str());
        }
        frameSettings.cameraName.value = camera->getName();
    } else if (!camera) {
        logMessage(LOG_ERROR, 6, "Camera %s not found, Failed!", frameSettings.cameraName.value.c_str());
    }

    // The tile renderer is given the address of the extraData member, the same object that
    // newRecord puts in each record.
    tileRenderer = new TileRenderer(aaSettings, extraDataRegistry, &extraData);
    giManager = new GIManagerImpl(scene, giSettings, gatherEvents, renderSettings.shadowsIgnoreLightLinks.value);
    giManager->gatherEventHandler->fireEvent(RenderBegin);
    // A box too large for rays to cross is refused before the grid, whose
    // build over it would be all the run's time and memory.
    if (!sceneDiagonalIsFinite(*scene))
        return;
    // An empty exclusion set is passed as null, and a thread setting of 0 becomes 1.
    ads = createCompleteGrid(*scene, adsSettings, io, uint8_t(gatherEvents->gatherCallbacksRegistered()), nullptr,
        options.excludeNames.empty() ? nullptr : &options.excludeNames, std::max(1u, frameSettings.renderThreads.value));
    runEmissionCommands(camera);
}

ImageRenderBase::~ImageRenderBase()
{
    // ads may be null here, after a refused scene box; deleting null does nothing.
    delete tileRenderer;
    delete giManager;
    delete ads;
}

bool ImageRenderBase::gridIsUsable() const { return ads && ads->isUsable(); }

LightSet* ImageRenderBase::lightSet() const
{
    // A manager without GI keeps no light set of its own: the scene's
    // lights shade as they are.
    return giManager->renderLightSet ? giManager->renderLightSet : scene->getLightSet();
}

PassThreadData* ImageRenderBase::newRecord(RenderPass* pass, const Camera* camera)
{
    // The record points at this render's settings copies, grid and GI manager, so it must be
    // deleted before the render is. The caller owns it.
    return new PassThreadData(ads, pass, &renderSettings, lightSet(), giManager, camera, nullptr, &frameSettings,
        &extraData, false);
}

const Camera* ImageRenderBase::findCamera() const { return scene->findCamera(frameSettings.cameraName.value); }

void ImageRenderBase::runEmissionCommands(const Camera* camera)
{
    // The pass is declared before the record that points to it, so it is destroyed after the
    // record.
    NullRenderPass pass;
    std::unique_ptr<PassThreadData> record(newRecord(&pass, camera));
    std::deque<CommandInterface*> queue;
    // The GI manager fills the queue and this method owns the commands in it. With nothing to
    // emit, the statistics get no "Null" pass.
    giManager->addEmissionCommands(record.get(), extraDataRegistry, queue);
    if (queue.empty())
        return;
    runStatistics->beginPass("Null");
    runStatistics->beginTarget("Null");
    while (!queue.empty()) {
        // Ownership is taken before the pointer leaves the queue, so each command is freed at the
        // end of its turn.
        std::unique_ptr<CommandInterface> command(queue.front());
        queue.pop_front();
        runStatistics->beginCommand(command->getName());
        command->execute(*io);
    }
    // The rays are added once, after the last command, because the commands share this one record.
    runStatistics->addRayCounter(record->rayCounter);
}

void ImageRenderBase::resetPrepasses()
{
    // One before the first prepass, since nextPrepass increments before it tests.
    prepassIndex = -1;
    cacheEnd.restart();
}

bool ImageRenderBase::nextPrepass()
{
    // With two prepasses the calls give index 0, then 1, then 2, which returns false. The target
    // count restarts even on that last call.
    ++prepassIndex;
    targetCount = 0;
    if (prepassIndex >= int32_t(getNumPrepasses()))
        return false;
    runStatistics->beginPass("GI Prepass");
    return true;
}

uint32_t ImageRenderBase::runPrepassStep()
{
    NullRenderPass pass;
    std::unique_ptr<PassThreadData> record(newRecord(&pass, findCamera()));
    CommandInterface* finalize = giManager->createFrameFinalize(uint32_t(prepassIndex), record.get());
    // No finalize command means that this prepass has nothing to finish, which counts as success.
    if (!finalize)
        return RENDER_OK;
    CommandExecutor executor;
    executor.addCommand(finalize);
    executor.execute(*io, *runStatistics);
    // The abort is tested before the failure, so a run that was aborted reports the abort even
    // when a command failed as well.
    if (io->isAborted())
        return RENDER_ABORTED;
    return executor.hasFailed() ? RENDER_FAILED : RENDER_OK;
}

uint32_t ImageRenderBase::finishPrepasses()
{
    // The result of logging serves twice: it is handed to cacheEnd, whose event endRender fires
    // later, and it decides the return value.
    const bool logged = giManager->logIntegrators();
    // renderTargetFrame adds these counts after each target it renders; a run limited to the
    // prepass adds them here instead.
    if (giManager->settings.renderGIPrepassOnly.value)
        addIntegratorStatistics(*giManager, *runStatistics);
    cacheEnd.finish(logged);
    return logged ? RENDER_OK : RENDER_FAILED;
}

void ImageRenderBase::endRender()
{
    cacheEnd.fire(*giManager->gatherEventHandler);
}

// Reads passes without a null test, so an init that accepted the outputs must come first.
void ImageRenderBase::beginPasses() { passIterator = passes->begin(); }

RenderPass* ImageRenderBase::nextPass()
{
    if (passIterator == passes->end())
        return nullptr;
    // The iterator moves on at once, so currentPass, not passIterator, names the pass being
    // rendered. After the last pass a null return leaves currentPass as it was.
    currentPass = passIterator->second;
    ++passIterator;
    targetCount = 0;
    runStatistics->beginPass(currentPass->name);
    return currentPass;
}

uint32_t ImageRenderBase::getNumPrepasses() { return giManager->getNumFramePrepasses(); }

uint32_t ImageRenderBase::getNumPasses() { return passes ? uint32_t(passes->size()) : 0; }

uint32_t ImageRenderBase::runFrameList(CommandExecutor& executor, Frame& frame, PassThreadData& record)
{
    // Stands in for a missing observer, as runFrameCommands takes a reference.
    NullObserver none;
    runFrameCommands(executor, frame, observer ? *observer : none, *io, *runStatistics);
    // Counted before the abort test, so the rays of an aborted or failed frame appear in the
    // statistics too.
    runStatistics->addRayCounter(record.rayCounter);
    if (io->isAborted())
        return RENDER_ABORTED;
    return executor.hasFailed() ? RENDER_FAILED : RENDER_OK;
}

void ImageRenderBase::addPremultiply(CommandExecutor& executor, const std::string& layerName,
    const Camera* camera) const
{
    // The filter is added when the setting is off; with it on, the layer stays as rendered.
    if (frameSettings.premultiply.value)
        return;
    // Without a camera the background is black with zero alpha.
    const Color background = camera ? camera->environment.color : Color(0.0f, 0.0f, 0.0f, 0.0f);
    executor.addFrameCommand(new PostFilterCommand(
        new PremultiplyFilter(layerName, frameSettings.premultiplyThreshold.value, background)));
}

void ImageRenderBase::addOutputShaders(CommandExecutor& executor, const std::string& layerName,
    const Camera* camera, const Region& region) const
{
    if (!camera)
        return;
    // Shaders are queued in the camera's order, and null entries are skipped.
    for (OutputShader* shader : camera->outputShaders) {
        if (shader)
            executor.addFrameCommand(new OutputShaderCommand(shader, layerName, region));
    }
}

uint32_t ImageRenderBase::runFramePrepass(Frame& frame, SampleGenerator* generator, const Camera* camera)
{
    NullRenderPass pass;
    std::unique_ptr<PassThreadData> record(newRecord(&pass, camera));
    CommandExecutor executor;
    // The manager gets the target's number before it makes the prepass command. nextPrepass and
    // nextPass set that number back to 0.
    giManager->bakeTarget = targetCount;
    if (FrameCommand* prepass =
            giManager->createFramePrepass(uint32_t(prepassIndex), record.get(), extraDataRegistry, generator)) {
        // The prepass makes the target's layers first, so its failure to
        // allocate them is the one to report, and it checks what the
        // target's passes, when they run, need as well.
        if (auto* render = dynamic_cast<RenderFrameCommand*>(prepass)) {
            render->setTargetName(targetName);
            std::vector<TargetLayers> phases;
            // Each pass contributes one phase, so three passes give three. When just the prepass
            // is rendered no pass follows, and the list stays empty.
            if (passes && !giManager->settings.renderGIPrepassOnly.value) {
                for (const auto& entry : *passes) {
                    // This list is made to be asked for its layer copies and is dropped without
                    // being run, which is why a null mesh search and an empty region will do.
                    CommandExecutor steps;
                    addTargetSteps(steps, entry.second->name, camera, nullptr, Region());
                    phases.push_back(passLayers(*entry.second, steps));
                }
            }
            render->setTargetPhases(std::move(phases));
        }
        executor.addFrameCommand(prepass);
    }
    return runFrameList(executor, frame, *record);
}

uint32_t ImageRenderBase::renderTargetFrame(Frame& frame, PassThreadData& record, SampleGenerator* generator,
    const char* title, const char* kind, const Camera* camera, const MeshSearch* meshSearch, const Region& region)
{
    // The render command, if there is one, is queued ahead of the target's steps because they work
    // on the layer it fills. A merge has no generator, so its list holds the steps alone and runs
    // them over the images already in the frame.
    CommandExecutor executor;
    RenderFrameCommand* command = nullptr;
    giManager->bakeTarget = targetCount;
    if (generator) {
        command = new RenderFrameCommand(&record, tileRenderer, giManager->gatherEventHandler, generator, title, kind);
        command->setTargetName(targetName);
        executor.addFrameCommand(command);
    }
    addTargetSteps(executor, currentPass->name, camera, meshSearch, region);
    // This has to wait until the steps are queued, since passLayers counts layers from the
    // commands in the executor.
    if (command)
        command->setTargetPhases({passLayers(*currentPass, executor)});

    const uint32_t result = runFrameList(executor, frame, record);
    // The integrators' counts are added whatever the result, so an aborted target is counted too.
    addIntegratorStatistics(*giManager, *runStatistics);
    return result;
}

TargetLayers ImageRenderBase::passLayers(RenderPass& pass, const CommandExecutor& steps) const
{
    TargetLayers layers;
    const WideOutputMapper* mapper = pass.getWideOutputMapper();
    // -1 marks a pass without a wide output mapper.
    layers.components = mapper ? int(mapper->getSize()) : -1;
    for (const FrameCommand* step : steps.getFrameCommands())
        layers.steps.push_back(step->layerCopies());
    // The driver's writing comes after the filters, so its copies form the last entry: two filter
    // steps give three entries.
    layers.steps.push_back(writtenCopies);
    return layers;
}

namespace {

ImageRenderBase::Options textureOptions(const TextureBakeSettingsBase& textureBake, std::set<std::string> exclude)
{
    ImageRenderBase::Options options;
    options.textureSampling = true;
    // With orthoRefl on, a missing camera is replaced without a warning.
    options.warnCameraFallback = !textureBake.orthoRefl.value;
    options.excludeNames = std::move(exclude);
    return options;
}

// Whether a triangle of the instance's shape has uvs in the set that the
// bake can use, as the UV search judges them, and that `accept` takes, given
// its transformed corners.
template <class Accept>
bool anyUsableTriangle(const BakeInstanceEntry& entry, const Accept& accept)
{
    // A missing instance, shape or vertex list, or a set index the list does not have, leaves no
    // triangle to accept and gives false.
    const Shape* shape = entry.instance ? entry.instance->shape : nullptr;
    const VertexList* list = shape ? shape->vertexList : nullptr;
    if (!list || entry.uvSetIndex >= list->getUVSetCount())
        return false;
    const std::vector<Vec2<float>>& uvs = list->uvSets[entry.uvSetIndex];
    // A surface without a transform of its own is judged with its uvs unchanged. The object is a
    // named local so that the reference below stays valid through the loop.
    const UVTransform identity;
    const UVTransform& transform = entry.uvTransform ? *entry.uvTransform : identity;
    for (const Triangle& triangle : shape->triangles) {
        Vec2<float> raw[3], placed[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = triangle.getVertexIndex(k);
            // One corner without a uv rules out the whole triangle and keeps the read inside the
            // array.
            if (vertex >= uvs.size()) {
                inside = false;
                break;
            }
            raw[k] = uvs[vertex];
            placed[k] = transform.applyToPoint(raw[k]);
        }
        // accept runs after the usability test has passed, and reportUncoveredTarget relies on
        // that order to learn that a usable triangle exists. The search ends at the first triangle
        // accepted.
        if (inside && MeshSearch::hasUsableUVs(raw, placed) && accept(placed))
            return true;
    }
    return false;
}

// Whether a lookup at some texel centre of a `resolution` image over
// `frame` can find the triangle of these transformed corners, or, with
// `texelBoxes` (conservative rasterization), whether the triangle reaches
// into the image at all. A triangle spanning very many texels counts as
// covering without a test of each.
bool coversATexel(const Vec2<float>* transformed, const UVRange& frame, const Vec2<int>& resolution,
    bool texelBoxes)
{
    const float du = frame.uMax - frame.uMin;
    const float dv = frame.vMax - frame.vMin;
    // A frame or image without area cannot be judged and counts as covered, so no warning comes of
    // it. The negated comparisons catch NaN as well.
    if (resolution.x <= 0 || resolution.y <= 0 || !(du > 0.0f) || !(dv > 0.0f)) {
        return true;
    }
    const double w = double(resolution.x);
    const double h = double(resolution.y);
    // The triangle's extent in texels.
    double lo[2] = {HUGE_VAL, HUGE_VAL};
    // The limits start inside out so that the first corner replaces both.
    double hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (int k = 0; k < 3; ++k) {
        // Over a frame from 0 to 1 and a width of 512, u = 0.25 lands at 128.
        const double x = (double(transformed[k].x) - frame.uMin) / du * w;
        const double y = (double(transformed[k].y) - frame.vMin) / dv * h;
        lo[0] = std::min(lo[0], x);
        hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y);
        hi[1] = std::max(hi[1], y);
    }
    // Touching the border still passes. In an image 512 wide, a triangle from 512 to 600 goes on
    // to the centre test, which finds nothing, as the last centre is at 511.5.
    if (!(hi[0] >= 0.0 && lo[0] <= w && hi[1] >= 0.0 && lo[1] <= h)) {
        return false;
    }
    if (texelBoxes) {
        return true;
    }
    // Texel i's centre lies at i + 0.5; one a rounding away either side is
    // tested too.
    const double firstX = std::max(0.0, std::floor(lo[0] - 0.5) - 1.0);
    // An extent from 10.2 to 12.7 gives texels 8 to 14, a margin around the centres 10.5, 11.5 and
    // 12.5 that lie within it. Clamping to the image keeps the later casts to int32_t in range.
    const double lastX = std::min(w - 1.0, std::ceil(hi[0] - 0.5) + 1.0);
    const double firstY = std::max(0.0, std::floor(lo[1] - 0.5) - 1.0);
    const double lastY = std::min(h - 1.0, std::ceil(hi[1] - 0.5) + 1.0);
    constexpr double MOST_TESTED = 4096.0;
    // Exactly 64 x 64 texels, 4096, are still tested one by one; 65 x 64, 4160, count as covering.
    // The product is taken in double, so a huge image cannot overflow it.
    if ((lastX - firstX + 1.0) * (lastY - firstY + 1.0) > MOST_TESTED) {
        return true;
    }
    for (int32_t j = int32_t(firstY); j <= int32_t(lastY); ++j) {
        for (int32_t i = int32_t(firstX); i <= int32_t(lastX); ++i) {
            // As the lookup maps a texel centre into the frame.
            const Vec2<float> query((float(i) + 0.5f) / float(resolution.x), (float(j) + 0.5f) / float(resolution.y));
            // The arithmetic is float here, unlike the double extent above, so that this test
            // rounds as the lookup does.
            const Vec2<float> p(query.x * du + frame.uMin, query.y * dv + frame.vMin);
            if (pointInTriangle2D(p, transformed[0], transformed[1], transformed[2])) {
                return true;
            }
        }
    }
    return false;
}

bool hasUsableUVs(const BakeInstanceEntry& entry)
{
    // Taking any corners leaves the usability test as the one condition.
    return anyUsableTriangle(entry, [](const Vec2<float>*) { return true; });
}

} // namespace

TextureRenderBase::TextureRenderBase(Scene* scene_, const FrameSettingsBase& frame, const AASettingsBase& aa,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    LayerObserver* observer_, RenderIOInterface* io_, const TextureBakeSettingsBase& textureBake,
    IntersectionExtraDataRegistry* registry, RunStatistics* statistics, GatherEventHandler* gatherEvents,
    std::set<std::string> excludeNames)
    : ImageRenderBase(scene_, frame, aa, adsCopy, gi, render, observer_, io_, registry, statistics, gatherEvents,
          textureOptions(textureBake, std::move(excludeNames)))
{
    assignSettings(textureBakeSettings, textureBake);
    // setTargetResolution overwrites these three settings for each target, so the configured
    // values are kept aside to be restored.
    configuredResolution = frameSettings.resolution.value;
    configuredLowerLeft = frameSettings.regionLowerLeft.value;
    configuredTopRight = frameSettings.regionTopRight.value;
}

TextureRenderBase::~TextureRenderBase()
{
    // The bindings just point at these transforms; this list owns them.
    for (UVTransform* transform : uvTransforms)
        delete transform;
}

uint32_t TextureRenderBase::init(RenderPassMap* outputs)
{
    // The outputs are stored before the checks, so a refused init still leaves passes set to what
    // was given.
    passes = outputs;
    if (!passes || passes->empty()) {
        logMessage(LOG_WARNING, 6, "No output specified, aborting baking");
        return RENDER_FAILED;
    }
    if (getNumTargets() == 0) {
        logMessage(LOG_WARNING, 6, "No targets specified, aborting baking");
        return RENDER_FAILED;
    }
    if (!gridIsUsable()) {
        return RENDER_FAILED;
    }
    return RENDER_OK;
}

// Inserting into judgedTargets both records the target and tells whether it is new. newUVTransform
// stays silent for recorded targets, so a target's transforms have to be made before this call for
// a bad one to be reported.
void TextureRenderBase::reportTargetUVs(const std::string& target, const std::vector<BakeInstanceEntry>& bindings,
    uint32_t withoutSet)
{
    // A target without surfaces is refused as such when it renders.
    if (mergeMode || bindings.empty() || !judgedTargets.insert(target).second)
        return;
    if (withoutSet > 0) {
        logMessage(LOG_WARNING, 6, "Target %s: %u surfaces have no UV set %s, baking them with their first set",
            target.c_str(), withoutSet, textureBakeSettings.uvSet.value.c_str());
    }
    // One surface with a usable triangle is enough to keep the warning away.
    for (const BakeInstanceEntry& entry : bindings)
        if (hasUsableUVs(entry))
            return;
    logMessage(LOG_WARNING, 6, "Target %s: no surface has a usable UV in set %s", target.c_str(),
        textureBakeSettings.uvSet.value.c_str());
}

void TextureRenderBase::reportUncoveredTarget(const std::string& target,
    const std::vector<BakeInstanceEntry>& bindings, const UVRange& frameUV, const Vec2<int>& resolution)
{
    // Coverage has its own set, so a target already judged by reportTargetUVs is still judged here
    // once.
    if (mergeMode || bindings.empty() || !coverageJudged.insert(target).second)
        return;
    bool usable = false;
    const bool texelBoxes = textureBakeSettings.conservativeRasterization.value;
    for (const BakeInstanceEntry& entry : bindings) {
        // The lambda notes that a usable triangle was seen before it tests coverage. If the search
        // ends with nothing covered, that flag separates uvs that miss the image from uvs that
        // cannot be used at all.
        if (anyUsableTriangle(entry, [&](const Vec2<float>* placed) {
                usable = true;
                return coversATexel(placed, frameUV, resolution, texelBoxes);
            }))
            return;
    }
    // Without usable UVs the target has been named as such already.
    if (usable) {
        logMessage(LOG_WARNING, 6, "Target %s: its surfaces cover no texel of its %d x %d image", target.c_str(),
            resolution.x, resolution.y);
    }
}

void TextureRenderBase::reportUnresolvedTexels(const std::string& target,
    const std::vector<BakeInstanceEntry>& bindings, const UVRange& frameUV, const Vec2<int>& resolution)
{
    // The insert comes last, so a merge does not mark the target as judged.
    if (mergeMode || !texelsJudged.insert(target).second)
        return;
    // The scene's light set is read without a null test, so the scene must have one.
    const std::vector<LightSource*>& lights = scene->getLightSet()->lights;
    // texelsWarned is shared by all targets, so an instance baked into two of them is warned of
    // once.
    for (const UnresolvedTexels& far : findUnresolvedTexels(bindings, frameUV, resolution, lights)) {
        warnFarSurface(far, texelsWarned);
    }
}

UVTransform* TextureRenderBase::newUVTransform(const Vec2<float>& scale, const Vec2<float>& bias,
    const std::string& name, const std::string& instance, const std::string& target)
{
    bool invertible = true;
    // The constructor clears the flag when the scale and bias cannot be inverted. Such a transform
    // is still stored and returned, so callers need no special case.
    UVTransform* transform = new UVTransform(scale, bias, name, invertible);
    uvTransforms.push_back(transform);
    // Such a surface has no uv area left and bakes nothing; said once per
    // surface, when its target is first judged.
    if (!invertible && !mergeMode && judgedTargets.count(target) == 0) {
        logMessage(LOG_ERROR, 6, "Target %s with instance %s has a non-invertible UV-matrix!", target.c_str(),
            instance.c_str());
    }
    return transform;
}

void TextureRenderBase::setTargetResolution(bool hasOverride, const Vec2<int>& override,
    bool wholeImageWithoutRegion)
{
    if (hasOverride) {
        // Truncated, not rounded: a scale of 1.5 doubles nothing.
        const int scale = int(textureBakeSettings.resolutionScale.value);
        // With a scale of 2.5 an override of 1024 x 512 gives 2048 x 1024.
        const Vec2<int> size(override.x * scale, override.y * scale);
        frameSettings.resolution.value = size;
        // An override replaces the configured region as well, so such a target is baked whole.
        frameSettings.regionLowerLeft.value = Vec2<int>(0, 0);
        frameSettings.regionTopRight.value = size;
        return;
    }
    // The previous target may have left its own override in these settings, so all three values
    // are written again.
    frameSettings.resolution.value = configuredResolution;
    // The configured region gives way to the full image when the caller asks for that and region
    // rendering is off. With region rendering on, the configured corners stay.
    const bool whole = wholeImageWithoutRegion && !frameSettings.regionRender.value;
    frameSettings.regionLowerLeft.value = whole ? Vec2<int>(0, 0) : configuredLowerLeft;
    frameSettings.regionTopRight.value = whole ? configuredResolution : configuredTopRight;
}

void TextureRenderBase::addFilters(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
    const MeshSearch* meshSearch, const Region& region, bool dilateForBilinear) const
{
    const TextureBakeSettingsBase& tb = textureBakeSettings;
    const NormalizationBase& normalize = tb.normalize;
    // This reduction applies to the layer of that exact name. In merge mode it is skipped, because
    // the parts went through it when they were rendered.
    if (!mergeMode && tb.renderComponents.rnmSettings.monochrome.value && layerName == "tpRnm")
        executor.addFrameCommand(new PostFilterCommand(new RNMAverageMaxFilter(layerName)));
    // The filters run in the order they are added: premultiply, normalisation, bilinear, then
    // dilation.
    addPremultiply(executor, layerName, camera);
    // A region part is normalised over its own texels only; the merge
    // normalises the whole, so the part leaves it to the merge.
    const bool regionPart = frameSettings.regionRender.value && !mergeMode;
    if (normalize.normalizeValues.value && !regionPart) {
        // Held here until its warning set is attached, then released to the executor.
        std::unique_ptr<ShapeNormalizationFilter> filter(new ShapeNormalizationFilter(meshSearch, layerName, "Z",
            normalize.normalizeRange.getValue() == NormalizeRange::MinMax,
            normalize.normalizeOutput.getValue() == NormalizeOutput::PerChannel,
            normalize.normalizeComponent.getValue() == NormalizeComponent::Shape, normalize.normalizeAlpha.value,
            region));
        // The filter gets a pointer to a set that belongs to the render, so a layer name noted for
        // one target also silences the next. The member is mutable because this method is const.
        filter->warnOnceIn(&valuesLeftWarned);
        executor.addFrameCommand(filter.release());
    }
    if (tb.bilinearFilter.value)
        executor.addFrameCommand(new BilinearFilter(meshSearch, layerName, region));
    // With a dilation size of 0 and the bilinear filter on, the filter is added with size 0 if the
    // caller asked for it, and left out otherwise.
    if (tb.edgeDilation.value != 0 || (dilateForBilinear && tb.bilinearFilter.value))
        executor.addFrameCommand(new EdgeDilationFilter(tb.edgeDilation.value, tb.bgColor.value, layerName));
}

} // namespace zr
