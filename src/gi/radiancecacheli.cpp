/*
 * Answers final-gather lighting queries by blending cached radiance samples, and gathers a new
 * sample where the cache gives no result. prepare must run before the queries, because it creates
 * the cache and the callbacks and stores the manager whose settings they read. At gather depth 0
 * the irradiance and SH queries share one lookup-or-gather path, while deeper rays go to the
 * secondary cache or integrator. Between the pass-begin and pass-end events new samples wait in a
 * locked list, and the level-done event moves them into the cache.
 */
#include "gi/radiancecacheli.h"

#include "gi/cacheclouds.h"
#include "gi/creationhooks.h"
#include "gi/gatherprerenderer.h"
#include "gi/gimanagerimpl.h"
#include "gi/integratorsupport.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancecacheliold.h"
#include "gi/radiancecacheliold.h"
#include "gi/radiancesamples.h"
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

#include <cmath>

namespace zr {

RadianceCacheLi::RadianceCacheLi(GatherEventHandler* eventHandler_, LightIntegrator* secondaryIntegrator_)
    : SampleCacheLi("RadianceCache"), secondaryIntegrator(secondaryIntegrator_), eventHandler(eventHandler_),
      pendingLock(createMutex(true, true))
{
}

RadianceCacheLi::~RadianceCacheLi()
{
    // The callbacks point back to this object, so they leave the handler before anything they
    // reach is deleted. The handler and the secondary integrator are borrowed and stay alive.
    unregisterCacheCallbacks(eventHandler, gatherCallback, eventCallback);
    delete cache;
    delete secondaryCache;
    delete eventCallback;
    delete gatherCallback;
    delete preRenderer;
    delete pendingLock;
}

bool RadianceCacheLi::prepare(Scene* scene, GIManagerImpl* manager_)
{
    manager = manager_;
    const GISettingsBase& gi = manager->settings;
    normalThreshold = normalDeviationBound(gi.fgNormalThreshold.value);
    // With another primary integrator this stays false, and createFramePrepass then returns null.
    framePrepass = gi.primaryIntegrator.getValue() == LightIntegratorType::FinalGather;
    clampRadiance = gi.fgClampRadiance.value;
    fileName = gi.fgFile.value;
    cacheDirectLight = gi.fgCacheDirectLight.value;

    BoundingBox box;
    if (scene) {
        scene->getInstanceBounds(RenderStats(rayTypeMask(RAY_PHOTON)), box);
    }
    // The new cache is built before the old one goes, so an exception from its constructor leaves
    // the member pointing at a live cache.
    RadianceCache* fresh = new RadianceCache(box);
    delete cache;
    cache = fresh;
    delete secondaryCache;
    secondaryCache = nullptr;
    if (gi.fgDepth.value > 1) {
        // No gather callback of its own, but its own file.
        secondaryCache = new IrradianceCacheLiOld(eventHandler, secondaryIntegrator, false, true);
        secondaryCache->prepare(scene, manager);
    }
    fileLight = finalGatherCacheLight(scene, *manager, false);
    lightLeakReduction = lightLeakActive(gi, secondaryIntegrator);
    if (lightLeakReduction) {
        // The zr:: is needed because the member of the same name hides the free function inside
        // this class.
        lightLeakRadius = zr::lightLeakRadius(gi, secondaryIntegrator, scene);
    }
    if (gi.fgMaxRayLength.value > 0.0f) {
        maxRayLength = gi.fgMaxRayLength.value;
    } else {
        // The box diagonal is the longest distance between two points of the box, so it cuts off
        // no ray between them. A box of 3 by 4 by 12 gives sqrt(9 + 16 + 144) = 13.
        const float dx = box.max.x - box.min.x;
        const float dy = box.max.y - box.min.y;
        const float dz = box.max.z - box.min.z;
        maxRayLength = std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    eventCallback = new EventCallback(this);
    gatherCallback = new FinalGatherCallback(this);
    if (eventHandler) {
        // The first true asks for the pass events. Without them prepassRunning would never be set
        // and samples would go straight into the cache.
        registerCacheCallbacks(*eventHandler, gatherCallback, eventCallback, true, true, gi.fgUseFile.getValue());
    }
    shProjection.prepare(SHProjections::cellsForRays(gi.fgRays.value));
    return true;
}

FrameCommand* RadianceCacheLi::createFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    if (!framePrepass) {
        return nullptr;
    }
    return createGatherFramePrepass(preRenderer, threadData, handler, registry, generator,
        manager->settings.fgPreview.value, "Precalculating Radiance Cache", "Radiance Cache Prepass (Frame)");
}

const RadianceCacheLi::SamplingOptions& RadianceCacheLi::primaryOptionsAt(const ShaderContext& context) const
{
    // The cast is unchecked, so the manager's primary options must be final-gather options
    // whenever lookupSample or newSample is called.
    return *static_cast<const SamplingOptions*>(
        optionsForHit(manager->primaryOverrides, manager->primaryOptions, context));
}

const LightIntegrator::SamplingOptions* RadianceCacheLi::secondaryOptionsAt(const ShaderContext& context) const
{
    return optionsForHit(manager->secondaryOverrides, manager->secondaryOptions, context);
}

// The returned sample is complete and readable at once, but during a prepass the cache's lookups
// do not find it until its level is done. The cache or the pending list keeps the pointer, so
// callers must not delete it.
RadianceSample* RadianceCacheLi::gatherSample(ShaderContext& context, const SamplingOptions& options)
{
    const GatherParameters params = radianceGatherParameters(context, options.rays, maxRayLength, clampRadiance);
    auto* s = static_cast<RadianceSample*>(cache->getFactory().createSample());
    SampleSet set;
    const uint32_t traced = gatherRadianceSample(context, params, shProjection, *s, set);
    // Half the set's minimum distance, so 3 gives a radius of 1.5. It has to be read before the
    // set is released.
    s->radius = 0.5f * set.minDistance(0xFF);
    set.release();
    if (prepassRunning) {
        // Gathering threads share the pending vector, and an unguarded push_back could reallocate
        // it under another thread.
        pendingLock->lock();
        pendingSamples.push_back(s);
        pendingLock->unlock();
    } else {
        cache->addSample(s);
    }
    context.passData->rayCounter.addSample(RADIANCE_RAY_CATEGORY, float(traced));
    return s;
}

// The result refers either to the caller's `found` or to a newly gathered sample, so `found` must
// outlive every use of the reference.
const RadianceSample& RadianceCacheLi::sampleAt(ShaderContext& context, const LightIntegrator::SamplingOptions* base,
    RadianceSample& found)
{
    const SamplingOptions& options = *static_cast<const SamplingOptions*>(base);
    // The square root turns the footprint area into a side length: an area of 0.01 gives 0.1 and a
    // search radius of 4.
    float radius = 40.0f * std::sqrt(footprintArea(*context.ray));
    // Fewer estimate points than one would divide by zero: no widening.
    if (options.estimatePoints >= 1) {
        // Integer division, so 15 points over 10 gives 1 and no widening. With 30 over 10, q is 3
        // and a radius of 4 becomes about 6.9, which makes the searched disc three times as large
        // in area.
        const int32_t q = options.interpolationPoints / options.estimatePoints;
        if (q > 1) {
            radius = std::sqrt(float(q) * radius * radius);
        }
    }
    if (cache->interpolate(context, radius, options.interpolationPoints, normalThreshold, options.contrastThreshold,
            manager->settings.fgGradientThreshold.value, &found)) {
        return found;
    }
    return *gatherSample(context, options);
}

void RadianceCacheLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    r = g = b = 0.0f;
    if (context.ray->giDepth > 0) {
        if (secondaryCache) {
            // The depth cache takes the caller's options, while the secondary integrator below
            // needs those looked up for its own type. With neither present the result stays black.
            secondaryCache->getIrradiance(context, options, r, g, b);
        } else if (secondaryIntegrator) {
            secondaryIntegrator->getIrradiance(context, secondaryOptionsAt(context), r, g, b);
        }
        return;
    }
    RadianceSample found;
    const RadianceSample& s = sampleAt(context, options, found);
    const GISettingsBase& gi = manager->settings;
    float out[3];
    if (gi.fgAOVisualize.value) {
        // An occlusion of 0.25 at influence 1 shows as grey 0.75; an influence of 0 shows white.
        const float keep = 1.0f - s.occlusion * gi.fgAOInfluence.value;
        out[0] = out[1] = out[2] = keep;
    } else {
        radianceSampleIrradiance(s, gi.fgAOInfluence.value, out);
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

void RadianceCacheLi::getRadianceSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float* red, float* green, float* blue, int32_t bands)
{
    // Clearing comes first so that the early return below hands back zeros instead of stale buffer
    // contents.
    clearSHBuffers(red, green, blue, bands);
    // Fewer than three bands has no room for the nine coefficients.
    if (bands < 3 || context.ray->giDepth > 0) {
        return;
    }
    RadianceSample found;
    const RadianceSample& s = sampleAt(context, options, found);
    radianceSampleWorldSH(s, manager->settings.fgAOInfluence.value, red, green, blue);
}

void RadianceCacheLi::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    const ShadingIntersection& hit = *context.hit;
    // The depth cache needs a level for this ray's depth. With light leak reduction on, hits
    // farther than the radius go to the secondary integrator instead.
    const bool depthPath = secondaryCache && size_t(context.ray->giDepth) < secondaryCache->levels.size() &&
        !(lightLeakReduction && hit.t > lightLeakRadius);
    if (!depthPath) {
        r = g = b = 0.0f;
        if (secondaryIntegrator) {
            secondaryIntegrator->getDiffuseRadiance(context, secondaryOptionsAt(context), r, g, b);
        }
        return;
    }
    depthCacheRadiance(context, options, *secondaryCache, *manager, cacheDirectLight, r, g, b);
}

void RadianceCacheLi::printStatistics(std::ostream& out)
{
    out << name << " Max Ray Length : " << maxRayLength << "\n";
    // The radius is computed only while the reduction is active, so otherwise it may be zero or
    // left from an earlier prepare.
    if (lightLeakReduction) {
        out << name << " Light Leak Radius : " << lightLeakRadius << "\n";
    }
}

bool RadianceCacheLi::lookupSample(ShaderContext& context, float* colour)
{
    const SamplingOptions& options = primaryOptionsAt(context);
    RadianceSample found;
    // Asks for estimatePoints within the unwidened radius, unlike sampleAt, which asks for
    // interpolationPoints. A null colour turns this into a plain coverage test, and on failure
    // colour is left untouched.
    const bool ok = cache->tryInterpolate(context, 40.0f * std::sqrt(footprintArea(*context.ray)),
        options.estimatePoints, normalThreshold, options.contrastThreshold, colour ? &found : nullptr);
    if (ok && colour) {
        radianceSampleIrradiance(found, manager->settings.fgAOInfluence.value, colour);
    }
    return ok;
}

void RadianceCacheLi::newSample(ShaderContext& context, float* colour)
{
    // Gathers without looking in the cache first, so a caller that wants to avoid duplicates calls
    // lookupSample before this.
    const RadianceSample& s = *gatherSample(context, primaryOptionsAt(context));
    if (colour) {
        radianceSampleIrradiance(s, manager->settings.fgAOInfluence.value, colour);
    }
}

void RadianceCacheLi::EventCallback::onEvent(int32_t event)
{
    RadianceCacheLi& o = *owner;
    switch (event) {
    case RenderBegin:
        loadRadianceCache(o.fileName, *o.cache, o.fileLight);
        break;
    case RenderEnd:
        noteCacheSave(o.eventHandler, o.fileName, saveRadianceCache(o.fileName, *o.cache, o.fileLight));
        break;
    case GatherPassBegin:
        o.prepassRunning = true;
        break;
    case GatherPassLevelDone:
        // This event has to follow the last gather of a level, since no other event empties the
        // pending list. The lock goes along because gatherSample pushes to the same vector under
        // it.
        movePendingSamples(*o.pendingLock, o.pendingSamples, *o.cache);
        break;
    case GatherPassEnd:
        o.prepassRunning = false;
        break;
    default:
        break;
    }
}

} // namespace zr
