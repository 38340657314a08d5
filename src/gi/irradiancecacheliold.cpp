/*
 * Keeps one irradiance cloud per gather depth and answers a point from the cloud of its ray's
 * depth, gathering and storing a new sample on a miss. Depth 0 interpolates with the caller's
 * accuracy and smoothing; deeper levels use a nearest-sample lookup whose accuracy value halves
 * per level. Past the last level the secondary integrator answers, or the result is black without
 * one. prepare builds the levels, so it has to come before lookups and loading. In the file all
 * levels share one cloud, and each sample's depth leads it back to its level.
 */
#include "gi/irradiancecacheliold.h"

#include "gi/facenormals.h"
#include "gi/gatherprerenderer.h"
#include "gi/gimanagerimpl.h"
#include "gi/integratorsupport.h"
#include "gi/vertexbakegatheroperator.h"
#include "platform/log.h"
#include "platform/rayhelpers.h"
#include "platform/renderstats.h"
#include "platform/vecops.h"
#include "gi/samplecacheli.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "shading/gatherparameters.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"

#include <cfloat>
#include <cmath>

namespace zr {

namespace {

constexpr float PI_F = 3.1415927f;

// Null without a hit or an instance. As a map key it then matches no real shape, so the option
// lookups fall back to the general options.
const Shape* hitShape(const ShaderContext& context)
{
    return context.hit && context.hit->instance ? context.hit->instance->shape : nullptr;
}

// A context without a ray counts as depth 0, a directly seen point.
uint32_t rayDepth(const ShaderContext& context)
{
    return context.ray ? context.ray->giDepth : 0;
}

// The area spanned by the ray's differentials, or 0 without a ray.
float footprintOf(const ShaderContext& context)
{
    return context.ray ? crossProductLength(&context.ray->differential.dPdx.x) : 0.0f;
}

// Null both for null options and for options of another type. Callers then use 1 for accuracy and
// smoothing, and fgRays for the ray count.
const FinalGatherSamplingOptions* finalGatherOptions(const LightIntegrator::SamplingOptions* options)
{
    return dynamic_cast<const FinalGatherSamplingOptions*>(options);
}

} // namespace

// Handles just the file. Prepass events need no case here, because gatherSample puts its samples
// straight into the levels, prepass or not.
void IrradianceCacheLiOld::EventCallback::onEvent(int32_t event)
{
    if (event == RenderBegin) {
        owner->loadCache(owner->cacheFile);
    } else if (event == RenderEnd) {
        noteCacheSave(owner->gatherEvents, owner->cacheFile, owner->saveCache(owner->cacheFile));
    }
}

// The two flags decide what prepare registers: the gather callback for a prepass, and the loading
// and saving of a file. An owner that handles both itself passes false twice.
IrradianceCacheLiOld::IrradianceCacheLiOld(GatherEventHandler* gatherEvents_, LightIntegrator* secondary_,
    bool registerGather_, bool registerFiles_)
    : SampleCacheLi("IrradianceCacheL"), gatherEvents(gatherEvents_), secondary(secondary_),
      registerGather(registerGather_), registerFiles(registerFiles_)
{
}

IrradianceCacheLiOld::~IrradianceCacheLiOld()
{
    // Comes first, so that the handler holds no pointer to a callback when the callbacks are
    // deleted below.
    unregisterCacheCallbacks(gatherEvents, gatherCallback, eventCallback);
    for (IrradianceCacheOld* level : levels) {
        delete level;
    }
    for (IrradianceSample* sample : keptSamples) {
        delete sample;
    }
    delete gatherCallback;
    delete eventCallback;
    delete preRenderer;
    delete bakeOperator;
}

bool IrradianceCacheLiOld::prepare(Scene* scene, GIManagerImpl* manager_)
{
    manager = manager_;
    const GISettingsBase& s = manager->settings;
    // Turns the 0 to 1 setting into the bound the lookups compare with: 0 gives 0, 0.5 gives about
    // 0.54, and 1 gives 1.
    normalThresholdTerm = float(std::sqrt(1.0 - std::cos(double(s.fgNormalThreshold.value) * 3.14159265358979323846 / 2.0)));
    prepassEnabled = s.primaryIntegrator.getValue() == LightIntegratorType::FinalGather;
    exploitFrameCoherence = s.fgExploitFrameCoherence.value;
    maxMovement = s.fgMaxMovement.value;
    frame = s.frame.value;
    clampRadiance = s.fgClampRadiance.value;
    cacheFile = s.fgFile.value + ".irradiance";
    cacheDirectLight = s.fgCacheDirectLight.value;

    lightLeakReduction = lightLeakActive(s, secondary);
    if (lightLeakReduction) {
        lightLeakRadius = zr::lightLeakRadius(s, secondary, scene);
    }

    BoundingBox box;
    // Without a scene the box stays as constructed, and both the levels and the default ray length
    // are then based on that.
    if (scene) {
        scene->getInstanceBounds(RenderStats(RF_CAST_GI | RF_RECEIVE_GI), box);
    }

    // Each level halves the rays; below 32 rays a level is not worth it.
    int64_t depth = int64_t(int32_t(s.fgDepth.value));
    // The base 2 logarithm of rays / 32, cut to an integer, is how many halvings the rays allow,
    // with 3 as the least limit. With 1600 rays m is 50 and L is 5, so a requested depth of 8
    // becomes 5. With 200 rays m is 6 and L is 2, so the limit is 3.
    const int32_t m = int32_t(s.fgRays.value / 32u);
    const float x = float(m > 1 ? m : 1);
    const int32_t L = int32_t(std::log(x) / std::log(2.0f));
    const int32_t limit = L > 3 ? L : 3;
    if (depth > limit) {
        logMessage(LOG_WARNING, 5, "Not enough rays for requested Final Gather depth, clamping depth to %d", limit);
        depth = limit;
    }
    // A depth of 0 makes no levels, and each query then goes to the secondary integrator.
    for (int64_t d = 0; d < depth; ++d) {
        levels.push_back(new IrradianceCacheOld(box, s.fgDisableMinRadius.value));
    }

    // Needs the levels to exist already. Direct light is stored from depth 1 on, so a single level
    // has none to record.
    fileLight = finalGatherCacheLight(scene, *manager, cacheDirectLight && levels.size() > 1);

    if (s.fgMaxRayLength.value > 0.0f) {
        maxRayLength = s.fgMaxRayLength.value;
    } else {
        // Without a configured length a ray may cross the whole box of the GI instances.
        const Vec3<float> diagonal = vecops::sub(box.max, box.min);
        maxRayLength = std::sqrt(vecops::dot(diagonal, diagonal));
    }

    eventCallback = new EventCallback(this);
    // A prepass needs both the owner's consent and final gather as the primary integrator;
    // otherwise the gather callback stays null.
    const bool gathers = registerGather && prepassEnabled;
    if (gathers && gatherEvents) {
        gatherCallback = new FinalGatherCallback(this);
    }
    if (gatherEvents) {
        registerCacheCallbacks(*gatherEvents, gatherCallback, eventCallback, gathers, registerFiles,
            s.fgUseFile.getValue());
    }
    return true;
}

// An override for the hit shape wins over the general options. Null before prepare has set the
// manager, which finalGatherOptions accepts.
const LightIntegrator::SamplingOptions* IrradianceCacheLiOld::primaryOptionsFor(const ShaderContext& context) const
{
    if (!manager) {
        return nullptr;
    }
    const auto it = manager->primaryOverrides.find(hitShape(context));
    return it != manager->primaryOverrides.end() ? it->second : manager->primaryOptions;
}

const LightIntegrator::SamplingOptions* IrradianceCacheLiOld::secondaryOptionsFor(
    const ShaderContext& context) const
{
    if (!manager) {
        return nullptr;
    }
    const auto it = manager->secondaryOverrides.find(hitShape(context));
    return it != manager->secondaryOverrides.end() ? it->second : manager->secondaryOptions;
}

float IrradianceCacheLiOld::aoAttenuated(const IrradianceSample& sample, float out[3]) const
{
    const float k = 1.0f - sample.occlusion * (manager ? manager->settings.fgAOInfluence.value : 0.0f);
    out[0] = sample.irradiance.x * k;
    out[1] = sample.irradiance.y * k;
    out[2] = sample.irradiance.z * k;
    return k;
}

FrameCommand* IrradianceCacheLiOld::createFramePrepass(PassThreadData* threadData, Scene*,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    if (!prepassEnabled) {
        return nullptr;
    }
    return createGatherFramePrepass(preRenderer, threadData, handler, registry, generator,
        manager->settings.fgPreview.value, "Precalculating Irradiance Cache", "Irradiance Cache Prepass (Frame)");
}

// Shares bakeOperator with the point cloud prepass below, and the destructor deletes it. Like the
// other prepasses it returns null when final gather is not primary.
CommandInterface* IrradianceCacheLiOld::createVertexPrepass(PassThreadData* threadData, Scene*,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet,
    VertexSampleGenerator* generator, VertexBakeSettingsBase* settings)
{
    if (!prepassEnabled) {
        return nullptr;
    }
    return createGatherVertexPrepass(bakeOperator, threadData, handler, registry, sampleSet, generator, settings,
        "Precalculating Irradiance Cache", "Irradiance Cache Prepass (Vertex)");
}

// The second settings argument is ignored; bakeSettings alone reaches the prepass.
CommandInterface* IrradianceCacheLiOld::createPointCloudPrepass(PassThreadData* threadData, Scene*,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue,
    PointCloudBakeSettingsBase* bakeSettings, PointCloudBakeSettingsBase*)
{
    if (!prepassEnabled) {
        return nullptr;
    }
    return createGatherPointCloudPrepass(bakeOperator, threadData, handler, registry, queue, bakeSettings,
        "Precalculating Irradiance Cache", "Irradiance Cache Prepass (Point Cloud)");
}

// Looks in the level of the ray's depth and gathers on a miss. Black is set first, so an early
// return leaves a defined result.
void IrradianceCacheLiOld::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    r = g = b = 0.0f;
    const uint32_t depth = rayDepth(context);
    if (depth >= levels.size()) {
        if (secondary) {
            secondary->getIrradiance(context, secondaryOptionsFor(context), r, g, b);
        }
        return;
    }
    const FinalGatherSamplingOptions* fg = finalGatherOptions(options);
    const IrradianceCacheOld& cache = *levels[depth];
    const float footprint = footprintOf(context);
    IrradianceSample found;
    bool hit;
    if (depth == 0) {
        hit = cache.interpolate(context, fg ? fg->accuracy : 1.0f, fg ? fg->smooth : 1.0f, normalThresholdTerm,
            footprint, &found);
    } else {
        // The accuracy halves with each level: 0.5 at depth 1 and 0.25 at depth 2. The cap of 31
        // keeps the shift within the 32 bits, as a longer one is undefined.
        hit = cache.findNearestSample(context, 1.0f / float(1u << std::min(depth, 31u)), 1.0f,
            normalThresholdTerm, footprint, &found);
    }
    if (!hit) {
        // Null when the context lacks what a gather needs; the answer then stays black.
        const IrradianceSample* fresh = gatherSample(context, options);
        if (!fresh) {
            return;
        }
        // The correction goes to this answer only: the stored sample is
        // read by other threads at the same time.
        const Vec3<float> n = context.overrideNormal ? *context.overrideNormal : context.hit->normal;
        // Turns the irradiance from the sample's normal to the shading normal by the rotational
        // gradient. Both normals equal means a factor of 1. Position needs no correction, because
        // the sample was taken right here.
        const float factor = 1.0f + vecops::dot(vecops::cross(fresh->normal, n), fresh->rgrad);
        found.irradiance = vecops::mul(fresh->irradiance, factor);
        found.occlusion = fresh->occlusion;
    }
    float out[3];
    aoAttenuated(found, out);
    r = out[0];
    g = out[1];
    b = out[2];
}

// Halves the rays per level and asks for at least 30% of them: 512 rays at depth 2 give a maximum
// of 128 and a minimum of 38, cut from 38.4. From depth 32 on the shift would be undefined, so
// both are 0.
void IrradianceCacheLiOld::gatherBudget(uint32_t rays, uint32_t depth, uint32_t& minimum, uint32_t& maximum)
{
    maximum = depth < 32 ? rays >> depth : 0;
    minimum = uint32_t(float(maximum) * 0.3f);
}

// Traces one point, stores the sample in the level of its depth and returns it. The level owns it
// from then on, so callers read it but don't change or delete it.
IrradianceSample* IrradianceCacheLiOld::gatherSample(ShaderContext& context,
    const LightIntegrator::SamplingOptions* options)
{
    const uint32_t depth = rayDepth(context);
    // Checked before anything is allocated or traced, so a null result leaves the levels
    // untouched.
    if (depth >= levels.size() || !context.hit || !context.passData || !context.passData->sampleSets || !manager) {
        return nullptr;
    }
    const GISettingsBase& s = manager->settings;
    IrradianceCacheOld& cache = *levels[depth];
    const FinalGatherSamplingOptions* fg = finalGatherOptions(options);
    const uint32_t rays = fg ? fg->rays : s.fgRays.value;
    uint32_t minimum, n;
    gatherBudget(rays, depth, minimum, n);

    GatherParameters params;
    params.sampleType = GatherSampleType::IndirectIllumination;
    params.space = GatherSpace::GeometricNormal;
    params.minSamples = minimum;
    params.maxSamples = n;
    params.maxRayLength = maxRayLength;
    params.attenuationStart = s.fgAttenuationStart.value;
    params.attenuationStop = s.fgAttenuationStop.value;
    params.falloffExponent = s.fgFalloffExponent.value;
    params.aoMaxDistance = s.fgAOMaxDistance.value;
    params.aoContrast = s.fgAOContrast.value;
    params.aoScale = s.fgAOScale.value;
    params.clamp = clampRadiance ? 1 : 0;
    params.selfOcclusion = SelfOcclusionMode::Enabled;

    SampleSet set;
    set.create(0, PI_F, params.minSamples, params.maxSamples, context.getRandom(), *context.passData->sampleSets);
    context.gather(set, params);

    const ShadingIntersection& hit = *context.hit;
    auto* sample = static_cast<IrradianceSample*>(cache.getFactory().createSample());
    sample->position = hit.position;
    sample->normal = hit.normal;
    sample->facenormal = set.frame[2];
    sample->depth = int8_t(depth);
    float mean[3];
    set.meanRadiance(mean, false);
    // The factor pi turns mean radiance into irradiance, the unit the gradients and the answers
    // work in.
    sample->irradiance = Vec3<float>(mean[0] * PI_F, mean[1] * PI_F, mean[2] * PI_F);
    sample->occlusion = set.meanOcclusion(s.fgAOScale.value, s.fgAOContrast.value, true);
    // Luminance of the gathered light. It is taken before direct light is added further down, so
    // the gradients describe the indirect part alone.
    const float E = 0.299f * sample->irradiance.x + 0.587f * sample->irradiance.y + 0.114f * sample->irradiance.z;
    float tgrad[3], rgrad[3];
    set.irradianceGradients(E, tgrad, rgrad);
    sample->tgrad = Vec3<float>(tgrad[0], tgrad[1], tgrad[2]);
    sample->rgrad = Vec3<float>(rgrad[0], rgrad[1], rgrad[2]);
    sample->radius = set.harmonicMeanDistance();
    sample->time = frame;
    const Instance* instance = hit.instance;
    // Sets how long loadCache may reuse the sample. On a static instance FLT_MAX passes at any
    // frame distance; without an instance, or on one that is not dynamic, the nearest distance
    // counts, up to the ray reach. On a dynamic instance the value from createSample stays.
    if (instance && (instance->renderStats.mask & RF_STATIC_GI)) {
        sample->animdist = FLT_MAX;
    } else if (!instance || !instance->dynamic) {
        sample->animdist = std::min(set.minDistance(4), maxRayLength);
    }
    // From depth 1 on the cache stands for the full light arriving at a gather hit. Depth 0 is
    // left out and holds indirect light alone. The factor pi brings the sum to the same unit as
    // the gathered irradiance.
    if (cacheDirectLight && depth > 0) {
        Color direct;
        context.sumLightsExcluding(direct, hit.position, hit.normal);
        sample->irradiance = vecops::add(sample->irradiance,
            Vec3<float>(direct.r * PI_F, direct.g * PI_F, direct.b * PI_F));
    }
    const uint32_t traced = set.raysTraced();
    set.release();
    // From here on other threads can read the sample, so all its fields, direct light included,
    // have to be final.
    cache.addSample(sample);
    // Depths 0 to 3 are counted in categories 3 to 6; deeper rays are not counted.
    if (depth < 4) {
        context.passData->rayCounter.addSample(int(3 + depth), float(traced));
    }
    return sample;
}

// The same accuracy and smoothing as getIrradiance uses, but with findValidSample at every depth.
// A null colour asks just whether a sample fits.
bool IrradianceCacheLiOld::lookupSample(ShaderContext& context, float* colour)
{
    const uint32_t depth = rayDepth(context);
    if (depth >= levels.size()) {
        // No level to look in: the new-sample step answers.
        return false;
    }
    const FinalGatherSamplingOptions* fg = finalGatherOptions(primaryOptionsFor(context));
    const float accuracy = depth == 0 ? (fg ? fg->accuracy : 1.0f) : 1.0f / float(1u << std::min(depth, 31u));
    const float smoothing = depth == 0 ? (fg ? fg->smooth : 1.0f) : 1.0f;
    IrradianceSample found;
    const bool ok = levels[depth]->findValidSample(context, accuracy, smoothing, normalThresholdTerm,
        footprintOf(context), colour ? &found : nullptr);
    if (ok && colour) {
        aoAttenuated(found, colour);
    }
    return ok;
}

// Gathers without a lookup of its own, so it follows a lookupSample that returned false, including
// the case past the last level.
void IrradianceCacheLiOld::newSample(ShaderContext& context, float* colour)
{
    const uint32_t depth = rayDepth(context);
    if (depth >= levels.size()) {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        if (secondary) {
            secondary->getIrradiance(context, secondaryOptionsFor(context), r, g, b);
        }
        if (colour) {
            colour[0] = r;
            colour[1] = g;
            colour[2] = b;
        }
        return;
    }
    const IrradianceSample* sample = gatherSample(context, primaryOptionsFor(context));
    if (colour) {
        // The sample was taken at this point, and its irradiance is used without the turn to an
        // override normal that getIrradiance applies. A failed gather gives black.
        if (sample) {
            aoAttenuated(*sample, colour);
        } else {
            colour[0] = colour[1] = colour[2] = 0.0f;
        }
    }
}

void IrradianceCacheLiOld::getDiffuseRadiance(ShaderContext& context,
    const LightIntegrator::SamplingOptions* options, float& r, float& g, float& b)
{
    r = g = b = 0.0f;
    const uint32_t depth = rayDepth(context);
    const ShadingIntersection* hit = context.hit;
    if (!hit) {
        return;
    }
    // Far hits leave the cache for the secondary integrator when leak reduction is on. This comes
    // before the shader test, so such hits are passed on even without a surface shader.
    if (depth >= levels.size() || (lightLeakReduction && hit->t > lightLeakRadius)) {
        if (secondary) {
            secondary->getDiffuseRadiance(context, secondaryOptionsFor(context), r, g, b);
        }
        return;
    }
    const SurfaceShaderInterface* shader = hit->material ? hit->material->surfaceShader : nullptr;
    // Nothing to shade means black. With direct light cached, the reflectance has to come from the
    // shader's sample function, so that is required too.
    if (!shader || (cacheDirectLight && (!shader->sample || !manager))) {
        return;
    }
    // Passes itself as the depth cache, so with direct light cached the irradiance comes from this
    // integrator's own levels.
    depthCacheRadiance(context, options, *this, *manager, cacheDirectLight, r, g, b);
}

void IrradianceCacheLiOld::printStatistics(std::ostream& out)
{
    out << name << " Max Ray Length : " << maxRayLength << "\n";
    if (lightLeakReduction) {
        out << name << " Light Leak Radius : " << lightLeakRadius << "\n";
    }
}

bool IrradianceCacheLiOld::loadCache(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    IrradianceCache loaded;
    if (!loadCacheFile(file, loaded, "fg irradiance file", &fileLight)) {
        return false;
    }
    // Has to precede the loop, so that both the reused and the kept copies have their face
    // normals.
    rebuildFaceNormals(loaded);
    const size_t count = loaded.sampleCount();
    int32_t reused = 0;
    for (size_t i = 0; i < loaded.sampleCount(); ++i) {
        const auto& sample = static_cast<const IrradianceSample&>(*loaded.samples[i]);
        // A depth from a file may be anything; only this integrator's
        // levels take samples.
        bool reuse = sample.depth >= 0 && size_t(sample.depth) < levels.size();
        if (reuse && exploitFrameCoherence && maxMovement > 0.0f) {
            // With animdist 4 and maxMovement 0.5 a sample is reused up to 0.5 x 4 / 0.5 = 4
            // frames away. When frame coherence is off or maxMovement is 0, age does not matter.
            reuse = std::fabs(frame - sample.time) <= 0.5f * sample.animdist / maxMovement;
        }
        if (reuse) {
            IrradianceCacheOld& level = *levels[size_t(sample.depth)];
            level.addSample(level.getFactory().copySample(sample));
            ++reused;
        } else {
            // Kept apart from the levels, so lookups don't find it, but saveCache writes it out
            // again.
            keptSamples.push_back(new IrradianceSample(sample));
        }
    }
    logMessage(LOG_INFO, 5, "%d samples loaded from file", int(count));
    logMessage(LOG_INFO, 5, "%d samples reused for this frame", reused);
    return true;
}

// Merges the levels into one temporary cloud of copies and returns whether the file was written;
// the levels keep their samples.
bool IrradianceCacheLiOld::saveCache(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    IrradianceCache out;
    for (const IrradianceCacheOld* level : levels) {
        const size_t count = level->sampleCount();
        for (size_t i = 0; i < count; ++i) {
            out.addSample(out.getFactory().copySample(*level->samples[i]));
        }
    }
    // Samples for other frames or unusable depths go back into the file, so a render that could
    // not use them does not lose them.
    for (const IrradianceSample* sample : keptSamples) {
        out.addSample(out.getFactory().copySample(*sample));
    }
    return saveCacheFile(file, out, fileLight);
}

} // namespace zr
