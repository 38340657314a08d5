/*
 * Bakes one texture per entry of the transfer settings, reading the surface from other instances
 * where a target names sources. nextTarget resolves the names of the next texture into instances
 * and fills the bindings, the source map and the envelope map. renderTarget and
 * renderPrepassTarget then call prepareTarget, which turns that state into a UV rectangle and a
 * sample generator. The maps and bindings are members that the generator is built on, so
 * nextTarget must come first and must not run again while a generator is in use. Targets with
 * foreign sources are collected once, during construction, for the base class.
 */
#include "bake/hlstrender.h"

#include "bake/targetinstance.h"
#include "bake/commandexecutor.h"
#include "bake/renderframecommand.h"
#include "config/assignvisitor.h"
#include "filters/postfilter.h"
#include "filters/rangeremapfilter.h"
#include "gi/gimanagerimpl.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/rangeremapsettings.h"
#include "schema/surfacetransfertexture.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/texbakesamplegenerator.h"
#include "tilerender/tilerenderer.h"

namespace zr {

namespace {

// The cast is unchecked: the index must be below the size of the list, and the entries must be of
// the texture type. surfaceAt and nameAt rely on the same.
const SurfaceTransferTextureBase& textureAt(const SurfaceTransferSettingsBase& settings, uint32_t index)
{
    return *static_cast<const SurfaceTransferTextureBase*>(settings.targets.at(int(index)));
}

const SurfaceTransferTargetBase& surfaceAt(const SurfaceTransferTextureBase& texture, uint32_t index)
{
    return *static_cast<const SurfaceTransferTargetBase*>(texture.targetSurfaces.at(int(index)));
}

const std::string& nameAt(const ZRCTypeVector& names, uint32_t index)
{
    return static_cast<const ZRCType<std::string>*>(names.at(int(index)))->value;
}

// A missing list gives the same answer as an unknown name, so the callers need one test for both.
uint32_t findSet(const VertexList* list, const std::string& name)
{
    return list ? list->findUVSet(name) : VertexList::NO_UV_SET;
}

// The UV sets a target bakes into and takes its tangent space from: its
// override, else the settings' set, else the list's current one; the
// tangent set of the settings, else the bake set. True when a list that has
// sets falls back to its current one for want of the settings' set.
bool transferUVSets(const VertexList* list, const SurfaceTransferTargetBase& surface,
    const TextureBakeSettingsBase& settings, uint32_t& uvSet, uint32_t& tangentSet)
{
    // Stays 0 without a vertex list, so the caller still gets an index.
    const uint32_t current = list ? list->defaultUVSet : 0;
    bool lacksSettingsSet = false;
    uvSet = VertexList::NO_UV_SET;
    if (surface.hasUVSetOverride.value)
        uvSet = findSet(list, surface.UVSetOverride.value);
    // Also reached when the target's override names a set that the list lacks. With an override
    // "b" that is missing and a settings' set "a" at index 1, the result is 1 and nothing is
    // flagged.
    if (uvSet == VertexList::NO_UV_SET && !settings.uvSet.value.empty()) {
        uvSet = findSet(list, settings.uvSet.value);
        // A missing list or one without sets is not flagged here, as it has no current set to fall
        // back to. An override that was found skips this test altogether.
        lacksSettingsSet = uvSet == VertexList::NO_UV_SET && list && list->getUVSetCount() > 0;
    }
    if (uvSet == VertexList::NO_UV_SET)
        uvSet = current;
    tangentSet = settings.tangentUvSet.value.empty() ? VertexList::NO_UV_SET : findSet(list, settings.tangentUvSet.value);
    if (tangentSet == VertexList::NO_UV_SET)
        tangentSet = uvSet;
    return lacksSettingsSet;
}

// Lets the constructor pass the names to the base class, which is initialised before the
// transferSettings member; hence it reads the caller's settings.
std::set<std::string> transferTargets(const SurfaceTransferSettingsBase& transfer)
{
    std::set<std::string> names;
    collectTransferTargets(transfer, names);
    return names;
}

} // namespace

void collectTransferTargets(const SurfaceTransferSettingsBase& settings, std::set<std::string>& names)
{
    for (unsigned t = 0; t < settings.targets.size(); ++t) {
        const SurfaceTransferTextureBase& texture = textureAt(settings, t);
        for (unsigned s = 0; s < texture.targetSurfaces.size(); ++s) {
            const SurfaceTransferTargetBase& surface = surfaceAt(texture, s);
            const ZRCTypeVector& sources = surface.sourceSurfaces;
            // A target "low" with no sources or with just "low" is baked from itself and stays out
            // of the names; with "low" and "high" it is added. The test goes by name alone, so a
            // source that the scene lacks counts too.
            if (sources.empty() || (sources.size() == 1 && nameAt(sources, 0) == surface.target.value))
                continue;
            names.insert(surface.target.value);
        }
    }
}

HLSTRender::HLSTRender(Scene* scene_, const FrameSettingsBase& frame, const AASettingsBase& aa,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    LayerObserver* observer_, RenderIOInterface* io_, const TextureBakeSettingsBase& textureBake,
    const SurfaceTransferSettingsBase& transfer, IntersectionExtraDataRegistry* registry, RunStatistics* statistics,
    GatherEventHandler* gatherEvents)
    : TextureRenderBase(scene_, frame, aa, adsCopy, gi, render, observer_, io_, textureBake, registry, statistics,
          gatherEvents, transferTargets(transfer))
{
    // Fills the render's own settings from the caller's; the methods called after construction
    // read this member.
    ZRCAssignVisitor copyTransfer(&transfer);
    transferSettings.accept(copyTransfer);
}

uint32_t HLSTRender::getNumTargets() { return transferSettings.targets.size(); }

// Moves on to the next texture and rebuilds the state for it. A target that the scene lacks is
// logged and skipped, while missing sources and envelopes are passed over silently.
bool HLSTRender::nextTarget(std::string& name)
{
    if (targetCount >= getNumTargets())
        return false;
    const SurfaceTransferTextureBase& texture = textureAt(transferSettings, targetCount);
    // Counted up before the work, so from here on the current texture is at targetCount - 1, which
    // is where prepareTarget looks.
    ++targetCount;
    // Whatever the previous texture left must go, or its sources and envelopes would leak into
    // this one.
    targetBindings.clear();
    sourcesByTarget.clear();
    envelopesByTarget.clear();
    hasSources = false;
    uint32_t withoutSet = 0;
    for (unsigned s = 0; s < texture.targetSurfaces.size(); ++s) {
        const SurfaceTransferTargetBase& surface = surfaceAt(texture, s);
        Instance* instance = scene->findInstance(surface.target.value);
        if (!instance) {
            logTargetInstanceNotFound(surface.target.value,
                "A SurfaceTransferTarget of " + texture.textureName.value,
                "<SurfaceTransferTarget><target>name</target></SurfaceTransferTarget> in its targetSurfaces");
            continue;
        }
        BakeInstanceEntry entry;
        entry.instance = instance;
        if (transferUVSets(instance->shape ? instance->shape->vertexList : nullptr, surface, textureBakeSettings,
                entry.uvSetIndex, entry.tangentSetIndex))
            ++withoutSet;
        entry.uvTransform =
            newUVTransform(surface.UVScale.value, surface.UVBias.value, surface.name.value, surface.target.value,
                texture.textureName.value);
        targetBindings.push_back(entry);

        for (unsigned k = 0; k < surface.sourceSurfaces.size(); ++k) {
            const Instance* source = scene->findInstance(nameAt(surface.sourceSurfaces, k));
            // A target that lists itself as its source adds nothing, so hasSources stays false if
            // no other source turns up, and prepareTarget picks the plain bake.
            if (source && source != instance) {
                // Keyed by instance: two entries of a texture that name the same target pool their
                // sources.
                sourcesByTarget[instance].insert(source);
                hasSources = true;
            }
        }
        for (unsigned k = 0; k < surface.envelopeSurfaces.size(); ++k) {
            Instance* envelope = scene->findInstance(nameAt(surface.envelopeSurfaces, k));
            // Without the second test a target named as its own envelope would be given the
            // envelope flags and vanish for the other rays.
            if (envelope && envelope != instance) {
                // Kept for the rest of the run.
                envelope->renderStats = RenderStats(ENVELOPE_ONLY_MASK);
                envelopesByTarget[instance].insert(envelope);
            }
        }
    }

    // Where the sample generator and the filters read them.
    setTargetResolution(texture.hasResolutionOverride.value, texture.resolutionOverride.value, true);

    name = texture.textureName.value;
    targetName = name;
    reportTargetUVs(name, targetBindings, withoutSet);
    runStatistics->beginTarget(name);
    return true;
}

// Builds the sampling for the texture that nextTarget chose last. Rendering and prepasses both go
// through here, so they sample the same rectangle with the same kind of generator.
bool HLSTRender::prepareTarget(TargetSampling& sampling)
{
    // The test for 0 comes first because targetCount - 1 would wrap around before the first
    // nextTarget.
    if (targetCount == 0 || textureAt(transferSettings, targetCount - 1).targetSurfaces.empty()) {
        logMessage(LOG_ERROR, 6, "No target surfaces to bake, aborting baking");
        return false;
    }
    // Region and resolution are read here and not earlier, because nextTarget sets them anew for
    // the texture.
    sampling.region = Region(frameSettings.regionLowerLeft.value, frameSettings.regionTopRight.value);
    const Vec2<int>& resolution = frameSettings.resolution.value;
    std::vector<const Instance*> instances;
    for (const BakeInstanceEntry& entry : targetBindings)
        instances.push_back(entry.instance);
    // Computed from the targets alone; the sources have no say in the rectangle that is baked.
    sampling.frameUV = computeUVRange(instances, textureBakeSettings);
    reportUncoveredTarget(targetName, targetBindings, sampling.frameUV, resolution);
    reportUnresolvedTexels(targetName, targetBindings, sampling.frameUV, resolution);
    // The share of the frame's rectangle that the region takes, measured against the full
    // resolution from pixel (0,0).
    const UVRange regionUV = regionToUVRect(sampling.frameUV, Region(Vec2<int>(0, 0), resolution), sampling.region);
    const Camera* camera = findCamera();
    const uint32_t winding = textureBakeSettings.windingOrder.getValue();
    // Decided for the texture as a whole: one target with a source sends the other targets of the
    // texture through the transfer generator too.
    if (hasSources) {
        auto* transfer = new STBakeSampleGenerator(camera, textureBakeSettings, transferSettings, renderSettings,
            frameSettings, resolution, targetBindings, &sourcesByTarget, &envelopesByTarget, winding,
            *extraDataRegistry, sampling.frameUV, regionUV);
        // The generator is owned by the sampling from here on, while the mesh search is a plain
        // pointer obtained from it that the sampling does not delete. Keep the sampling alive as
        // long as the pointer is in use.
        sampling.generator.reset(transfer);
        sampling.meshSearch = transfer->getTexBakeSampleGenerator().getMeshSearch();
    } else {
        auto* bake = new TexBakeSampleGenerator(camera, textureBakeSettings, renderSettings, frameSettings,
            resolution, targetBindings, winding, sampling.frameUV, regionUV, *extraDataRegistry);
        sampling.generator.reset(bake);
        sampling.meshSearch = bake->getMeshSearch();
    }
    return true;
}

uint32_t HLSTRender::renderTarget(Frame* frame, const std::string&)
{
    TargetSampling sampling;
    if (!prepareTarget(sampling))
        return RENDER_FAILED;
    const Camera* camera = findCamera();
    std::unique_ptr<PassThreadData> record(newRecord(currentPass, camera));
    currentPass->prepare(*scene);
    // A merge takes no samples and so gets no generator, but prepareTarget still has to run for
    // the region and the mesh search.
    return renderTargetFrame(*frame, *record, mergeMode ? nullptr : sampling.generator.get(), "Baking Texture",
        "Surface Transfer", camera, sampling.meshSearch, sampling.region);
}

// Adds the steps for one layer in a fixed order: filters, then range remaps, then output shaders,
// so that the shaders come after the remapped values.
void HLSTRender::addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
    const MeshSearch* meshSearch, const Region& region) const
{
    addFilters(executor, layerName, camera, meshSearch, region, false);
    for (unsigned i = 0; i < transferSettings.rangeRemapLayers.size(); ++i) {
        const auto& remap = *static_cast<const RangeRemapSettingsBase*>(transferSettings.rangeRemapLayers.at(int(i)));
        // Layers are matched by their exact name. There is no break after a match, so a layer
        // listed twice gets both remaps, added in settings order.
        if (remap.layer.value != layerName)
            continue;
        executor.addFrameCommand(new PostFilterCommand(new RangeRemapFilter(layerName, remap.newRangeMin.value,
            remap.newRangeMax.value, remap.remapRGB.value, remap.remapAlpha.value)));
    }
    addOutputShaders(executor, layerName, camera, region);
}

// Repeats the setup of renderTarget without a pass or a record, and uses the generator in a merge
// as well.
uint32_t HLSTRender::renderPrepassTarget(Frame* frame)
{
    TargetSampling sampling;
    if (!prepareTarget(sampling))
        return RENDER_FAILED;
    return runFramePrepass(*frame, sampling.generator.get(), findCamera());
}

} // namespace zr
