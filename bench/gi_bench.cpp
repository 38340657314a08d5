// The GI manager's cache lookups and query dispatch: the old irradiance
// cache's two lookups and the radiance cache's blend on 200k samples over
// curved surfaces, the manager's per-shape override lookup, and adaptive
// occlusion answered from a filled cache.
#include "config/instantiator.h"
#include "gi/cacheclouds.h"
#include "gi/creationhooks.h"
#include "gi/gimanagerimpl.h"
#include "gi/occlusionli.h"
#include "gi/radiancecacheold.h"
#include "gi/shapegioverrides.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/renderstats.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "schema/gisettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using zr::Vec3;

// About 200,000 points spread over roughly 302 units of area (201 for the sphere, 100.5 for the
// cylinder's side) give the density that the sample counts quoted below rest on. Changing this
// number or either surface changes how many samples each lookup meets.
constexpr uint32_t SAMPLES = 200000;
// Must stay a power of two, because the benchmark loops wrap their index with `& (QUERIES - 1)`
// instead of a division.
constexpr uint32_t QUERIES = 1u << 20;

// A sphere of radius 4 about the origin and the side of a cylinder of
// radius 2 and height 8 along x through it: about 660 samples per unit area.
void surfacePoint(zr::RandomGenerator& random, Vec3<float>& p, Vec3<float>& n)
{
    const float u = random.nextFloat();
    const float v = random.nextFloat();
    // Picks the surface in proportion to its area, 201 / 302 being about 0.67, so that both carry
    // the same density of points. The third random number is drawn after `u` and `v` on either
    // branch, so each point uses up exactly three.
    if (random.nextFloat() < 0.67f) {
        const float z = 2.0f * u - 1.0f;
        // A height uniform in -1..1 with a uniform angle spreads points evenly over a sphere's
        // area. The clamp keeps rounding from handing a negative number to the square root at the
        // poles.
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = 6.2831853f * v;
        n = Vec3<float>(r * std::cos(phi), r * std::sin(phi), z);
        p = zr::vecops::mul(n, 4.0f);
    } else {
        const float phi = 6.2831853f * v;
        n = Vec3<float>(0.0f, std::cos(phi), std::sin(phi));
        // Maps `u` from 0..1 to x from -4 to 4, so `u` = 0.25 gives x = -2. The end caps get no
        // points.
        p = Vec3<float>(8.0f * u - 4.0f, 2.0f * n.y, 2.0f * n.z);
    }
}

struct Query {
    Vec3<float> position, normal;
};

// Draws the points before timing starts, so that the loops pay for a lookup and not for random
// numbers and trigonometry. The callers' seeds differ from those used to fill the caches.
std::vector<Query> makeQueries(uint32_t seed)
{
    zr::RandomGenerator random(seed);
    std::vector<Query> queries(QUERIES);
    for (Query& q : queries) {
        surfacePoint(random, q.position, q.normal);
    }
    return queries;
}

// Must enclose every generated point: no coordinate exceeds 4 in magnitude, which leaves a margin
// of 1 on each side.
const zr::BoundingBox BOUNDS(Vec3<float>(-5.0f, -5.0f, -5.0f), Vec3<float>(5.0f, 5.0f, 5.0f));

void addIrradiance(zr::IrradianceCacheOld& cache, zr::RandomGenerator& random, float radius)
{
    Vec3<float> p, n;
    surfacePoint(random, p, n);
    // The cast is unchecked and relies on this cache's factory making irradiance samples. The
    // pointer is handed on through `addSample` and not deleted here.
    auto* s = static_cast<zr::IrradianceSample*>(cache.getFactory().createSample());
    s->position = p;
    s->normal = s->facenormal = n;
    // One random value between 1 and 2 goes to all three channels, so the samples vary in
    // brightness but stay grey.
    const float e = 1.0f + random.nextFloat();
    s->irradiance = Vec3<float>(e, e, e);
    s->rgrad = Vec3<float>(0.01f, 0.0f, 0.0f);
    s->tgrad = Vec3<float>(0.0f, 0.01f, 0.0f);
    s->radius = radius;
    s->occlusion = 0.25f;
    cache.addSample(s);
}

void addRadiance(zr::RadianceCache& cache, zr::RandomGenerator& random)
{
    Vec3<float> p, n, t, b;
    surfacePoint(random, p, n);
    // Derives the two tangents from the normal, so it has to follow `surfacePoint`; they then
    // serve as the sample's gradient directions.
    zr::radianceQueryFrame(n, t, b);
    auto* s = static_cast<zr::RadianceSample*>(cache.getFactory().createSample());
    s->position = p;
    s->normal = s->facenormal = n;
    s->ugrad = t;
    s->vgrad = b;
    s->radius = 0.1f;
    for (int j = 0; j < 9; ++j) {
        // The random number is drawn for `j` = 0 only and shared by the three channels; the other
        // eight coefficients are a constant 0.1.
        s->rvalues[j] = s->gvalues[j] = s->bvalues[j] = j == 0 ? 1.0f + random.nextFloat() : 0.1f;
        s->ugradvalues[j] = 0.01f;
    }
    cache.addSample(s);
}

// One thread's shading point at the queries, on an instance that receives
// occlusion, with a ray footprint of 0.02 x 0.02.
struct QueryPoint {
    explicit QueryPoint(zr::GIManager* manager)
        : shape("surface", nullptr),
          instance("surface", zr::Mtx4<float>::identity(), &shape, nullptr, zr::RenderStats(0xFFFFFFFFu)),
          pass(nullptr, nullptr, nullptr, nullptr, manager, nullptr, nullptr, nullptr, nullptr, true),
          context(&hit, &ray, &pass)
    {
        hit.instance = &instance;
        ray.type = zr::RAY_PRIMARY;
        ray.differential.dPdx = Vec3<float>(0.02f, 0.0f, 0.0f);
        ray.differential.dPdy = Vec3<float>(0.0f, 0.02f, 0.0f);
    }
    // Moves the point without rebuilding the context, which refers to `hit` by address. Instance,
    // ray type and footprint stay as the constructor set them.
    void at(const Query& q)
    {
        hit.position = q.position;
        hit.normal = hit.geometricNormal = q.normal;
    }

    // Members are initialised in this order: the instance takes the shape's address, and the
    // context those of `hit`, `ray` and `pass`. Keep that order, and don't copy the struct, since
    // a copy's pointers would still lead to the source's members.
    zr::Shape shape;
    zr::Instance instance;
    zr::ShadingIntersection hit;
    zr::Ray ray;
    zr::PassThreadData pass;
    zr::ShaderContext context;
};

// arg 0: 0 findValidSample, 1 interpolate; arg 1: every hundredth operation
// of each thread adds a sample instead. Samples of radius 0.1 at a
// footprint of 0.02: about 80 within interpolation reach.
void BM_OldCacheLookup(benchmark::State& state)
{
    // Built by the first thread to arrive while the others wait, then shared by all threads and by
    // every later argument set. It is never rebuilt, and filling it happens before the timed loop.
    static zr::IrradianceCacheOld& cache = *[] {
        auto* c = new zr::IrradianceCacheOld(BOUNDS, false);
        zr::RandomGenerator random(3);
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            addIrradiance(*c, random, 0.1f);
        }
        return c;
    }();
    static const std::vector<Query> queries = makeQueries(17);
    const bool interpolating = state.range(0) != 0;
    const bool inserting = state.range(1) != 0;
    QueryPoint point(nullptr);
    zr::RandomGenerator random(101 + int32_t(state.thread_index()));
    // Spreads the threads over the query list so that they don't walk the same points in step:
    // thread 3 starts at query 23,757.
    size_t next = size_t(state.thread_index()) * 7919u;
    uint64_t queried = 0, found = 0, operations = 0;
    zr::IrradianceSample result;
    for (auto _ : state) {
        // An insertion takes up a timed iteration but is not counted as a query, so 1,000
        // iterations of a thread make 990 queries and 10 insertions.
        if (inserting && ++operations % 100 == 0) {
            addIrradiance(cache, random, 0.1f);
            continue;
        }
        point.at(queries[next++ & (QUERIES - 1)]);
        const bool ok = interpolating
            ? cache.interpolate(point.context, 1.0f, 1.0f, 0.2212317f, 0.0004f, &result)
            : cache.findValidSample(point.context, 1.0f, 1.0f, 0.2212317f, 0.0004f, &result);
        benchmark::DoNotOptimize(result);
        found += ok;
        ++queried;
    }
    state.counters["queries/s"] = benchmark::Counter(double(queried), benchmark::Counter::kIsRate);
    // Counters are summed over threads, so the share is averaged: eight threads at 0.9 each report
    // 0.9, not 7.2. The test avoids dividing by zero when nothing was queried.
    state.counters["answered"] =
        benchmark::Counter(queried ? double(found) / double(queried) : 0.0, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_OldCacheLookup)
    ->ArgNames({"interpolate", "insert"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// arg: k; radius 0.25 holds about 130 samples, so the heap bounds the walk.
void BM_RadianceInterpolate(benchmark::State& state)
{
    // Filled once and only read afterwards, so the eight-thread run measures concurrent lookups
    // without insertions.
    static zr::RadianceCache& cache = *[] {
        auto* c = new zr::RadianceCache(BOUNDS);
        zr::RandomGenerator random(5);
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            addRadiance(*c, random);
        }
        return c;
    }();
    static const std::vector<Query> queries = makeQueries(23);
    const int32_t k = int32_t(state.range(0));
    QueryPoint point(nullptr);
    size_t next = size_t(state.thread_index()) * 7919u;
    uint64_t queried = 0, found = 0;
    zr::RadianceSample result;
    for (auto _ : state) {
        point.at(queries[next++ & (QUERIES - 1)]);
        found += cache.interpolate(point.context, 0.25f, k, 0.2212317f, 0.1f, 0.5f, &result);
        benchmark::DoNotOptimize(result);
        ++queried;
    }
    state.counters["lookups/s"] = benchmark::Counter(double(queried), benchmark::Counter::kIsRate);
    state.counters["answered"] =
        benchmark::Counter(queried ? double(found) / double(queried) : 0.0, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RadianceInterpolate)->ArgName("k")->Arg(15)->Arg(50)->Threads(1)->Threads(8)->UseRealTime();

// Answers a constant: what remains of a query is the manager's routing.
class ConstantIntegrator : public zr::LightIntegrator {
public:
    ConstantIntegrator() : LightIntegrator("PathTracer") {}
    bool prepare(zr::Scene*, zr::GIManagerImpl*) override { return true; }
    void getIrradiance(zr::ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.5f;
    }
};

// arg: shapes with their own options (of 1,000 shapes); the query lands on
// the last shape.
void BM_Dispatch(benchmark::State& state)
{
    zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    const int64_t overridden = state.range(0);
    zr::Scene scene;
    for (int i = 0; i < 1000; ++i) {
        auto* shape = new zr::Shape("shape" + std::to_string(i), nullptr);
        // Shapes get their record in index order, and the query lands on index 999. Any argument
        // below 1,000 therefore leaves the queried shape without a record of its own.
        if (i < overridden) {
            auto* record = new zr::ZRCComplexTypeInstantiator<zr::ShapeGIOverridesBase>();
            record->pathTracerOverride.value = true;
            record->ptFilterSize.value = 2.0f;
            shape->setMetaData("ShapeGIOverrides", record);
        }
        scene.addShape(shape);
    }
    // The hook is global: it has to be in place before the manager is constructed, and it is
    // cleared right after so that no later manager picks up the constant integrator.
    zr::pathTracerCacheHook = [](zr::GIManagerImpl&) -> zr::LightIntegrator* { return new ConstantIntegrator(); };
    zr::ZRCComplexTypeInstantiator<zr::GISettingsBase> gi;
    gi.enableGI.value = true;
    gi.primaryIntegrator.setValue(zr::LightIntegratorType::PathTracer);
    gi.secondaryIntegrator.setValue(zr::LightIntegratorType::PathTracer);
    zr::GatherEventHandler handler;
    // Declared after the scene and the handler whose addresses it takes, so it is destroyed before
    // them.
    zr::GIManagerImpl manager(&scene, gi, &handler, false);
    zr::pathTracerCacheHook = nullptr;
    QueryPoint point(&manager);
    // Replaces the point's own shape, which is not in the scene, with a registered one, so that
    // the per-shape lookup has something to match.
    point.instance.shape = scene.getShape(999);
    zr::Color out;
    for (auto _ : state) {
        manager.getIrradiance(point.context, out);
        benchmark::DoNotOptimize(out);
    }
    // Reports how many overrides the manager really holds, to check against the argument.
    state.counters["overrides"] = double(manager.primaryOverrides.size());
}
BENCHMARK(BM_Dispatch)->ArgName("overridden")->Arg(0)->Arg(1000);

// Adaptive occlusion where the cache covers every query: interpolation
// only, never a gather.
void BM_AdaptiveOcclusion(benchmark::State& state)
{
    static zr::AdaptiveOcclusionLi* occlusion = [] {
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_PROGRESS, false);
        auto* li = new zr::AdaptiveOcclusionLi(16, 64, 180.0f, 2.0f, 1.0f, 1.0f, false, false, 0, 1.0f, 1.0f, 0, "");
        // The bounds are given before the first sample goes in, as the other two caches receive
        // them in their constructors.
        li->prepareSceneBounds(BOUNDS);
        zr::RandomGenerator random(7);
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            addIrradiance(*li->cache, random, 0.1f);
        }
        return li;
    }();
    static const std::vector<Query> queries = makeQueries(29);
    QueryPoint point(nullptr);
    size_t next = size_t(state.thread_index()) * 7919u;
    uint64_t queried = 0;
    float visibility = 0.0f;
    Vec3<float> bent;
    for (auto _ : state) {
        point.at(queries[next++ & (QUERIES - 1)]);
        // Both outputs are overwritten by reference on each pass; keeping `visibility` observable
        // stops the compiler from dropping the work.
        occlusion->computeOcclusion(point.context, visibility, bent);
        benchmark::DoNotOptimize(visibility);
        ++queried;
    }
    state.counters["queries/s"] = benchmark::Counter(double(queried), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdaptiveOcclusion)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
