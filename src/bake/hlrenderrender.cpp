/*
 * Renders the scene through the configured camera into the layers of a frame. init checks that
 * there are outputs and a usable grid, nextTarget hands out the single target, and renderTarget or
 * renderPrepassTarget then builds a sample generator for the camera and passes it to the shared
 * frame code of the base class. addTargetSteps supplies the work that follows on a layer. The
 * camera is looked up anew in both render calls, and either one fails without it.
 */
#include "bake/hlrenderrender.h"

#include "bake/commandexecutor.h"
#include "bake/renderframecommand.h"
#include "frame/region.h"
#include "gi/gimanagerimpl.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/scene.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/rendersamplegenerator.h"
#include "tilerender/tilerenderer.h"
#include "tilerender/unresolvedtexels.h"

#include <memory>

namespace zr {

HLRenderRender::HLRenderRender(Scene* scene_, const FrameSettingsBase& frame, const AASettingsBase& aa,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    LayerObserver* observer_, RenderIOInterface* io_, IntersectionExtraDataRegistry* registry,
    RunStatistics* statistics, GatherEventHandler* gatherEvents)
    : ImageRenderBase(scene_, frame, aa, adsCopy, gi, render, observer_, io_, registry, statistics, gatherEvents,
          Options())
{
}

uint32_t HLRenderRender::init(RenderPassMap* outputs)
{
    passes = outputs;
    if (!passes || passes->empty()) {
        logMessage(LOG_WARNING, 6, "No output specified, sorry");
        return RENDER_FAILED;
    }
    if (!gridIsUsable()) {
        return RENDER_FAILED;
    }
    return RENDER_OK;
}

bool HLRenderRender::nextTarget(std::string& name)
{
    // targetCount is the gate: it has to be back at 0 before the target can be handed out again
    // for another pass or prepass.
    if (targetCount != 0)
        return false;
    name = "shape";
    targetName = name;
    ++targetCount;
    runStatistics->beginTarget(name);
    return true;
}

const Camera* HLRenderRender::requireCamera() const
{
    const Camera* camera = findCamera();
    if (!camera)
        logMessage(LOG_ERROR, 6, "camera %s not found in scene", frameSettings.cameraName.value.c_str());
    return camera;
}

// Needs currentPass to be set, as it is prepared and used for the record without a null check.
uint32_t HLRenderRender::renderTarget(Frame* frame, const std::string&)
{
    const Region region(frameSettings.regionLowerLeft.value, frameSettings.regionTopRight.value);
    const Camera* camera = requireCamera();
    if (!camera)
        return RENDER_FAILED;
    currentPass->prepare(*scene);
    // Every instance the camera may see is judged.
    std::vector<const Instance*> seen;
    for (const Instance* instance : scene->instances) {
        if (instance->renderStats.test(RenderStats(RF_PRIMARY_VISIBILITY)))
            seen.push_back(instance);
    }
    // farWarned is a member, so what it holds carries over from one pass to the next.
    warnFarSurfaces(seen, scene->getLightSet()->lights, farWarned);
    const Vec2<int>& resolution = frameSettings.resolution.value;
    // The generator lives on the stack and the record in a local pointer, so neither may be used
    // after renderTargetFrame returns.
    RenderSampleGenerator generator(camera, ads, resolution.x, resolution.y);
    std::unique_ptr<PassThreadData> record(newRecord(currentPass, camera));
    // The null stands for the mesh search, which a camera render does not have; addTargetSteps
    // ignores that argument.
    return renderTargetFrame(*frame, *record, &generator, "Rendering Frame", "Camera Render", camera, nullptr, region);
}

void HLRenderRender::addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
    const MeshSearch*, const Region& region) const
{
    // Premultiplication is added ahead of the output shaders; swapping the two would hand the
    // shaders a layer that is not yet premultiplied.
    addPremultiply(executor, layerName, camera);
    addOutputShaders(executor, layerName, camera, region);
}

uint32_t HLRenderRender::renderPrepassTarget(Frame* frame)
{
    const Camera* camera = requireCamera();
    if (!camera)
        return RENDER_FAILED;
    const Vec2<int>& resolution = frameSettings.resolution.value;
    RenderSampleGenerator generator(camera, ads, resolution.x, resolution.y);
    return runFramePrepass(*frame, &generator, camera);
}

} // namespace zr
