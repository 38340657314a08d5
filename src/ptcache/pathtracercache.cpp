#include "ptcache/pathtracercache.h"

#include "config/instantiator.h"
#include "gi/cachesettings.h"
#include "gi/creationhooks.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/gisampling.h"
#include "gi/lightaccount.h"
#include "gi/lightrecord.h"
#include "gi/pointspacing.h"
#include "intersect/intersection.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/renderstats.h"
#include "platform/surfaceoffset.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/depositgrid.h"
#include "ptcache/pathtracecommands.h"
#include "ptcache/pathtracerkdtree.h"
#include "ptcache/pathtracerprerenderer.h"
#include "ptcache/pathtracerquery.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/scenelength.h"
#include "schema/aasettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/extradataframeguard.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

namespace zr {

namespace {

constexpr float PI_F = 3.1415927f;

// The instances photon rays see.
constexpr uint32_t PHOTON_RAY_MASK = 0xC00;

// How many gathers deep a ray that lands near may still trace one more
// bounce: the gather from a target (depth 1) and the bounce that follows
// it (depth 2), so a prop's face that sees the floor beside it, which sees
// the prop, reads the cache only a third bounce away.
constexpr uint8_t MOST_NEAR_DEPTH = 2;

} // namespace

float pathTracerNormalCosine(float threshold)
{
    float t = threshold;
    if (t < 0.0f) {
        t = 0.0f;
    }
    if (t > 1.0f) {
        t = 1.0f;
    }
    return cosf(acosf(t) * 0.5f);
}

PathTracerCache::PathTracerCache() : LightIntegrator("PathTracer"), mutex(createMutex(true, true)) {}

PathTracerCache::~PathTracerCache()
{
    delete directLight;
    delete preRenderer;
    delete mutex;
    delete kdTree;
    delete pointCloud;
    delete ownSettings;
}

bool PathTracerCache::prepare(Scene* scene, GIManagerImpl* manager)
{
    const GISettingsBase& gi = manager->settings;
    settings = &gi;
    BoundingBox box;
    scene->getInstanceBounds(RenderStats(PHOTON_RAY_MASK), box);
    prepassNeeded = gi.ptAccuracy.value > 0.0f;
    samplingOptions.filterSize = gi.ptFilterSize.value;
    samplingOptions.filterType = gi.ptFilterType.getValue();
    normalCosine = pathTracerNormalCosine(gi.ptNormalThreshold.value);
    defaultColor[0] = gi.ptDefaultColor.value.r;
    defaultColor[1] = gi.ptDefaultColor.value.g;
    defaultColor[2] = gi.ptDefaultColor.value.b;
    precalcWanted = gi.ptPrecalcIrradiance.value && samplingOptions.filterType != PathTracerFilterType::None;
    // The points lie over the whole scene, spaced for it, however small
    // what the run bakes: near a small model the gathers trace on instead.
    pointSpacing = zr::pointSpacing(gi.ptPointSize.value, box);
    servesSmallModels = !scene->servedModels().empty();
    replacePointCloud(new PathTracerPointCloud(box, createRWLock(false)));
    bounds = box;
    const bool completesAnother = gi.secondaryIntegrator.getValue() == LightIntegratorType::PathTracer &&
        primaryIntegratorRead(gi) != LightIntegratorType::PathTracer;
    cachesDirectLight = completesAnother && gi.ptCacheDirectLight.value;
    // A hit's own shading beside the cache: what surfaces emit where the
    // cache holds the direct light, the lights' direct light too where it
    // holds the bounced light alone (as the primary, read at the hits of
    // the outputs' gathers).
    LightIntegrator* fresh =
        cachesDirectLight ? static_cast<LightIntegrator*>(new DirectLightGIOnlyLi()) : new DirectLightLi();
    delete directLight;
    directLight = fresh;
    useFileMode = gi.ptUseFile.getValue();
    fileName = gi.ptFile.value;
    gatherEvents = manager->gatherEventHandler;
    // What a run puts in the cache: every light's light that it sends (its
    // direct light too where the prepass caches it), under its scale for
    // gather rays, where the cache is read, and with its links and the
    // shadows they leave; the environment's and what surfaces emit.
    runLight = recordGatheredLight(*scene, gi, cachesDirectLight, false, manager->shadowsIgnoreLightLinks);
    recordHeldSettings(runLight, CachedFile::PathTracerCache, gi);
    lightRecord = encodeLightRecord(runLight);
    applyUseFileRules();
    return true;
}

bool PathTracerCache::loadedHoldsThisRunsLight() const
{
    FileLightRecord held;
    if (fileRecord) {
        held.state = FileLightRecord::Recorded;
        held.record = *fileRecord;
    }
    return fileHoldsRunsLight("Path tracer cache file", fileName, held, runLight,
        useFileMode == UseMapFileMode::Reuse);
}

void PathTracerCache::applyUseFileRules()
{
    const BoundingBox sceneBounds = bounds;
    // A file that holds other light than this run puts in the cache is let
    // go: the prepass fills the cache anew. Under Reuse the run only reads
    // the file, which it then leaves as it is; one that does not load is
    // written, unless the run may not write it: then it too is left, and
    // the cache serves this run alone. Decided here, before the prepass.
    bool otherLight = false;
    const auto loadHeld = [&]() {
        if (!load(fileName)) {
            return false;
        }
        if (loadedHoldsThisRunsLight()) {
            return true;
        }
        otherLight = true;
        replacePointCloud(new PathTracerPointCloud(sceneBounds, createRWLock(false)));
        delete kdTree;
        kdTree = nullptr;
        bounds = sceneBounds;
        precalculated = false;
        return false;
    };
    if (useFileMode == UseMapFileMode::Reuse) {
        if (!loadHeld()) {
            useFileMode = otherLight || cacheLeftAsItIs(fileName, "pt file") ? UseMapFileMode::Off
                                                                             : UseMapFileMode::Overwrite;
            return;
        }
        prepassNeeded = false;
        if (precalculated) {
            precalcWanted = false;
        }
    } else if (useFileMode == UseMapFileMode::ReuseAndAppend) {
        appendMode = true;
        if (!loadHeld()) {
            useFileMode = UseMapFileMode::Overwrite;
            return;
        }
        if (!appendsTo(precalculated)) {
            logMessage(LOG_WARNING, 5,
                "Path tracer cache file %s holds precalculated irradiance, which cannot be appended to: it is only "
                "reused. To append to it under ptUseFile ReuseAndAppend, write it with ptPrecalcIrradiance off",
                fileName.c_str());
            useFileMode = UseMapFileMode::Reuse;
            prepassNeeded = false;
            precalcWanted = false;
        }
    }
}

void PathTracerCache::addSample(ShaderContext& context, const float irradiance[3])
{
    const Vec3<float>& p = context.hit->position;
    const Vec3<float>& n = context.hit->normal;
    const float position[3] = {p.x, p.y, p.z};
    const float normal[3] = {n.x, n.y, n.z};
    deposit(&context, position, normal, irradiance, 1);
}

void PathTracerCache::addSample(const float position[3], const float normal[3], const float irradianceSum[3],
    uint32_t count)
{
    deposit(nullptr, position, normal, irradianceSum, count);
}

void PathTracerCache::indexPoints()
{
    // The old index lists the old cloud's points: it goes first, and the
    // new one is kept only once it is whole.
    grid.reset();
    std::unique_ptr<DepositGrid> fresh(new DepositGrid(pointSpacing));
    for (PointSample* s : pointCloud->samples) {
        fresh->insert(static_cast<PathTracerSample*>(s));
    }
    grid = std::move(fresh);
}

void PathTracerCache::replacePointCloud(PathTracerPointCloud* cloud)
{
    // Taken before anything can throw; the old cloud is let go in the same
    // step as the new one is kept.
    std::unique_ptr<PathTracerPointCloud> owned(cloud);
    grid.reset();
    delete pointCloud;
    pointCloud = owned.release();
    indexPoints();
}

double PathTracerCache::depositLockWait() const
{
    return grid ? grid->lockWait() : 0.0;
}

void PathTracerCache::deposit(ShaderContext* context, const float position[3], const float normal[3],
    const float irradiance[3], uint32_t count)
{
    PathTracerQuery query;
    query.context = context;
    query.position = position;
    query.normal = normal;
    query.normalThreshold = normalCosine;
    query.radiusSquared = double(pointSpacing) * pointSpacing;
    query.lengthScale = lengthScale(bounds);
    query.bestDistance = FLT_MAX;
    // Every point within the spacing lies in the block, and every deposit
    // that could reach one of them holds one of its stripes.
    DepositGrid::Block block;
    grid->lock(position, block);
    double r2 = query.radiusSquared;
    for (uint32_t i = 0; i < block.bucketCount; ++i) {
        for (const DepositGrid::Entry& e : grid->points(block.buckets[i])) {
            const float dx = position[0] - e.x, dy = position[1] - e.y, dz = position[2] - e.z;
            if (r2 > double(dx * dx + dy * dy + dz * dz)) {
                considerNearest(*e.sample, position, r2, query);
            }
        }
    }
    if (PathTracerSample* s = query.bestSample) {
        s->irradiance.x += irradiance[0];
        s->irradiance.y += irradiance[1];
        s->irradiance.z += irradiance[2];
        s->numSamples += int32_t(count);
        grid->unlock(block);
        return;
    }
    // The cloud's sample pool serves many threads under a mutex of its own,
    // held only while it hands out the slot; the cloud's list and octree
    // are shared by every cell and wait until the stripes are let go.
    // Running out of memory lets go of every lock held: the other threads
    // must get to their end, where the failure is reported.
    PathTracerSample* s;
    try {
        s = static_cast<PathTracerSample*>(pointCloud->getFactory().createSample());
        s->position = Vec3<float>(position[0], position[1], position[2]);
        s->normal = Vec3<float>(normal[0], normal[1], normal[2]);
        s->irradiance = Vec3<float>(irradiance[0], irradiance[1], irradiance[2]);
        s->numSamples = int32_t(count);
        // The new point's cell is in the block, whose stripes are still held.
        grid->insert(s);
    } catch (const std::bad_alloc&) {
        grid->unlock(block);
        throw;
    }
    grid->unlock(block);
    // Later deposits may already add to the point: its position and normal
    // no longer change.
    grid->acquire(mutex);
    try {
        pointCloud->addSample(s);
    } catch (const std::bad_alloc&) {
        mutex->unlock();
        throw;
    }
    mutex->unlock();
}

void PathTracerCache::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    r = defaultColor[0];
    g = defaultColor[1];
    b = defaultColor[2];
    const SamplingOptions& o = options ? *static_cast<const SamplingOptions*>(options) : samplingOptions;
    if (!kdTree || kdTree->nodes.empty()) {
        return;
    }
    const Vec3<float>& hp = context.hit->position;
    const Vec3<float>& hn = context.hit->normal;
    const float p[3] = {hp.x, hp.y, hp.z};
    const float n[3] = {hn.x, hn.y, hn.z};
    const float reach = precalculated ? 3.0f : o.filterSize;
    const float radius = reach * pointSpacing;
    if (landsNear(context, radius)) {
        tracedIrradiance(context, r, g, b);
        return;
    }
    PathTracerQuery query;
    query.context = &context;
    query.position = p;
    query.normal = n;
    query.normalThreshold = normalCosine;
    query.radiusSquared = double(radius) * radius;
    query.lengthScale = lengthScale(bounds);
    const float scale = lookUp(query, o, p, radius);
    if (scale > 0.0f) {
        r = query.irradiance[0] * PI_F / scale;
        g = query.irradiance[1] * PI_F / scale;
        b = query.irradiance[2] * PI_F / scale;
    }
}

bool PathTracerCache::landsNear(const ShaderContext& context, float radius) const
{
    const Ray* ray = context.ray;
    const ShadingIntersection* hit = context.hit;
    return servesSmallModels && ray && hit && ray->type == RAY_FINAL_GATHER && ray->giDepth >= 1 && ray->giDepth <= MOST_NEAR_DEPTH &&
        hit->t < radius && context.passData && context.passData->giManager;
}

void PathTracerCache::tracedIrradiance(ShaderContext& context, float& r, float& g, float& b)
{
    const ShadingIntersection& hit = *context.hit;
    // What the prepass deposits at a path's first vertex: the lights' light
    // under their scale for gather rays, where the cache holds it, and the
    // light of one bounce.
    Color direct = Color::BLACK;
    if (cachesDirectLight) {
        const uint8_t own = context.lightScaleRayType;
        context.lightScaleRayType = RAY_FINAL_GATHER;
        context.sumLightsExcluding(direct, hit.position, hit.normal);
        context.lightScaleRayType = own;
    }
    Ray ray(*context.ray);
    assignRayId(ray);
    ray.type = RAY_FINAL_GATHER;
    ray.giDepth = uint8_t(context.ray->giDepth + 1);
    ray.parent = context.ray;
    ray.direction = sampleCosineHemisphere(context.getRandom(), hit.normal);
    const float bias = context.passData->renderSettings ? context.passData->renderSettings->bias.value : 0.0f;
    ray.origin = offsetRayOrigin(hit.position, hit.normal, ray.direction, bias);
    Color incoming = Color::BLACK;
    Intersection found;
    found.clear();
    if (!context.intersect(ray, found, 0.0f)) {
        ShaderContext missed(context.hit, &ray, context.passData);
        missed.secondary = context.secondary;
        shadeSurfacePoint(missed, incoming);
    } else if (found.instance->renderStats.mask & RF_CAST_GI) {
        // Read as a gather reads what it lands on: nearer still, it traces
        // on again (landsNear), up to its depth.
        ExtraDataFrameGuard frame(context.passData->extraDataManager);
        ShadingIntersection record;
        IntersectionConverter converter(found, ray, record, *context.passData);
        found.primitive->accept(converter);
        ShaderContext next(&record, &ray, context.passData);
        next.secondary = context.secondary;
        context.passData->giManager->getDiffuseRadiance(next, incoming);
    }
    Color light(direct.r + incoming.r, direct.g + incoming.g, direct.b + incoming.b, 0.0f);
    const SurfaceShaderInterface* shader = hit.material ? hit.material->surfaceShader : nullptr;
    adjustGIIntensitySaturation(*settings, shader ? shader->sample : nullptr, 0, light);
    r = light.r * PI_F;
    g = light.g * PI_F;
    b = light.b * PI_F;
}

float PathTracerCache::lookUp(PathTracerQuery& query, const SamplingOptions& o, const float p[3], float radius) const
{
    if (precalculated || (o.filterType != PathTracerFilterType::Box && o.filterType != PathTracerFilterType::Triangle &&
                             o.filterType != PathTracerFilterType::Gauss)) {
        query.bestDistance = FLT_MAX;
        float m = FLT_MAX;
        PathTracerKdTree::findNearest(*kdTree, p, &m, query, 0);
        return query.bestSamples > 0 ? float(query.bestSamples) : 0.0f;
    }
    if (o.filterType == PathTracerFilterType::Box) {
        PathTracerKdTree::gatherBox(*kdTree, p, radius, query, 0);
        return query.countSum > 0 ? float(query.countSum) : 0.0f;
    }
    query.divisor = radius * radius;
    if (o.filterType == PathTracerFilterType::Triangle) {
        PathTracerKdTree::gatherTriangle(*kdTree, p, radius, query, 0);
    } else {
        query.falloff = 5.0f;
        PathTracerKdTree::gatherGauss(*kdTree, p, radius, query, 0);
    }
    return query.weightedCount > 0.0f ? query.weightedCount : 0.0f;
}

void PathTracerCache::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g, float& b)
{
    LightIntegrator::getDiffuseRadiance(context, options, r, g, b);
    if (!directLight) {
        return;
    }
    float dr = 0.0f, dg = 0.0f, db = 0.0f;
    context.giEnabled = false;
    directLight->getDiffuseRadiance(context, options, dr, dg, db);
    context.giEnabled = true;
    r += dr;
    g += dg;
    b += db;
}

LightHolding PathTracerCache::holdingOf(const LightSource&) const
{
    return {cachesDirectLight, true};
}

void PathTracerCache::printStatistics(std::ostream& out)
{
    const uint64_t points = pointCloud ? pointCloud->samples.size() : 0;
    uint32_t sum = 0;
    if (pointCloud) {
        for (const PointSample* s : pointCloud->samples) {
            sum += uint32_t(static_cast<const PathTracerSample*>(s)->numSamples);
        }
    }
    out << name << " Cache Point Spacing    : " << pointSpacing << "\n";
    out << name << " Cached Points          : " << points << "\n";
    out << name << " Average Rays per Point : " << (points ? sum / uint32_t(points) : 0u) << "\n";
}

bool PathTracerCache::createPointCloud(const BoundingBox& box, float spacing, float cosine, bool precalculate)
{
    GISettingsBase* freshSettings = new ZRCComplexTypeInstantiator<GISettingsBase>();
    delete ownSettings;
    ownSettings = freshSettings;
    settings = ownSettings;
    normalCosine = cosine;
    defaultColor[0] = defaultColor[1] = defaultColor[2] = 0.0f;
    precalcWanted = precalculate;
    servesSmallModels = false;
    samplingOptions.filterSize = settings->ptFilterSize.value;
    samplingOptions.filterType = settings->ptFilterType.getValue();
    if (spacing > 0.0f) {
        pointSpacing = spacing;
    } else {
        const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
        pointSpacing = 0.005f * std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    replacePointCloud(new PathTracerPointCloud(box, createRWLock(false)));
    bounds = box;
    return true;
}

void PathTracerCache::getPointStatistics(uint32_t& count, uint32_t& bytes) const
{
    count = pointCloud ? uint32_t(pointCloud->sampleCount()) : 0;
    bytes = count * 56;
}

PathTracerPreRenderer* PathTracerCache::sharedPreRenderer(PassThreadData* threadData,
    IntersectionExtraDataRegistry* registry, bool wholeSphere)
{
    if (!preRenderer) {
        const ZRCComplexTypeInstantiator<AASettingsBase> aa;
        const GISettingsBase& gi = threadData->giManager ? static_cast<const GISettingsBase&>(threadData->giManager->settings)
                                                         : *settings;
        preRenderer = new PathTracerPreRenderer(aa, registry, threadData->renderExtraData, gi, this, prepassNeeded,
            wholeSphere);
    }
    return preRenderer;
}

CommandInterface* PathTracerCache::createVertexPrepass(PassThreadData* threadData, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
    VertexBakeSettingsBase* vertexSettings)
{
    PathTracerPreRenderer* renderer = sharedPreRenderer(threadData, registry, false);
    return new VertexPathTraceCommand(sampleSet, generator, registry, vertexSettings, renderer, this, threadData,
        "Precalculating Path Tracer Lighting");
}

CommandInterface* PathTracerCache::createPointCloudPrepass(PassThreadData* threadData, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    PointCloudBakeSettingsBase*)
{
    PathTracerPreRenderer* renderer = sharedPreRenderer(threadData, registry, true);
    return new PointCloudPathTraceCommand(queue, bakeSettings, registry, renderer, this, threadData,
        "Precalculating Path Tracer Lighting");
}

FrameCommand* PathTracerCache::createFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    PathTracerPreRenderer* renderer = sharedPreRenderer(threadData, registry, false);
    if (!renderFrameCommandHook) {
        return nullptr;
    }
    return renderFrameCommandHook(threadData, renderer, handler, generator, "Precalculating Path Tracer Lighting",
        "Path Tracer Prepass (Frame)");
}

} // namespace zr
