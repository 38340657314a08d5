/*
 * Caches irradiance for final gathering: a point at gather depth 0 is answered by interpolating
 * stored samples, and where that fails rays are gathered and the result is stored for later
 * points. Deeper points go to the depth cache, or to the secondary integrator when there is none.
 * prepare has to run first, since it builds the clouds and copies settings that the other methods
 * read. Render events load and save the file; during a prepass new samples wait in a locked
 * pending list and enter the cache when a pass level ends.
 */
#include "gi/irradiancecacheli.h"

#include "gi/cacheclouds.h"
#include "gi/creationhooks.h"
#include "gi/directlightli.h"
#include "gi/facenormals.h"
#include "gi/gatherprerenderer.h"
#include "gi/gimanagerimpl.h"
#include "gi/integratorsupport.h"
#include "gi/irradiancecacheliold.h"
#include "gi/irradiancelookup.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/renderstats.h"
#include "platform/vecops.h"
#include "pointcloud/irradiancesample.h"
#include "gi/samplecacheli.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/boundingbox.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "shading/colorops.h"
#include "shading/gatherparameters.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <cfloat>
#include <cmath>

namespace zr {

using namespace vecops;

// Rises from 0 at threshold 0 to 1 at threshold 1; a threshold of 0.5 gives sqrt(1 - cos(45
// degrees)) = sqrt(0.293), about 0.54.
float normalDeviationBound(float threshold)
{
    return float(std::sqrt(1.0 - std::cos(double(threshold) * 3.141592653589793 / 2.0)));
}

// The handler and the secondary integrator are borrowed. The handler has to outlive this object,
// because the destructor still unregisters from it.
IrradianceCacheLi::IrradianceCacheLi(GatherEventHandler* eventHandler_, LightIntegrator* secondary_)
    : SampleCacheLi("IrradianceCache"), secondary(secondary_), eventHandler(eventHandler_),
      pendingLock(createMutex(true, true))
{
}

IrradianceCacheLi::~IrradianceCacheLi()
{
    // Unregistering comes before the deletes, so that the handler is not left with pointers to
    // callbacks that are gone.
    unregisterCacheCallbacks(eventHandler, gatherCallback, eventCallback);
    for (IrradianceSample* s : staleSamples) {
        delete s;
    }
    staleSamples.clear();
    delete cache;
    delete depthCache;
    delete gatherCallback;
    delete eventCallback;
    delete preRenderer;
    delete pendingLock;
}

bool IrradianceCacheLi::prepare(Scene* scene, GIManagerImpl* manager_)
{
    manager = manager_;
    const GISettingsBase& gi = manager->settings;
    normalThreshold = normalDeviationBound(gi.fgNormalThreshold.value);
    framePrepass = gi.primaryIntegrator.getValue() == LightIntegratorType::FinalGather;
    exploitFrameCoherence = gi.fgExploitFrameCoherence.value;
    maxMovement = gi.fgMaxMovement.value;
    frame = gi.frame.value;
    clampRadiance = gi.fgClampRadiance.value;
    // No file name, no file: an empty fgFile turns loading and saving off.
    fileName = gi.fgFile.value.empty() ? std::string() : gi.fgFile.value + ".irradiance";
    cacheDirectLight = gi.fgCacheDirectLight.value;

    // This box shapes the cloud only. The default ray length comes from gatherRayLength, whose own
    // box leaves the photon flag out, so instances that merely take photons can widen the cloud
    // without lengthening gather rays.
    const uint32_t mask = rayTypeMask(RAY_PHOTON) | RF_CAST_GI | RF_RECEIVE_GI;
    BoundingBox box;
    scene->getInstanceBounds(RenderStats(mask), box);
    IrradianceCache* fresh = new IrradianceCache(box);
    delete cache;
    cache = fresh;
    delete depthCache;
    depthCache = nullptr;
    // At a depth of 1 the depth cache stays null, and points at gather depth 1 and beyond go
    // straight to the secondary integrator.
    if (gi.fgDepth.value > 1) {
        // Registers nothing of its own: this integrator fills its clouds
        // through the gathers and keeps them in its own file.
        depthCache = new IrradianceCacheLiOld(eventHandler, secondary, false, false);
        // Has to run before fileLight is set, because this call creates the levels that fileLight
        // counts. There can be fewer of them than fgDepth asks for, since the depth is clamped to
        // the ray budget.
        depthCache->prepare(scene, manager);
    }
    // Its file holds the depth levels' samples too.
    fileLight = finalGatherCacheLight(scene, *manager,
        cacheDirectLight && depthCache && depthCache->levels.size() > 1);
    // The zr:: is needed here and below: inside the class the plain names mean the members, which
    // hide the functions.
    lightLeakActive = zr::lightLeakActive(gi, secondary);
    if (lightLeakActive) {
        lightLeakRadius = zr::lightLeakRadius(gi, secondary, scene);
    }
    maxRayLength = gatherRayLength(*scene, gi.fgMaxRayLength.value);

    eventCallback = new EventCallback(this);
    // When final gather is not the primary integrator the gather callback stays null and is
    // registered as such.
    if (framePrepass) {
        gatherCallback = new FinalGatherCallback(this);
    }
    registerCacheCallbacks(*eventHandler, gatherCallback, eventCallback, framePrepass, true, gi.fgUseFile.getValue());
    return true;
}

// Returns null when final gather is not the primary integrator, so callers have to expect no
// command.
FrameCommand* IrradianceCacheLi::createFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    if (!framePrepass) {
        return nullptr;
    }
    return createGatherFramePrepass(preRenderer, threadData, handler, registry, generator,
        threadData->giManager->settings.fgPreview.value, "Precalculating Irradiance Cache", "Irradiance Cache Prepass (Frame)");
}

void IrradianceCacheLi::store(IrradianceCache& cloud, IrradianceSample* sample)
{
    cloud.addSample(sample);
}

// Traces the rays for one point and turns them into a cached sample. The returned pointer stays
// owned by the cache or the pending list, so callers read it and put any correction into their own
// copy.
IrradianceSample* IrradianceCacheLi::gatherSample(ShaderContext& context, const SamplingOptions& options)
{
    const GISettingsBase& gi = manager->settings;
    const ShadingIntersection& hit = *context.hit;
    const int32_t d = context.ray->giDepth;
    const GatherParameters params =
        finalGatherParameters(gi, d, options.rays, maxRayLength, clampRadiance, GatherSpace::GeometricNormal);

    PassThreadData& thread = *context.passData;
    SampleSet set;
    set.create(0, 3.1415927f, params.minSamples, params.maxSamples, context.getRandom(), *thread.sampleSets);
    context.gather(set, params);

    auto* s = static_cast<IrradianceSample*>(cache->getFactory().createSample());
    s->position = hit.position;
    s->normal = hit.normal;
    s->facenormal = set.frame[2];
    s->depth = int8_t(d);
    float mean[3];
    set.meanRadiance(mean, false);
    // Mean radiance times pi is irradiance: a uniform radiance of 1 from every direction gives
    // 3.14.
    s->irradiance = Vec3<float>(mean[0] * 3.1415927f, mean[1] * 3.1415927f, mean[2] * 3.1415927f);
    s->occlusion = set.meanOcclusion(gi.fgAOScale.value, gi.fgAOContrast.value, true);
    float translational[3], rotational[3];
    // The luminance of the irradiance, by the usual 0.299/0.587/0.114 weights, so that the
    // gradients are computed for one value and not per colour channel.
    const float E = 0.299f * s->irradiance.x + 0.587f * s->irradiance.y + 0.114f * s->irradiance.z;
    set.irradianceGradients(E, translational, rotational);
    s->tgrad = Vec3<float>(translational[0], translational[1], translational[2]);
    s->rgrad = Vec3<float>(rotational[0], rotational[1], rotational[2]);
    // Half the nearest distance the set reports, so samples close to other geometry get a small
    // radius. With a nearest distance of 3 the radius is 1.5.
    s->radius = set.minDistance(0xFF) * 0.5f;
    s->time = frame;
    s->target = manager->bakeTarget;
    // Feeds the reuse test in loadCache. FLT_MAX lets samples on static instances pass it however
    // far apart the frames are; the others are limited by the nearest distance found and the ray
    // reach.
    s->animdist = (hit.instance && (hit.instance->renderStats.mask & RF_STATIC_GI))
        ? FLT_MAX
        : std::min(maxRayLength, set.minDistance(4));

    // While a prepass runs, the sample stays out of the cache until the level is done, so lookups
    // within a level don't see its new samples. Every field has to be set before this point,
    // because a stored sample can be read by others at once.
    if (prepassRunning) {
        pendingLock->lock();
        pendingSamples.push_back(s);
        pendingLock->unlock();
    } else {
        store(*cache, s);
    }
    // The ray count and the frame are read from the set before it is released.
    thread.rayCounter.addSample(IRRADIANCE_RAY_CATEGORY, float(set.raysTraced()));
    set.release();
    return s;
}

void IrradianceCacheLi::answer(const Vec3<float>& irradiance, float occlusion, float& r, float& g, float& b) const
{
    const float keep = 1.0f - occlusion * manager->settings.fgAOInfluence.value;
    r = irradiance.x * keep;
    g = irradiance.y * keep;
    b = irradiance.z * keep;
}

// The cast is unchecked, so the primary fallback and each override have to be
// FinalGatherSamplingOptions, and the result may not be null.
const IrradianceCacheLi::SamplingOptions& IrradianceCacheLi::primaryOptionsAt(const ShaderContext& context) const
{
    return *static_cast<const SamplingOptions*>(
        optionsForHit(manager->primaryOverrides, manager->primaryOptions, context));
}

void IrradianceCacheLi::secondaryDiffuseRadiance(ShaderContext& context, float& r, float& g, float& b)
{
    secondary->getDiffuseRadiance(context, optionsForHit(manager->secondaryOverrides, manager->secondaryOptions,
        context), r, g, b);
}

void IrradianceCacheLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* base, float& r,
    float& g, float& b)
{
    r = g = b = 0.0f;
    const int32_t d = context.ray->giDepth;
    // The depth cache receives the caller's options, while the secondary integrator gets its own,
    // chosen by the shape that was hit.
    if (d > 0) {
        if (depthCache) {
            depthCache->getIrradiance(context, base, r, g, b);
        } else {
            secondary->getIrradiance(context,
                optionsForHit(manager->secondaryOverrides, manager->secondaryOptions, context), r, g, b);
        }
        return;
    }
    const SamplingOptions& options = *static_cast<const SamplingOptions*>(base);
    const GISettingsBase& gi = manager->settings;
    // The search radius follows the footprint's side length: an area of 0.01 gives 40 x 0.1 = 4.
    float R = 40.0f * std::sqrt(footprintArea(*context.ray));
    // Fewer estimate points than one would divide by zero: no widening.
    if (options.estimatePoints >= 1) {
        // Wanting more points for interpolation than for the estimate enlarges the search area in
        // proportion. With 10 and 4 points the integer division gives q = 2, and a radius of 4
        // becomes sqrt(2 x 16), about 5.66. Quotients of 0 and 1 leave it alone.
        const int32_t q = options.interpolationPoints / options.estimatePoints;
        if (float(q) > 1.0f) {
            R = std::sqrt(float(q) * R * R);
        }
    }
    IrradianceSample result;
    if (!interpolateIrradiance(*cache, context, R, options.interpolationPoints, normalThreshold,
            gi.fgGradientThreshold.value, gi.fgCheckVisibility.value, result, manager->bakeTarget)) {
        const IrradianceSample& s = *gatherSample(context, options);
        const Vec3<float> N = context.overrideNormal ? *context.overrideNormal : context.hit->normal;
        // The sample lies at this very point, so the translational gradient plays no part and just
        // the turn from its normal to N is corrected. Equal normals give a zero cross product and
        // a factor of 1.
        result.irradiance = mul(s.irradiance, 1.0f + dot(cross(s.normal, N), s.rgrad));
        result.occlusion = s.occlusion;
    }
    answer(result.irradiance, result.occlusion, r, g, b);
}

void IrradianceCacheLi::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    const ShadingIntersection& hit = *context.hit;
    const int32_t d = context.ray->giDepth;
    // A hit beyond the leak radius goes to the secondary integrator even when a level exists for
    // its depth; one exactly at the radius still uses the depth cache.
    const bool depthPath = depthCache && d < int32_t(depthCache->levels.size()) &&
        !(lightLeakActive && hit.t > lightLeakRadius);
    if (!depthPath) {
        secondaryDiffuseRadiance(context, r, g, b);
        return;
    }
    depthCacheRadiance(context, options, *depthCache, *manager, cacheDirectLight, r, g, b);
}

// Tells whether the cache can already answer this point. With a null colour it is a mere test and
// no result is filled in.
bool IrradianceCacheLi::lookupSample(ShaderContext& context, float* colour)
{
    const SamplingOptions& options = primaryOptionsAt(context);
    const int32_t d = context.ray->giDepth;
    const float A = footprintArea(*context.ray);
    float m = float(options.estimatePoints);
    float c = options.contrastThreshold;
    if (d != 0) {
        // Deeper points accept a rougher estimate. At depth 2 the scale is 4, so 8 points become 2
        // and a contrast threshold of 0.1 becomes 0.4. The point count is truncated when passed
        // on.
        const float scale = std::ldexp(1.0f, d);
        m = m / scale;
        c = c * scale;
    }
    IrradianceSample result;
    const bool found = estimateIrradiance(*cache, context, 40.0f * std::sqrt(A), int32_t(m), normalThreshold, c,
        colour ? &result : nullptr, manager->bakeTarget);
    if (found && colour) {
        answer(result.irradiance, result.occlusion, colour[0], colour[1], colour[2]);
    }
    return found;
}

// Gathers without looking in the cache first, so it belongs after a failed lookupSample. The
// sample is stored even when no colour is wanted.
void IrradianceCacheLi::newSample(ShaderContext& context, float* colour)
{
    const IrradianceSample& s = *gatherSample(context, primaryOptionsAt(context));
    if (colour) {
        answer(s.irradiance, s.occlusion, colour[0], colour[1], colour[2]);
    }
}

void IrradianceCacheLi::printStatistics(std::ostream& out)
{
    out << name << " Max Ray Length : " << maxRayLength << "\n";
    if (lightLeakActive) {
        out << name << " Light Leak Radius : " << lightLeakRadius << "\n";
    }
}

void IrradianceCacheLi::EventCallback::onEvent(int32_t event)
{
    IrradianceCacheLi& o = *owner;
    switch (event) {
    case RenderBegin:
        o.loadCache(o.fileName);
        break;
    case RenderEnd:
        noteCacheSave(o.eventHandler, o.fileName, o.saveCache(o.fileName));
        break;
    case GatherPassBegin:
        o.prepassRunning = true;
        break;
    case GatherPassLevelDone:
        // Publishes the samples of the finished level, so that lookups of the next level can find
        // them and gather just where they don't suffice.
        movePendingSamples(*o.pendingLock, o.pendingSamples, *o.cache);
        break;
    case GatherPassEnd:
        o.prepassRunning = false;
        break;
    default:
        break;
    }
}

bool IrradianceCacheLi::loadCache(std::string name)
{
    if (name.empty()) {
        return false;
    }
    IrradianceCache file;
    if (!loadCacheFile(name, file, "fg irradiance file", &fileLight)) {
        return false;
    }
    // Done before the samples are handed out, so that the copies below carry the rebuilt normals.
    rebuildFaceNormals(file);
    const size_t loaded = file.samples.size();
    size_t reused = 0;
    const size_t levels = depthCache ? depthCache->levels.size() : 0;
    for (PointSample* p : file.samples) {
        const IrradianceSample& s = static_cast<const IrradianceSample&>(*p);
        bool keep = true;
        if (exploitFrameCoherence && maxMovement > 0.0f) {
            // The further a sample is from other geometry, the more frames it lasts. With animdist
            // 10 and maxMovement 2 it is reused up to 2.5 frames away. The test for maxMovement
            // above 0 keeps the division valid.
            keep = std::fabs(frame - s.time) <= (s.animdist * 0.5f) / maxMovement;
        }
        PointCloud* target = nullptr;
        // Depth 0 goes into this integrator's own cache, not into level 0 of the depth cache. A
        // negative depth matches neither branch and ends up among the stale samples.
        if (keep && s.depth == 0) {
            target = cache;
        } else if (keep && s.depth > 0 && size_t(s.depth) < levels) {
            target = depthCache->levels[size_t(s.depth)];
        }
        if (target) {
            // The target gets a copy made by its own factory, because the loaded cloud is local
            // and ends with this function.
            target->addSample(target->getFactory().copySample(s));
            ++reused;
        } else {
            // Not for this frame, or of a depth no cache here keeps: written
            // back unchanged by the next save, and not counted as reused.
            staleSamples.push_back(new IrradianceSample(s));
        }
    }
    logMessage(LOG_INFO, 5, "%d samples loaded from file", int(loaded));
    logMessage(LOG_INFO, 5, "%d samples reused for this frame", int(reused));
    return true;
}

bool IrradianceCacheLi::saveCache(std::string name)
{
    if (name.empty()) {
        return false;
    }
    // All samples are copied into one temporary cloud, which leaves the live caches as they are.
    // The depth stored in each sample lets loadCache sort them out again.
    IrradianceCache file;
    auto copyAll = [&file](const PointCloud& from) {
        from.lock->lockShared();
        const size_t count = from.samples.size();
        from.lock->unlockShared();
        for (size_t i = 0; i < count; ++i) {
            file.addSample(file.getFactory().copySample(*from.samples[i]));
        }
    };
    copyAll(*cache);
    if (depthCache) {
        for (const PointCloud* level : depthCache->levels) {
            copyAll(*level);
        }
    }
    // Samples this frame could not use are written back, so saving one frame does not drop what
    // was gathered for others.
    for (const IrradianceSample* s : staleSamples) {
        file.addSample(file.getFactory().copySample(*s));
    }
    return saveCacheFile(name, file, fileLight);
}

} // namespace zr
