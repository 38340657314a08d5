/*
 * Bakes a target by turning its surfaces into a list of instance, UV set and transform, then
 * sampling that list over a UV rectangle. The target step comes first: it fills the bindings and
 * sets the frame size that both the bake and the prepass read through targetFrame(). The bake and
 * the prepass build their sample generators from the same inputs, and the bake then hands over the
 * filters and output shaders that follow the rendering.
 */
#include "bake/hlbakerender.h"

#include "bake/targetinstance.h"
#include "bake/commandexecutor.h"
#include "bake/renderframecommand.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "gi/gimanagerimpl.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/texbakesamplegenerator.h"
#include "tilerender/tilerenderer.h"

#include <memory>

namespace zr {

namespace {

// The cast is unchecked: the settings' target list must hold only texture bake targets, and
// `index` must be below its size.
const BakeTextureTargetBase& targetAt(const TextureBakeSettingsBase& settings, uint32_t index)
{
    return *static_cast<const BakeTextureTargetBase*>(settings.targets.at(int(index)));
}

// The UV set a surface bakes into: its override, else the settings' set,
// else the list's default. `lacksSettingsSet` tells when a list that has
// sets falls back to its default for want of the settings' set.
uint32_t bakeUVSet(const VertexList& list, const BakeShapeBase& shape, const std::string& settingsSet,
    bool& lacksSettingsSet)
{
    lacksSettingsSet = false;
    // An override the list lacks is not an error; the search goes on with the settings' set. With
    // override "a" missing and settings' set "b" present, the result is b and the flag stays
    // false.
    if (shape.hasUVSetOverride.value) {
        const uint32_t found = list.findUVSet(shape.UVSetOverride.value);
        if (found != VertexList::NO_UV_SET)
            return found;
    }
    if (!settingsSet.empty()) {
        const uint32_t found = list.findUVSet(settingsSet);
        if (found != VertexList::NO_UV_SET)
            return found;
        // A list with no UV sets at all is not flagged, only one that has sets under other names.
        lacksSettingsSet = list.getUVSetCount() > 0;
    }
    return list.defaultUVSet;
}

} // namespace

HLBakeRender::HLBakeRender(Scene* scene_, const FrameSettingsBase& frame, const AASettingsBase& aa,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    LayerObserver* observer_, RenderIOInterface* io_, const TextureBakeSettingsBase& textureBake,
    IntersectionExtraDataRegistry* registry, RunStatistics* statistics, GatherEventHandler* gatherEvents)
    : TextureRenderBase(scene_, frame, aa, adsCopy, gi, render, observer_, io_, textureBake, registry, statistics,
          gatherEvents, {})
{
}

bool HLBakeRender::nextTarget(std::string& name)
{
    // Cleared before the end test, so once the targets have run out no surfaces of the last one
    // remain and renderTarget() would refuse to bake.
    targetBindings.clear();
    name.clear();
    // targetCount is the number of targets handed out so far and therefore also the index of the
    // next one.
    if (targetCount >= getNumTargets())
        return false;
    const BakeTextureTargetBase& target = targetAt(textureBakeSettings, targetCount);
    uint32_t withoutSet = 0;
    for (unsigned i = 0; i < target.targetSurfaces.size(); ++i) {
        const auto& shape = *static_cast<const BakeShapeBase*>(target.targetSurfaces.at(int(i)));
        Instance* instance = scene->findInstance(shape.target.value);
        if (!instance) {
            logTargetInstanceNotFound(shape.target.value, "A BakeShape of target " + target.textureName.value,
                "<BakeShape><target>name</target></BakeShape> in its targetSurfaces");
            // Only this surface is dropped. The target is still returned, and if none of its
            // surfaces resolve, renderTarget() fails it for having no bindings.
            continue;
        }
        const VertexList* list = instance->shape ? instance->shape->vertexList : nullptr;
        bool lacksSet = false;
        // An instance without a shape or vertex list is still bound, with set 0, and does not
        // count as lacking the settings' set.
        const uint32_t uvSet = list ? bakeUVSet(*list, shape, textureBakeSettings.uvSet.value, lacksSet) : 0;
        withoutSet += lacksSet ? 1 : 0;
        UVTransform* transform =
            newUVTransform(shape.UVScale.value, shape.UVBias.value, shape.name.value, shape.target.value,
                target.textureName.value);
        BakeInstanceEntry entry;
        entry.instance = instance;
        entry.uvSetIndex = uvSet;
        // Tangents come from the set with the same index as the UVs, so the two must be changed
        // together.
        entry.tangentSetIndex = uvSet;
        entry.uvTransform = transform;
        targetBindings.push_back(entry);
    }
    name = target.textureName.value;
    targetName = name;
    reportTargetUVs(name, targetBindings, withoutSet);
    // Must precede targetFrame(), which reads the resolution and the region from the frame
    // settings.
    setTargetResolution(target.hasResolutionOverride.value, target.resolutionOverride.value, false);
    ++targetCount;
    runStatistics->beginTarget(name);
    return true;
}

uint32_t HLBakeRender::getNumTargets() { return textureBakeSettings.targets.size(); }

HLBakeRender::TargetFrame HLBakeRender::targetFrame() const
{
    TargetFrame t;
    const Region full(Vec2<int>(0, 0), frameSettings.resolution.value);
    // Without a region render the region is the whole frame. `full` is still needed below, as the
    // frame that the region's UV rectangle is measured against.
    t.region = frameSettings.regionRender.value
        ? Region(frameSettings.regionLowerLeft.value, frameSettings.regionTopRight.value)
        : full;
    std::vector<const Instance*> instances;
    for (const BakeInstanceEntry& entry : targetBindings)
        instances.push_back(entry.instance);
    t.frameUV = computeUVRange(instances, textureBakeSettings);
    t.regionUV = regionToUVRect(t.frameUV, full, t.region);
    return t;
}

uint32_t HLBakeRender::renderTarget(Frame* frame, const std::string&)
{
    // Tested first, so that an empty list never reaches the UV range or the generator.
    if (targetBindings.empty()) {
        logMessage(LOG_WARNING, 6, "No shapes to bake, aborting baking");
        return RENDER_FAILED;
    }
    const TargetFrame t = targetFrame();
    reportUncoveredTarget(targetName, targetBindings, t.frameUV, frameSettings.resolution.value);
    reportUnresolvedTexels(targetName, targetBindings, t.frameUV, frameSettings.resolution.value);
    const Camera* camera = findCamera();
    currentPass->prepare(*scene);
    TexBakeSampleGenerator generator(camera, textureBakeSettings, renderSettings, frameSettings,
        frameSettings.resolution.value, targetBindings, WindingOrder::Clockwise, t.frameUV, t.regionUV,
        *extraDataRegistry);
    // The record and the generator are locals handed on by pointer and reference, so nothing may
    // keep them after this call returns.
    std::unique_ptr<PassThreadData> record(newRecord(currentPass, camera));

    // In merge mode the rendering gets no generator, yet one is built all the same because its
    // mesh search is passed on in both modes.
    return renderTargetFrame(*frame, *record, mergeMode ? nullptr : &generator, "Baking Texture", "Texture Bake",
        camera, generator.getMeshSearch(), t.region);
}

void HLBakeRender::addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
    const MeshSearch* meshSearch, const Region& region) const
{
    // The executor runs commands in the order they were added, so the output shaders work on the
    // filtered layer. Swapping the two calls would filter the shaders' results instead.
    addFilters(executor, layerName, camera, meshSearch, region, true);
    addOutputShaders(executor, layerName, camera, region);
}

uint32_t HLBakeRender::renderPrepassTarget(Frame* frame)
{
    const TargetFrame t = targetFrame();
    reportUnresolvedTexels(targetName, targetBindings, t.frameUV, frameSettings.resolution.value);
    const Camera* camera = findCamera();
    // Takes the same arguments as the generator in renderTarget(), so the prepass covers the same
    // UV rectangle and region as the bake. Keep the two in step.
    TexBakeSampleGenerator generator(camera, textureBakeSettings, renderSettings, frameSettings,
        frameSettings.resolution.value, targetBindings, WindingOrder::Clockwise, t.frameUV, t.regionUV,
        *extraDataRegistry);
    return runFramePrepass(*frame, &generator, camera);
}

} // namespace zr
