// Gathers and shadow sampling through the shading context: occlusion and
// indirect gathers at 10,000 points of a procedural terrain of about 100k
// triangles (gathers/s, rays/s), and point and area light shadows over a
// grid of occluders along a 1000 x 1000 raster of points (ns per point,
// shadow-ray cache hit rate).
#include "benchshading.h"
#include "config/instantiator.h"
#include "intersect/completegrid.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/rendersettings.h"
#include "shading/gatherparameters.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadowsampler.h"
#include "shading/surfaceshaderinterface.h"

#include <benchmark/benchmark.h>

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace benchshading;

// A light whose only job is its shadow sampler.
class ShadowOnlyLight : public zr::LightSource {
public:
    // Shadow casting is switched on here because the light exists only to be asked for shadows;
    // its other overrides return constants.
    ShadowOnlyLight() : LightSource("light") { setCastShadows(true); }
    // BM_Shadows allocates the sampler with new and hands it this light's address, so the light
    // owns it and frees it when the benchmark function returns.
    ~ShadowOnlyLight() override { delete shadowSampler; }
    void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, zr::ShaderContext&, bool) override
    {
        out = Color::WHITE;
    }
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0.0f, 0.0f, 1.0f);
    }
    Color& getColor(Color& out) override { return out = Color::WHITE; }
};

// A bumpy terrain of 224 x 224 quads (100,352 triangles) and 10,000 points
// on it.
struct Terrain : World {
    Terrain()
    {
        addGrid("terrain", 224, [](int i, int j) {
            // Maps 0..224 onto -20..20 in both axes: i = 112 gives x = 0. The height stays within
            // 2.5 of zero, well under the rays' start at z = 50.
            const float x = -20.0f + 40.0f * float(i) / 224.0f, y = -20.0f + 40.0f * float(j) / 224.0f;
            return Vec3<float>(x, y, 2.0f * std::sin(0.7f * x) * std::cos(0.5f * y) + 0.5f * std::sin(2.3f * x + y));
        });
        build();
        zr::PassThreadData data(ads.get(), &pass, &renderSettings, nullptr, &gi, nullptr, nullptr, nullptr, nullptr,
            true);
        // The fixed seed repeats the same sequence of points from run to run, so timings stay
        // comparable.
        std::mt19937 random(3);
        // Keeps the points 2 units inside the grid's edge at 20, so the downward rays land on the
        // terrain and not past its border.
        std::uniform_real_distribution<float> uni(-18.0f, 18.0f);
        // Counts hits, not tries: a ray that misses is drawn again, and the loop ends only with
        // 10,000 points.
        while (points.size() < 10000) {
            zr::Ray ray;
            ray.origin = Vec3<float>(uni(random), uni(random), 50.0f);
            ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
            ray.differential = zr::RayDifferential{};
            zr::Intersection hit;
            hit.clear();
            if (!ads->intersectUnbounded(ray, hit, data.rayCounter)) {
                continue;
            }
            Point p;
            p.ray = ray;
            // The trace itself ran with an empty differential. The footprint of 0.01 must be set
            // before the converter is built, since the converter is given p.ray to fill p.record.
            p.ray.differential.dPdx = Vec3<float>(0.01f, 0.0f, 0.0f);
            p.ray.differential.dPdy = Vec3<float>(0.0f, 0.01f, 0.0f);
            zr::IntersectionConverter converter(hit, p.ray, p.record, data);
            hit.primitive->accept(converter);
            points.push_back(p);
        }
        data.rayCounter.reset();
    }

    struct Point {
        zr::Ray ray;
        zr::ShadingIntersection record;
    };
    std::vector<Point> points;
};

// The static is built on the first call and shared by all benchmark threads; others arriving
// meanwhile wait for it. BM_Gather calls this before its loop, so the building isn't timed.
Terrain& terrain()
{
    static Terrain t;
    return t;
}

uint64_t totalRays(const zr::RayCounter& counter)
{
    uint64_t n = 0;
    for (int t = 0; t < zr::RayCounter::RAY_TYPES; ++t) {
        n += counter.getRayCount(t);
    }
    return n;
}

// One gather per iteration at the next point; args: sample type, cells.
void BM_Gather(benchmark::State& state)
{
    // The denormal mode belongs to a thread, and each benchmark thread runs this function, so each
    // sets it for itself.
    flushDenormals();
    Terrain& t = terrain();
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    zr::PassThreadData data(t.ads.get(), &t.pass, &t.renderSettings, nullptr, &t.gi, nullptr, &extra, nullptr,
        nullptr, false);
    zr::GatherParameters params;
    params.sampleType = uint32_t(state.range(0));
    params.space = zr::GatherSpace::SourceOrthonormal;
    params.minSamples = uint32_t(state.range(1));
    // The upper bound follows the lower: 64 cells allow up to 128 samples.
    params.maxSamples = 2 * params.minSamples;
    params.maxRayLength = 10.0f;
    params.aoMaxDistance = 10.0f;
    params.selfOcclusion = zr::SelfOcclusionMode::Enabled;
    // Spreads the threads over the shared points: thread 3 starts at point 2991. The index wraps
    // at 10,000 in the loop.
    size_t next = size_t(state.thread_index()) * 997;
    uint64_t samples = 0;
    for (auto _ : state) {
        Terrain::Point& p = t.points[next++ % t.points.size()];
        // The context gets a copy, so each gather starts from the record as converted and the
        // points shared between threads keep theirs.
        zr::ShadingIntersection record = p.record;
        zr::ShaderContext context(&record, &p.ray, &data);
        zr::SampleSet set;
        set.create(0, 3.14159265f, params.minSamples, params.maxSamples, data.random, *data.sampleSets);
        context.gather(set, params);
        // Read before release() gives up the set's samples.
        samples += set.raysTraced();
        set.release();
    }
    const double rays = double(totalRays(data.rayCounter));
    // kAvgThreads divides the sum over threads by their number, so this is the rate of one thread,
    // not of the whole machine: 8 threads doing 1,000 gathers each in a second report 1,000.
    state.counters["gathers/s"] = benchmark::Counter(double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    state.counters["rays/gather"] = benchmark::Counter(rays / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    state.counters["samples/gather"] = benchmark::Counter(double(samples) / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    // Cleared only now, since the figures above are read from it.
    data.rayCounter.reset();
}

// One shaded point per iteration along a 1000 x 1000 raster; args: light
// kind (0 point, 1 area over the floor, 2 area standing on the floor, its
// lower part behind the floor's horizon), samples.
void BM_Shadows(benchmark::State& state)
{
    flushDenormals();
    Occluders& w = occluders();
    ShadowOnlyLight light;
    if (state.range(0) == 0) {
        light.shadowSampler =
            new zr::RTPointShadowSampler(&light, Vec3<float>(0.0f, 0.0f, 8.0f), 0.5f, uint32_t(state.range(1)), 0, 10);
    } else {
        zr::Mtx4<float> square = zr::Mtx4<float>::identity();
        if (state.range(0) == 1) {
            // Elements 12 to 14 are the translation, which puts the square's centre at (2, 0, 8).
            square.m[12] = 2.0f;
            square.m[14] = 8.0f;
        } else {
            // 6 x 4 in the plane y = 0, z from -1 to 3.
            square.m[0] = 3.0f;
            // Elements 4 to 6 are where the square's y axis goes. Clearing 5 and setting 6 turns
            // that axis into z with scale 2; the square spans -1 to 1, so with the shift of 1
            // below z runs from 1 - 2 = -1 to 1 + 2 = 3.
            square.m[5] = 0.0f;
            square.m[6] = 2.0f;
            square.m[14] = 1.0f;
        }
        light.shadowSampler = new zr::RTAreaShadowSampler(&light, square, uint32_t(state.range(1)), 0, 10);
    }
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    zr::PassThreadData data(w.ads.get(), &w.pass, &w.renderSettings, nullptr, &w.gi, nullptr, &extra, nullptr,
        nullptr, false);
    // The records below claim to lie on this instance, so the floor must stay the first one in the
    // occluder scene.
    const zr::Instance* floor = w.scene.getInstance(0);
    zr::Ray ray;
    ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
    ray.differential = zr::RayDifferential{};
    // A quarter of the raster per thread index; with the single thread registered below it starts
    // at 0.
    uint64_t point = uint64_t(state.thread_index()) * 250000;
    double sum = 0.0;
    for (auto _ : state) {
        const uint64_t k = point++ % 1000000;
        zr::ShadingIntersection record;
        record.instance = floor;
        record.renderFlags = floor->renderStats.mask;
        // k = 250500 gives column 500 and row 250, so (0, -5, 0). Successive points are 0.02 apart
        // along x except at a row's end, and the shadow-ray cache's hit rate depends on that
        // order.
        record.position = Vec3<float>(-10.0f + 0.02f * float(k % 1000), -10.0f + 0.02f * float(k / 1000), 0.0f);
        record.normal = record.geometricNormal = Vec3<float>(0.0f, 0.0f, 1.0f);
        record.flags = zr::ShadingIntersection::FLAG_SURFACE;
        zr::ShaderContext context(&record, &ray, &data);
        Color c;
        light.shadowSampler->sample(c, context, 1.0f);
        // Only red is summed; an average of 0.75 is reported as 75 lit%.
        sum += c.r;
    }
    const zr::ShadowRayCache& cache = *data.shadowRayCache;
    // Without lookups the rate is reported as 0 instead of dividing by zero.
    state.counters["cacheHit%"] = benchmark::Counter(
        cache.getLookups() ? 100.0 * double(cache.getHits()) / double(cache.getLookups()) : 0.0,
        benchmark::Counter::kAvgThreads);
    state.counters["lit%"] = benchmark::Counter(100.0 * double(sum) / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    state.counters["shadowRays/point"] = benchmark::Counter(
        double(data.rayCounter.getRayCount(zr::RAY_SHADOW)) / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    data.rayCounter.reset();
}

// Must stay above the registrations: they are initialized in order of definition within this file
// and read it at start-up.
const int ALL_THREADS = int(zr::detectCoreCount());

} // namespace

// Six argument pairs, each on one thread and on all. Real time makes the rates count wall time
// rather than CPU time.
BENCHMARK(BM_Gather)
    ->ArgsProduct({{0, 1}, {64, 256, 1024}})
    ->ArgNames({"type", "cells"})
    ->Threads(1)
    ->Threads(ALL_THREADS)
    ->UseRealTime();
// The argument named area is the light kind, 0 to 2, not a size.
BENCHMARK(BM_Shadows)->ArgsProduct({{0, 1, 2}, {16, 64}})->ArgNames({"area", "samples"})->Threads(1)->UseRealTime();
