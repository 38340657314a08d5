/*
 * Answers how open a shading point is to its surroundings by gathering occlusion rays around it,
 * either afresh for the point or through a cache of samples that nearby points interpolate. Both
 * ways use gatherOcclusion to fill a SampleSet and turn its mean occlusion into a visibility,
 * which getIrradiance returns as a grey value. Preparation has to come first: it settles the ray
 * length from the scene bounds and, for the cached way, creates the cache and the callbacks that
 * registerCallbacks hands to the event handler. At render begin and end those callbacks can load
 * the cache from a point cloud file and save it back. The last two functions derive occlusion
 * settings from final gather settings and pick the integrator the settings ask for.
 */
#include "gi/occlusionli.h"

#include "gi/aoprepass.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/rayhelpers.h"
#include "platform/renderstats.h"
#include "platform/vecops.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "schema/aosettings.h"
#include "schema/gisettings.h"
#include "shading/distributor.h"
#include "shading/gatherparameters.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <cmath>

namespace zr {

namespace {

constexpr float PI_F = 3.1415927f;

// Without a hit, an instance or the receive flag, computeOcclusion leaves the point fully visible
// and traces nothing.
bool receivesOcclusion(const ShaderContext& context)
{
    const ShadingIntersection* hit = context.hit;
    return hit && hit->instance && (hit->instance->renderStats.mask & RF_RECEIVE_OCCLUSION);
}

// A null scene gives the box as it is default constructed.
BoundingBox occlusionBounds(const Scene* scene)
{
    BoundingBox box;
    if (scene) {
        scene->getInstanceBounds(RenderStats(RF_CAST_OCCLUSION | RF_RECEIVE_OCCLUSION), box);
    }
    return box;
}

// Records the gather's rays in the thread's counter.
void countRays(ShaderContext& context, int category, const SampleSet& set)
{
    if (context.passData) {
        context.passData->rayCounter.addSample(category, float(set.raysTraced()));
    }
}

} // namespace

OcclusionLi::OcclusionLi(uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees, float maxDistance_,
    float contrast_, float scale_, bool uniformSampling_, bool obeyTransparency_, bool bendNormals_,
    bool reflectionOcclusion_, uint32_t selfOcclusion_)
    : OcclusionLi("Occlusion", minRays_, maxRays_, coneAngleDegrees, maxDistance_, contrast_, scale_,
          uniformSampling_, obeyTransparency_, bendNormals_, reflectionOcclusion_, selfOcclusion_)
{
}

// The cone angle comes in degrees and is kept in radians, so 90 becomes about 1.5708. The name is
// a parameter so that the adaptive integrator can pass its own.
OcclusionLi::OcclusionLi(const std::string& name_, uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees,
    float maxDistance_, float contrast_, float scale_, bool uniformSampling_, bool obeyTransparency_,
    bool bendNormals_, bool reflectionOcclusion_, uint32_t selfOcclusion_)
    : LightIntegrator(name_), bendNormals(bendNormals_), reflectionOcclusion(reflectionOcclusion_),
      obeyTransparency(obeyTransparency_), minRays(minRays_), maxRays(maxRays_),
      coneAngle(coneAngleDegrees * PI_F / 180.0f), maxDistance(maxDistance_), contrast(contrast_), scale(scale_),
      selfOcclusion(selfOcclusion_), uniformSampling(uniformSampling_ ? 1u : 0u)
{
}

void OcclusionLi::settleMaxDistance(const BoundingBox& box)
{
    // A positive distance from the settings is kept; zero, a negative value or NaN is replaced by
    // the diagonal of the box. A box of 3 by 4 by 12 gives 13. Once the result is positive, a
    // later call with another box no longer changes it.
    if (!(maxDistance > 0.0f)) {
        const Vec3<float> d = vecops::sub(box.max, box.min);
        maxDistance = std::sqrt(vecops::dot(d, d));
    }
    logMessage(LOG_INFO, 5, "Occlusion Max Distance : %f", double(maxDistance));
}

bool OcclusionLi::prepare(Scene* scene, GIManagerImpl*)
{
    settleMaxDistance(occlusionBounds(scene));
    return true;
}

bool OcclusionLi::prepareSceneBounds(const BoundingBox& box)
{
    settleMaxDistance(box);
    return true;
}

// The value is the plain visibility, from 1 for fully open downwards, with no factor of pi; the
// bent normal is dropped.
void OcclusionLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions*, float& r,
    float& g, float& b)
{
    float visibility = 1.0f;
    Vec3<float> bent;
    computeOcclusion(context, visibility, bent);
    r = g = b = visibility;
}

// The caller must have checked context.hit, passData and sampleSets, which are dereferenced here
// without a test. The filled set is left to the caller, who reads it and then calls release.
void OcclusionLi::gatherOcclusion(ShaderContext& context, uint32_t space, SampleSet& set) const
{
    GatherParameters params;
    params.sampleType = GatherSampleType::Occlusion;
    params.space = space;
    params.minSamples = minRays;
    params.maxSamples = maxRays;
    params.maxRayLength = maxDistance;
    params.aoMaxDistance = maxDistance;
    params.attenuationStart = 0.0f;
    params.attenuationStop = 0.0f;
    params.aoContrast = contrast;
    params.aoScale = scale;
    params.obeyTransparency = obeyTransparency ? 1 : 0;
    params.selfOcclusion = selfOcclusion;
    params.selfInstance = context.hit->instance;
    // The set has to be laid out with its ray counts and cone before gather can fill it.
    set.create(uniformSampling, coneAngle, params.minSamples, params.maxSamples, context.getRandom(),
        *context.passData->sampleSets);
    context.gather(set, params);
}

void OcclusionLi::computeOcclusion(ShaderContext& context, float& visibility, Vec3<float>& bentNormal)
{
    // The answers are preset so that the early return means fully open. The normal is then the
    // fixed z axis, not the surface normal.
    visibility = 1.0f;
    bentNormal = Vec3<float>(0.0f, 0.0f, 1.0f);
    if (!receivesOcclusion(context) || !context.passData || !context.passData->sampleSets) {
        return;
    }
    SampleSet set;
    gatherOcclusion(context, reflectionOcclusion ? GatherSpace::Reflection : GatherSpace::SourceOrthonormal, set);
    visibility = 1.0f - set.meanOcclusion(scale, contrast, true);

    Vec3<float> bent(0.0f, 0.0f, 0.0f);
    if (bendNormals && !reflectionOcclusion) {
        for (uint32_t i = 0; i < set.distributor->cellCount; ++i) {
            // Cell i and sample i belong together. Each direction is weighted by its sample's
            // distance as a share of maxDistance, so with a limit of 10 a sample at 5 counts half
            // as much as one at 10, and the sum leans towards the open side.
            const Vec3<float> direction = vecops::normalized(set.toFrame(set.distributor->cells[i].direction));
            bent = vecops::add(bent, vecops::mul(direction, (*set.samples)[i].distance / maxDistance));
        }
    }
    // The sum is zero when bending is off, in reflection mode, or when the directions cancel out.
    // The third axis of the set's frame takes its place, since a zero vector has no direction to
    // normalise.
    if (bent.x == 0.0f && bent.y == 0.0f && bent.z == 0.0f) {
        bent = set.frame[2];
    }
    bentNormal = vecops::normalized(bent);
    countRays(context, 7, set);
    // Release comes last because the frame and the ray count are still read from the set above.
    set.release();
}

// Bent normals and reflection occlusion are passed as false to the base. The normal threshold is
// sqrt(1 - cos 10°), about 0.123, worked out once here and handed to every cache lookup. The cache
// itself is not made until preparation.
AdaptiveOcclusionLi::AdaptiveOcclusionLi(uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees,
    float maxDistance_, float contrast_, float scale_, bool uniformSampling_, bool obeyTransparency_,
    uint32_t selfOcclusion_, float accuracy_, float smooth_, uint32_t useFileMode_, const std::string& cacheFile_)
    : OcclusionLi("AdaptiveOcclusion", minRays_, maxRays_, coneAngleDegrees, maxDistance_, contrast_, scale_,
          uniformSampling_, obeyTransparency_, false, false, selfOcclusion_),
      SampleCacheLi("AdaptiveOcclusion"), accuracy(accuracy_), smooth(smooth_),
      normalThresholdTerm(float(std::sqrt(1.0 - std::cos(10.0 * 3.14159265358979323846 / 180.0)))),
      useFileMode(useFileMode_), cacheFile(cacheFile_)
{
}

AdaptiveOcclusionLi::~AdaptiveOcclusionLi()
{
    // Nothing may call the callbacks once they are gone.
    if (registeredWith) {
        // The handler is called here, so it must outlive this integrator once registerCallbacks
        // has been given it.
        registeredWith->unregister(gatherCallback);
        registeredWith->unregister(eventCallback);
    }
    delete cache;
    delete gatherCallback;
    delete eventCallback;
    // The process-wide prepass state describes the one adaptive integrator
    // of a render: the first destroyed clears it.
    releaseAOPrepassObjects();
    setAOPrepassEnabled(false);
}

// The first call makes the cache and both callbacks together. A later call keeps them, along with
// the samples gathered so far and the first box.
void AdaptiveOcclusionLi::createCache(const BoundingBox& box)
{
    logMessage(LOG_PROGRESS, 5, "Initializing adaptive occlusion sampler...");
    if (!cache) {
        cache = new IrradianceCacheOld(box, false);
        gatherCallback = new GatherCallback(this);
        eventCallback = new EventCallback(this);
    }
    setAOPrepassEnabled(true);
}

bool AdaptiveOcclusionLi::prepare(Scene* scene, GIManagerImpl*)
{
    const BoundingBox box = occlusionBounds(scene);
    createCache(box);
    settleMaxDistance(box);
    return true;
}

bool AdaptiveOcclusionLi::prepareSceneBounds(const BoundingBox& box)
{
    createCache(box);
    settleMaxDistance(box);
    return true;
}

void AdaptiveOcclusionLi::registerCallbacks(GatherEventHandler& handler, const std::string& name)
{
    // The callbacks exist only after preparation. Called earlier, this registers nothing and
    // leaves registeredWith null.
    if (!gatherCallback) {
        return;
    }
    registeredWith = &handler;
    handler.registerNamed(gatherCallback, name);
    // ReuseAndAppend passes both tests: the file is loaded at render begin, and the grown cache is
    // written at render end.
    if (useFileMode == UseMapFileMode::Reuse || useFileMode == UseMapFileMode::ReuseAndAppend) {
        handler.registerEventCallback(eventCallback, RenderBegin);
    }
    if (useFileMode == UseMapFileMode::Overwrite || useFileMode == UseMapFileMode::ReuseAndAppend) {
        handler.registerEventCallback(eventCallback, RenderEnd);
    }
}

void AdaptiveOcclusionLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions*, float& r,
    float& g, float& b)
{
    float visibility = 1.0f;
    Vec3<float> bent;
    computeOcclusion(context, visibility, bent);
    r = g = b = visibility;
}

// Tries to interpolate from the cache and gathers a new sample only where that fails, so the cost
// falls as the cache fills. The normal returned is the shading normal, not a bent one.
void AdaptiveOcclusionLi::computeOcclusion(ShaderContext& context, float& visibility, Vec3<float>& bentNormal)
{
    visibility = 1.0f;
    bentNormal = Vec3<float>(0.0f, 0.0f, 1.0f);
    if (!receivesOcclusion(context) || !cache) {
        return;
    }
    const Vec3<float> n = context.overrideNormal ? *context.overrideNormal : context.hit->normal;
    // Without a ray the lookup gets a footprint of 0.
    const float footprint = context.ray ? crossProductLength(&context.ray->differential.dPdx.x) : 0.0f;
    IrradianceSample found;
    if (!cache->interpolate(context, accuracy, smooth, normalThresholdTerm, footprint, &found)) {
        const IrradianceSample* fresh = gatherSample(context);
        // The preset answer, fully visible, stands when nothing could be gathered.
        if (!fresh) {
            return;
        }
        // The correction goes to this answer only: the stored sample is
        // read by other threads at the same time.
        const float factor = 1.0f + vecops::dot(vecops::cross(fresh->normal, n), fresh->rgrad);
        // The rotation gradient adjusts the irradiance for the turn from the sample's normal to n.
        // The sample was just stored with the hit's normal, so the cross product is zero and the
        // factor 1 unless an override normal is in use.
        found.irradiance = vecops::mul(fresh->irradiance, factor);
    }
    const Vec3<float>& E = found.irradiance;
    // Dividing by pi undoes the factor gatherSample put in, and the luminance weights add up to 1.
    // An occlusion of 0.25 is stored as 0.75 * pi, about 2.356, and comes back as 0.75.
    visibility = (0.299f * E.x + 0.587f * E.y + 0.114f * E.z) * 0.318309886183791f;
    bentNormal = n;
}

// Gathers at the hit, stores the result in the cache and returns that same stored sample, which
// callers must only read. Null means a precondition was missing and nothing was traced or stored.
IrradianceSample* AdaptiveOcclusionLi::gatherSample(ShaderContext& context)
{
    if (!cache || !context.hit || !context.passData || !context.passData->sampleSets) {
        return nullptr;
    }
    SampleSet set;
    gatherOcclusion(context, GatherSpace::GeometricNormal, set);

    const ShadingIntersection& hit = *context.hit;
    auto* sample = static_cast<IrradianceSample*>(cache->getFactory().createSample());
    sample->position = hit.position;
    sample->normal = hit.normal;
    sample->facenormal = hit.geometricNormal;
    sample->depth = 0;
    sample->time = 0.0f;
    sample->animdist = 0.0f;
    sample->occlusion = set.meanOcclusion(scale, contrast, false);
    // The open share is stored as the irradiance under uniform radiance 1, so a fully open point
    // holds pi.
    const float open = (1.0f - sample->occlusion) * PI_F;
    sample->irradiance = Vec3<float>(open, open, open);
    const float E = 0.299f * open + 0.587f * open + 0.114f * open;
    float tgrad[3], rgrad[3];
    set.irradianceGradients(E, tgrad, rgrad);
    sample->tgrad = Vec3<float>(tgrad[0], tgrad[1], tgrad[2]);
    sample->rgrad = Vec3<float>(rgrad[0], rgrad[1], rgrad[2]);
    // The sample's radius is half the nearest distance the set reports: 4 gives 2. Points close to
    // other geometry thus get small radii and more densely placed samples.
    sample->radius = 0.5f * set.minDistance(255);
    countRays(context, 8, set);
    set.release();
    // Every field must be filled before this call, because other threads may read the sample from
    // here on.
    cache->addSample(sample);
    return sample;
}

// Asks the cache without ever gathering. A null colour turns it into a plain test for a usable
// sample; otherwise colour receives the irradiance, still with its factor of pi, and is left
// untouched on failure.
bool AdaptiveOcclusionLi::lookupSample(ShaderContext& context, float* colour)
{
    if (!cache) {
        return false;
    }
    const float footprint = context.ray ? crossProductLength(&context.ray->differential.dPdx.x) : 0.0f;
    IrradianceSample found;
    const bool ok =
        cache->findValidSample(context, accuracy, smooth, normalThresholdTerm, footprint, colour ? &found : nullptr);
    if (ok && colour) {
        colour[0] = found.irradiance.x;
        colour[1] = found.irradiance.y;
        colour[2] = found.irradiance.z;
    }
    return ok;
}

// Gathers and stores without looking in the cache first, so the caller decides whether a sample is
// needed. The colour stays as it was if the gather could not run.
void AdaptiveOcclusionLi::newSample(ShaderContext& context, float* colour)
{
    const IrradianceSample* sample = gatherSample(context);
    if (colour && sample) {
        colour[0] = sample->irradiance.x;
        colour[1] = sample->irradiance.y;
        colour[2] = sample->irradiance.z;
    }
}

// Memory is reckoned at a flat 104 bytes a sample, so 1000 points report 104000. Before
// preparation both figures are 0.
void AdaptiveOcclusionLi::cacheStatistics(uint32_t& points, uint32_t& bytes) const
{
    points = cache ? uint32_t(cache->sampleCount()) : 0u;
    bytes = points * 104u;
}

bool AdaptiveOcclusionLi::GatherCallback::onGather(ShaderContext& request, float* colour)
{
    // The request counts as handled whatever coverPoint did with it.
    owner->coverPoint(request, colour, RF_RECEIVE_OCCLUSION);
    return true;
}

void AdaptiveOcclusionLi::EventCallback::onEvent(int32_t event)
{
    // With no file name set, neither loading nor saving takes place, whichever events were
    // registered.
    if (!owner->cache || owner->cacheFile.empty()) {
        return;
    }
    if (event == RenderBegin) {
        loadPointCloud(owner->cacheFile, *owner->cache);
    } else if (event == RenderEnd) {
        // An empty cache is not written, so a file already under that name keeps its contents.
        if (owner->cache->sampleCount() != 0) {
            // A cache that cannot be written ends the bake with the write
            // failure once its other outputs are written, as every cache.
            noteCacheSave(owner->registeredWith, owner->cacheFile, savePointCloud(owner->cacheFile, *owner->cache));
        } else {
            logMessage(LOG_WARNING, 6, "Attempt to save empty occlusion cache to file %s, ignored",
                owner->cacheFile.c_str());
        }
    }
}

// Cone angle, self occlusion, bent normals and the cache file settings are not touched and keep
// what `ao` already held.
void makeAOSamplingOptions(AOSettingsBase& ao, const GISettingsBase& gi)
{
    ao.aoMaxRay.value = gi.fgRays.value;
    // The minimum is 30 percent of the rays, rounded down: 64 rays give 19, and 3 or fewer give 0.
    ao.aoMinRay.value = uint32_t(float(gi.fgRays.value) * 0.3f);
    ao.aoAdaptive.value = gi.fgUseCache.getValue() != FinalGatherCacheType::Off;
    ao.aoAccuracy.value = gi.fgAccuracy.value;
    ao.aoSmooth.value = gi.fgSmooth.value;
    ao.aoMaxDistance.value = gi.fgAOMaxDistance.value;
    ao.aoContrast.value = gi.fgAOContrast.value;
    ao.aoScale.value = gi.fgAOScale.value;
    ao.aoUniformSampling.value = false;
    ao.aoReflectionOcclusion.value = false;
    ao.aoObeyTransparency.value = true;
}

// The caller owns the returned object and must prepare it before use.
OcclusionIntegrator* createOcclusionIntegrator(const AOSettingsBase& s)
{
    // The adaptive integrator takes no bent normal or reflection setting, so both are ignored when
    // aoAdaptive is on.
    if (s.aoAdaptive.value) {
        return new AdaptiveOcclusionLi(s.aoMinRay.value, s.aoMaxRay.value, s.aoConeAngle.value, s.aoMaxDistance.value,
            s.aoContrast.value, s.aoScale.value, s.aoUniformSampling.value, s.aoObeyTransparency.value,
            s.aoSelfOcclusion.getValue(), s.aoAccuracy.value, s.aoSmooth.value, s.aoUseFile.value ? 1u : 0u,
            s.aoFile.value);
    }
    return new OcclusionLi(s.aoMinRay.value, s.aoMaxRay.value, s.aoConeAngle.value, s.aoMaxDistance.value,
        s.aoContrast.value, s.aoScale.value, s.aoUniformSampling.value, s.aoObeyTransparency.value,
        s.aoBendNormals.value, s.aoReflectionOcclusion.value, s.aoSelfOcclusion.getValue());
}

} // namespace zr
