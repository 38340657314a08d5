/*
 * Bakes the render passes at mesh vertices, one transfer texture after another. Construction
 * copies the transfer settings and passes the names gathered from them on to the base class. Each
 * successful nextTarget moves targetIndex on and refills the instance lists and the source and
 * envelope maps from scratch; renderTarget and renderPrepassTarget then read that state, so one of
 * them must follow a nextTarget that returned true. checkTarget guards both against an index
 * outside the list and against a texture without surfaces.
 */
#include "bake/hlvertextransferrender.h"

#include "bake/targetinstance.h"
#include "bake/hlstrender.h"
#include "config/assignvisitor.h"
#include "config/type.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/scene.h"
#include "schema/surfacetransfertexture.h"
#include "tilerender/vertexsamplegenerator.h"

#include <memory>

namespace zr {

namespace {

std::set<std::string> transferTargets(const SurfaceTransferSettingsBase& transfer)
{
    std::set<std::string> names;
    collectTransferTargets(transfer, names);
    return names;
}

const SurfaceTransferTextureBase& textureAt(const SurfaceTransferSettingsBase& settings, int32_t index)
{
    // The cast is unchecked, so it relies on every element of the targets list being a
    // SurfaceTransferTextureBase.
    return *static_cast<const SurfaceTransferTextureBase*>(settings.targets.at(index));
}

const SurfaceTransferTargetBase& surfaceAt(const SurfaceTransferTextureBase& texture, unsigned index)
{
    return *static_cast<const SurfaceTransferTargetBase*>(texture.targetSurfaces.at(int(index)));
}

// The named instance of element `index` of a name list, or null.
Instance* instanceAt(const Scene& scene, const ZRCTypeVector& names, unsigned index)
{
    // An element of another type gives null here, the same answer as a name the scene does not
    // know, so callers need one test for both.
    const auto* element = dynamic_cast<const ZRCType<std::string>*>(names.at(int(index)));
    return element ? scene.findInstance(element->value) : nullptr;
}

} // namespace

std::string vertexTransferTargetName(const SurfaceTransferTextureBase& texture)
{
    if (texture.targetSurfaces.empty())
        return std::string();
    // The first surface alone decides. With surfaces named "" and "b" the result is the default
    // name, not "b".
    const std::string& name = surfaceAt(texture, 0).name.value;
    return name.empty() ? "defaultVertexTransferTarget" : name;
}

HLVertexTransferRender::HLVertexTransferRender(Scene* scene_, const FrameSettingsBase& frame,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    RenderIOInterface* io_, const VertexBakeSettingsBase& vertexBake, const SurfaceTransferSettingsBase& transfer,
    IntersectionExtraDataRegistry* registry, RunStatistics* statistics, GatherEventHandler* gatherEvents)
    : VertexRenderBase(scene_, frame, adsCopy, gi, render, io_, vertexBake, registry, statistics, gatherEvents,
          vertexBake.orthoRefl.value ? CameraFallbackLog::OneLine : CameraFallbackLog::Silent,
          transferTargets(transfer))
{
    // The base class is built before this copy is filled, which is why the initializer list reads
    // the caller's settings and not the member.
    ZRCAssignVisitor copy(&transfer);
    transferSettings.accept(copy);
}

uint32_t HLVertexTransferRender::init(RenderPassMap* outputs)
{
    // The emptiness test comes first so that texture 0 exists when it is read. Later textures are
    // not looked at here; checkTarget refuses an empty one when its turn comes.
    if (transferSettings.targets.empty() || textureAt(transferSettings, 0).targetSurfaces.empty()) {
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

uint32_t HLVertexTransferRender::getNumTargets() { return transferSettings.targets.size(); }

bool HLVertexTransferRender::nextTarget(std::string& name)
{
    // A negative index means no texture was taken yet. With two textures, calls starting at -1
    // give 0, 1 and then 2, which returns false and stays past the end, where checkTarget refuses
    // it.
    targetIndex = targetIndex < 0 ? 0 : targetIndex + 1;
    if (targetIndex >= int32_t(getNumTargets()))
        return false;
    targetInstances.clear();
    sourceInstances.clear();
    sourcesByTarget.clear();
    envelopesByTarget.clear();
    const SurfaceTransferTextureBase& texture = textureAt(transferSettings, targetIndex);
    for (unsigned s = 0; s < texture.targetSurfaces.size(); ++s) {
        const SurfaceTransferTargetBase& surface = surfaceAt(texture, s);
        const Instance* target = scene->findInstance(surface.target.value);
        if (!target) {
            logTargetInstanceNotFound(surface.target.value,
                "A SurfaceTransferTarget of " + texture.textureName.value,
                "<SurfaceTransferTarget><target>name</target></SurfaceTransferTarget> in its targetSurfaces");
            continue;
        }
        targetInstances.push_back(target);
        // A target without listed sources gets no entry in sourcesByTarget, and its envelopes are
        // not read either, because the loop goes on to the next surface.
        if (surface.sourceSurfaces.empty()) {
            // The target gives its own values.
            sourceInstances.push_back(target);
            continue;
        }
        for (unsigned k = 0; k < surface.sourceSurfaces.size(); ++k) {
            const Instance* source = instanceAt(*scene, surface.sourceSurfaces, k);
            if (!source)
                continue;
            // Repeats are kept: a source listed under two targets stands twice in this vector,
            // while the sets in sourcesByTarget hold it once per target.
            sourceInstances.push_back(source);
            // A target listed as its own source is sampled by the prepass but does not count as a
            // transfer, so a texture with nothing but such targets is baked like a plain vertex
            // bake.
            if (source != target)
                sourcesByTarget[target].insert(source);
        }
        for (unsigned k = 0; k < surface.envelopeSurfaces.size(); ++k) {
            Instance* envelope = instanceAt(*scene, surface.envelopeSurfaces, k);
            // The target is skipped because the mask set below would hide it from other rays.
            if (!envelope || envelope == target)
                continue;
            // Kept for the rest of the run.
            envelope->renderStats = RenderStats(ENVELOPE_ONLY_MASK);
            envelopesByTarget[target].insert(envelope);
        }
    }
    name = texture.textureName.value;
    runStatistics->beginTarget(name);
    return true;
}

bool HLVertexTransferRender::checkTarget() const
{
    // The range is tested before the texture is read, so textureAt is given an existing index.
    if (targetIndex < 0 || targetIndex >= int32_t(transferSettings.targets.size()) ||
        textureAt(transferSettings, targetIndex).targetSurfaces.empty()) {
        logMessage(LOG_ERROR, 6, "No target surfaces to bake, aborting baking");
        return false;
    }
    return true;
}

uint32_t HLVertexTransferRender::renderTarget(PointCloud*& result)
{
    result = nullptr;
    if (!checkTarget())
        return RENDER_FAILED;
    std::unique_ptr<VertexSampleGenerator> generator;
    // The choice holds for the whole texture: one target with a source other than itself is enough
    // to put all its targets through the transfer generator.
    if (sourcesByTarget.empty()) {
        generator.reset(new VertexBakeSampleGenerator(vertexBakeSettings, *extraDataRegistry));
    } else {
        generator.reset(new VertexTransferSampleGenerator(&sourcesByTarget, &envelopesByTarget, renderSettings,
            vertexBakeSettings, transferSettings, *extraDataRegistry));
    }
    if (LightSet* lights = lightSet())
        lights->name = vertexTransferTargetName(textureAt(transferSettings, targetIndex));
    // The generator is lent by reference and freed when this method returns.
    return bakeVertices(targetInstances, *generator, "Vertex Transfer", "Vertex Transfer", result);
}

uint32_t HLVertexTransferRender::renderPrepassTarget()
{
    if (!checkTarget())
        return RENDER_FAILED;
    // The sources are sampled, not the targets, since theirs are the values a transfer shows. A
    // target without sources was put in this list itself.
    return prepassVertices(sourceInstances);
}

} // namespace zr
