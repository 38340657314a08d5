/*
 * Bakes the output passes at the vertices of the instances named in the settings. init refuses a
 * run without names, outputs or a usable grid, and nextTarget then offers all the instances
 * together as one target. Both render calls turn the names into instances through targetInstances
 * and leave the baking itself to the base class.
 */
#include "bake/hlvertexbakerender.h"

#include "bake/targetinstance.h"
#include "config/type.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "scene/lightset.h"
#include "scene/scene.h"
#include "tilerender/unresolvedtexels.h"
#include "tilerender/vertexsamplegenerator.h"

namespace zr {

// With orthoRefl set the base class is told to keep silent about a camera fallback; otherwise it
// may log one line.
HLVertexBakeRender::HLVertexBakeRender(Scene* scene_, const FrameSettingsBase& frame, const ADSSettingsBase& adsCopy,
    const GISettingsBase& gi, const RenderSettingsBase& render, const VertexBakeSettingsBase& vertexBake,
    RenderIOInterface* io_, IntersectionExtraDataRegistry* registry, RunStatistics* statistics,
    GatherEventHandler* gatherEvents)
    : VertexRenderBase(scene_, frame, adsCopy, gi, render, io_, vertexBake, registry, statistics, gatherEvents,
          vertexBake.orthoRefl.value ? CameraFallbackLog::Silent : CameraFallbackLog::OneLine, {})
{
}

uint32_t HLVertexBakeRender::init(RenderPassMap* outputs)
{
    // Looks at the length of the list alone; whether the names exist in the scene shows later, in
    // targetInstances.
    if (vertexBakeSettings.targetSurfaces.empty()) {
        logMessage(LOG_WARNING, 6, "No shapes to bake, aborting baking");
        return RENDER_FAILED;
    }
    passes = outputs;
    if (!passes || passes->empty()) {
        logMessage(LOG_WARNING, 6, "No output specified, aborting baking");
        return RENDER_FAILED;
    }
    if (!gridIsUsable()) {
        return RENDER_FAILED;
    }
    return RENDER_OK;
}

bool HLVertexBakeRender::nextTarget(std::string& name)
{
    // A negative index means that the target is still to be handed out; it must be negative again
    // before the next pass can get it.
    if (targetIndex >= 0)
        return false;
    targetIndex = 0;
    name = "targets";
    runStatistics->beginTarget(name);
    return true;
}

std::vector<const Instance*> HLVertexBakeRender::targetInstances() const
{
    std::vector<const Instance*> instances;
    for (unsigned i = 0; i < vertexBakeSettings.targetSurfaces.size(); ++i) {
        const auto* element = dynamic_cast<const ZRCType<std::string>*>(vertexBakeSettings.targetSurfaces.at(int(i)));
        // Entries that are not strings are skipped without a message. A name listed twice yields
        // its instance twice.
        if (!element)
            continue;
        const std::string& name = element->value;
        if (const Instance* instance = scene->findInstance(name))
            instances.push_back(instance);
        else
            logTargetInstanceNotFound(name, "A target surface of VertexBakeSettings",
                "<targetSurfaces><element>name</element></targetSurfaces> in VertexBakeSettings");
    }
    return instances;
}

uint32_t HLVertexBakeRender::renderTarget(PointCloud*& result)
{
    // Cleared first so that the caller never sees an old pointer while the bake is being set up.
    result = nullptr;
    const std::vector<const Instance*> instances = targetInstances();
    warnFarSurfaces(instances, scene->getLightSet()->lights, farWarned);
    VertexBakeSampleGenerator generator(vertexBakeSettings, *extraDataRegistry);
    return bakeVertices(instances, generator, "Baking Vertices", "Vertex Bake", result);
}

uint32_t HLVertexBakeRender::renderPrepassTarget()
{
    // Resolves the names afresh, so no earlier renderTarget call is needed; the check for far
    // surfaces is left to renderTarget.
    return prepassVertices(targetInstances());
}

} // namespace zr
