/*
 * Answers final-gather lighting queries from an error-bounded radiance cache, gathering a new
 * sample where no cached one is accurate enough. prepare must come first, since it creates the
 * cache, the callbacks and the ray projection that gathering uses. New samples enter the cache at
 * once, even during a prepass, so later queries can reuse them immediately. Rays past gather depth
 * 0 are handed to the depth cache, or to the secondary integrator if there is none. The handler's
 * begin and end events load and save the cache file.
 */
#include "gi/radiancecacheliold.h"

#include "gi/creationhooks.h"
#include "gi/gatherprerenderer.h"
#include "gi/gimanagerimpl.h"
#include "gi/integratorsupport.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancecacheliold.h"
#include "gi/radiancecacheold.h"
#include "gi/radiancesamples.h"
#include "gi/vertexbakegatheroperator.h"
#include "platform/mutex.h"
#include "platform/renderstats.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "shading/gatherparameters.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"

#include <algorithm>
#include <cmath>

namespace zr {

RadianceCacheLiOld::RadianceCacheLiOld(GatherEventHandler* eventHandler_, LightIntegrator* secondary_)
    : SampleCacheLi("RadianceCacheL"), secondary(secondary_), eventHandler(eventHandler_)
{
}

RadianceCacheLiOld::~RadianceCacheLiOld()
{
    // Unregistering comes first because both callbacks lead back to this object and its cache. The
    // secondary integrator and the handler are borrowed, so they are not deleted.
    unregisterCacheCallbacks(eventHandler, gatherCallback, eventCallback);
    delete cache;
    delete depthCache;
    delete eventCallback;
    delete gatherCallback;
    delete preRenderer;
    delete gatherOperator;
}

bool RadianceCacheLiOld::prepare(Scene* scene, GIManagerImpl* manager_)
{
    manager = manager_;
    const GISettingsBase& gi = manager->settings;
    normalThreshold = normalDeviationBound(gi.fgNormalThreshold.value);
    // One flag gates all three prepass kinds: the has-methods report it and the create-methods
    // return null without it.
    hasPrepass = gi.primaryIntegrator.getValue() == LightIntegratorType::FinalGather;
    clampRadiance = gi.fgClampRadiance.value;
    fileName = gi.fgFile.value;
    cacheDirectLight = gi.fgCacheDirectLight.value;

    BoundingBox box;
    if (scene) {
        // The box serves twice, as the bounds of the cache and as the source of the default ray
        // length. Without a scene it keeps its default-constructed state.
        scene->getInstanceBounds(RenderStats(RF_CAST_GI | RF_RECEIVE_GI), box);
    }
    // The minimum-radius switch is fixed for the life of this cache, so a changed setting takes
    // effect at the next prepare.
    RadianceCacheOld* fresh = new RadianceCacheOld(box, gi.fgDisableMinRadius.value);
    delete cache;
    cache = fresh;
    delete depthCache;
    depthCache = nullptr;
    if (gi.fgDepth.value > 1) {
        // No gather callback of its own, but its own file.
        depthCache = new IrradianceCacheLiOld(eventHandler, secondary, false, true);
        depthCache->prepare(scene, manager);
    }
    fileLight = finalGatherCacheLight(scene, *manager, false);
    // Both free functions share their names with members of this class, which would hide them
    // without the zr:: prefix.
    lightLeakActive = zr::lightLeakActive(gi, secondary);
    if (lightLeakActive) {
        lightLeakRadius = zr::lightLeakRadius(gi, secondary, scene);
    }
    if (gi.fgMaxRayLength.value > 0.0f) {
        maxRayLength = gi.fgMaxRayLength.value;
    } else {
        // A setting of zero or less falls back to the box diagonal. A box of 2 by 3 by 6 gives
        // sqrt(4 + 9 + 36) = 7.
        const float dx = box.max.x - box.min.x;
        const float dy = box.max.y - box.min.y;
        const float dz = box.max.z - box.min.z;
        maxRayLength = std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    eventCallback = new EventCallback(this);
    gatherCallback = new FinalGatherCallback(this);
    if (eventHandler) {
        // Its samples go into the cache at once: no pass events.
        registerCacheCallbacks(*eventHandler, gatherCallback, eventCallback, false, true, gi.fgUseFile.getValue());
    }
    // Gathers project their rays through this, so it has to be set up for the configured ray count
    // before the first sample is taken.
    projection.prepare(SHProjections::cellsForRays(gi.fgRays.value));
    return true;
}

// Both bakes run through one operator over the integrator's own handler.
CommandInterface* RadianceCacheLiOld::createVertexPrepass(PassThreadData* threadData, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
    VertexBakeSettingsBase* settings)
{
    if (!hasPrepass) {
        return nullptr;
    }
    return createGatherVertexPrepass(gatherOperator, threadData, eventHandler, registry, sampleSet, generator,
        settings, "Precalculating Radiance Cache", "Radiance Cache Prepass (Vertex)");
}

CommandInterface* RadianceCacheLiOld::createPointCloudPrepass(PassThreadData* threadData, Scene*,
    GatherEventHandler*, IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue,
    PointCloudBakeSettingsBase* bakeSettings, PointCloudBakeSettingsBase*)
{
    if (!hasPrepass) {
        return nullptr;
    }
    // Only the first settings block is passed on; the second parameter is ignored.
    return createGatherPointCloudPrepass(gatherOperator, threadData, eventHandler, registry, queue, bakeSettings,
        "Precalculating Radiance Cache", "Radiance Cache Prepass (Point Cloud)");
}

FrameCommand* RadianceCacheLiOld::createFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    if (!hasPrepass) {
        return nullptr;
    }
    // Unlike the vertex and point-cloud bakes, this one runs over the caller's handler. It also
    // reads the preview setting through the thread data, which must therefore carry a GI manager.
    return createGatherFramePrepass(preRenderer, threadData, handler, registry, generator,
        threadData->giManager->settings.fgPreview.value, "Precalculating Radiance Cache", "Radiance Cache Prepass (Frame)");
}

const RadianceCacheLiOld::SamplingOptions& RadianceCacheLiOld::primaryOptionsAt(const ShaderContext& context) const
{
    // Nothing checks this cast: the manager's primary options must really be final-gather options.
    return *static_cast<const SamplingOptions*>(
        optionsForHit(manager->primaryOverrides, manager->primaryOptions, context));
}

const LightIntegrator::SamplingOptions* RadianceCacheLiOld::secondaryOptionsAt(const ShaderContext& context) const
{
    // Returned as the base type, because the secondary integrator may be of another kind and
    // interprets its own options.
    return optionsForHit(manager->secondaryOverrides, manager->secondaryOptions, context);
}

RadianceSample* RadianceCacheLiOld::gatherSample(ShaderContext& context, const SamplingOptions& options)
{
    const GatherParameters params = radianceGatherParameters(context, options.rays, maxRayLength, clampRadiance);
    auto* s = static_cast<RadianceSample*>(cache->getFactory().createSample());
    SampleSet set;
    const uint32_t traced = gatherRadianceSample(context, params, projection, *s, set);
    // The harmonic mean lets near surfaces dominate: distances 1 and 3 give 2 / (1 + 1/3) = 1.5,
    // not 2. Lookups clamp this radius and use it as the sample's reach, so samples near other
    // geometry are reused over shorter distances.
    s->radius = set.harmonicMeanDistance();
    set.release();
    // Adding comes after every field is filled, because from here on lookups on other threads can
    // find the sample.
    cache->addSample(s);
    context.passData->rayCounter.addSample(RADIANCE_RAY_CATEGORY, float(traced));
    return s;
}

// On a hit the blend is written into `found`; on a miss the reference points at the stored sample
// instead. The caller keeps `found` alive for as long as it uses the result.
const RadianceSample& RadianceCacheLiOld::sampleAt(ShaderContext& context,
    const LightIntegrator::SamplingOptions* base, RadianceSample& found)
{
    const SamplingOptions& options = *static_cast<const SamplingOptions*>(base);
    if (cache->interpolate(context, options.accuracy, options.smooth, normalThreshold,
            footprintArea(*context.ray), found)) {
        return found;
    }
    return *gatherSample(context, options);
}

void RadianceCacheLiOld::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    if (context.ray->giDepth > 0) {
        r = g = b = 0.0f;
        // The depth cache works with the options passed in, whereas the secondary integrator gets
        // the ones the manager holds for it at this hit.
        if (depthCache) {
            depthCache->getIrradiance(context, options, r, g, b);
        } else if (secondary) {
            secondary->getIrradiance(context, secondaryOptionsAt(context), r, g, b);
        }
        return;
    }
    RadianceSample found;
    const RadianceSample& s = sampleAt(context, options, found);
    const GISettingsBase& gi = manager->settings;
    // Starting from white means the occlusion view needs no branch of its own below: the factor
    // alone then becomes the grey value.
    float out[3] = {1.0f, 1.0f, 1.0f};
    if (!gi.fgAOVisualize.value) {
        // Blended and fresh samples both hold their coefficients in a tangent frame whose third
        // axis is the normal, so the surface normal is (0, 0, 1) here.
        const float up[3] = {0.0f, 0.0f, 1.0f};
        shIrradiance(out, up, s.rvalues, s.gvalues, s.bvalues);
    }
    // An occlusion of 0.4 at influence 0.5 keeps 0.8 of the light.
    const float keep = 1.0f - s.occlusion * gi.fgAOInfluence.value;
    r = out[0] * keep;
    g = out[1] * keep;
    b = out[2] * keep;
}

void RadianceCacheLiOld::getRadianceSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float* red, float* green, float* blue, int32_t bands)
{
    clearSHBuffers(red, green, blue, bands);
    // Fewer than three bands has no room for the nine coefficients.
    if (bands < 3 || context.ray->giDepth > 0) {
        return;
    }
    RadianceSample found;
    const RadianceSample& s = sampleAt(context, options, found);
    // interpolate also stores the frame of its blend in `found`, so a blended sample can be turned
    // to world space just like a gathered one.
    radianceSampleWorldSH(s, manager->settings.fgAOInfluence.value, red, green, blue);
}

void RadianceCacheLiOld::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    const ShadingIntersection& hit = *context.hit;
    // The size_t cast makes a negative depth huge, so it fails the level test. The hit distance
    // matters only while light leak reduction is active.
    const bool depthPath = depthCache && size_t(context.ray->giDepth) < depthCache->levels.size() &&
        !(lightLeakActive && hit.t > lightLeakRadius);
    if (!depthPath) {
        r = g = b = 0.0f;
        if (secondary) {
            secondary->getDiffuseRadiance(context, secondaryOptionsAt(context), r, g, b);
        }
        return;
    }
    // The helper receives this integrator, not depthCache. getIrradiance here sends depths above 0
    // on to depthCache and answers depth 0 from the radiance cache.
    depthCacheRadiance(context, options, *this, *manager, cacheDirectLight, r, g, b);
}

void RadianceCacheLiOld::printStatistics(std::ostream& out)
{
    out << name << " Max Ray Length : " << maxRayLength << "\n";
    if (lightLeakActive) {
        out << name << " Light Leak Radius : " << lightLeakRadius << "\n";
    }
}

bool RadianceCacheLiOld::lookupSample(ShaderContext& context, float* colour)
{
    const SamplingOptions& options = primaryOptionsAt(context);
    RadianceSample found;
    // Takes the first acceptable sample instead of a blend, and the smoothing value has no effect
    // on this search. A null colour skips the rotation work and only reports whether the point is
    // covered.
    const bool ok = cache->findAcceptable(context, options.accuracy, options.smooth, normalThreshold,
        footprintArea(*context.ray), colour ? &found : nullptr);
    if (ok && colour) {
        radianceSampleIrradiance(found, manager->settings.fgAOInfluence.value, colour);
    }
    return ok;
}

void RadianceCacheLiOld::newSample(ShaderContext& context, float* colour)
{
    // No lookup happens here, so each call adds another sample even at a point that is already
    // covered.
    const RadianceSample& s = *gatherSample(context, primaryOptionsAt(context));
    if (colour) {
        radianceSampleIrradiance(s, manager->settings.fgAOInfluence.value, colour);
    }
}

void RadianceCacheLiOld::EventCallback::onEvent(int32_t event)
{
    // Other events are ignored, since there is no pending list to manage.
    if (event == RenderBegin) {
        owner->loadCache(owner->fileName);
    } else if (event == RenderEnd) {
        noteCacheSave(owner->eventHandler, owner->fileName, owner->saveCache(owner->fileName));
    }
}

bool RadianceCacheLiOld::loadCache(const std::string& file)
{
    // Loading and saving pass the same fileLight, so prepare has to compute it before the begin
    // event arrives.
    return loadRadianceCache(file, *cache, fileLight);
}

bool RadianceCacheLiOld::saveCache(const std::string& file)
{
    return saveRadianceCache(file, *cache, fileLight);
}

} // namespace zr
