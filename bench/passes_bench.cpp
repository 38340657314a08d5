// The render passes' evaluate at 100,000 points of a floor under 1, 16 and
// 256 shadow-casting point lights over a grid of occluding tiles, on one
// thread and on every thread (ns per sample): the illumination pass, the
// combined pass, the RNM pass with direct light alone and with a 64-sample
// gather, and the illumination pass's SH output (700-sample gather under a
// constant GI fake).
#include "benchshading.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "intersect/completegrid.h"
#include "passes/combinedilluminationpass.h"
#include "passes/illuminationpass.h"
#include "passes/passthreaddata.h"
#include "passes/rnmpass.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "schema/rnmsettings.h"
#include "shading/analyticlights.h"
#include "shading/attenuation.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/intersectionconverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace benchshading;

// Exactly 316 x 316 = 99,856 rays, 20 / 316 or about 0.063 apart.
constexpr int RASTER = 316; // about 100,000 points

// The occluder floor lit by `lightCount` shadow-casting point lights on a
// ring at height 4, and the hit records of a raster of points on the floor.
struct LitFloor : Occluders {
    explicit LitFloor(int lightCount)
    {
        zr::LightScales scales;
        scales.fill(1.0f);
        for (int l = 0; l < lightCount; ++l) {
            // A single light sits at (6, 0, 4). With 16 lights the step is 22.5 degrees, so light
            // 4 is at (0, 6, 4) up to rounding.
            const float angle = 6.2831855f * float(l) / float(lightCount);
            const Vec3<float> at(6.0f * std::cos(angle), 6.0f * std::sin(angle), 4.0f);
            zr::Mtx4<float> m = zr::Mtx4<float>::identity();
            m.m[12] = at.x;
            m.m[13] = at.y;
            m.m[14] = at.z;
            // The names have to differ within a floor, because the combined pass's settings pick
            // out fully baked lights by name.
            scene.addLight(new zr::SimplePointLight(m, at, 3.4028235e38f, Color(1.0f, 1.0f, 1.0f, 1.0f), true,
                               new zr::StandardAttenuation(2.0f), 0, 0, 0.0f, 1, 0, 0.0f, {}, {}, scales,
                               "light" + std::to_string(l)),
                {}, zr::LIGHT_LINK_NONE);
        }
        zr::PassThreadData data(ads.get(), &pass, &renderSettings, scene.getLightSet(), &gi, nullptr, nullptr,
            nullptr, nullptr, true);
        for (int i = 0; i < RASTER; ++i) {
            for (int j = 0; j < RASTER; ++j) {
                Point p;
                p.ray.origin = Vec3<float>(-10.0f + 20.0f * (float(i) + 0.5f) / RASTER,
                    -10.0f + 20.0f * (float(j) + 0.5f) / RASTER, 0.5f);
                p.ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
                p.ray.differential = zr::RayDifferential{};
                p.ray.seedWord = 0;
                zr::Intersection hit;
                hit.clear();
                // Rays that miss leave no point behind. The benchmark loop wraps its index at
                // points.size(), which must therefore not be zero.
                if (!ads->intersectUnbounded(p.ray, hit, data.rayCounter)) {
                    continue;
                }
                // The record is filled here, once per point, so the timed loop measures the pass's
                // evaluate without the primary ray or the conversion of its hit.
                zr::IntersectionConverter converter(hit, p.ray, p.record, data);
                hit.primitive->accept(converter);
                points.push_back(p);
            }
        }
        data.rayCounter.reset();
    }

    struct Point {
        zr::Ray ray;
        zr::ShadingIntersection record;
    };
    std::vector<Point> points;
};

// One floor per light count, built under the lock by the first thread that asks. Entries stay in
// the map until the program ends, so the returned reference can be used without the lock.
LitFloor& litFloor(int lightCount)
{
    static std::mutex lock;
    static std::map<int, std::unique_ptr<LitFloor>> floors;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<LitFloor>& floor = floors[lightCount];
    if (!floor) {
        floor.reset(new LitFloor(lightCount));
    }
    return *floor;
}

enum PassKind { ILLUMINATION, COMBINED, RNM_DIRECT, RNM_GATHER, ILLUMINATION_SH };

// The passes, built once per floor and kind and shared by the threads.
struct Passes {
    Passes(LitFloor& floor, PassKind kind)
    {
        // Set before the switch because the passes are constructed from `gi`. It is true for the
        // SH kind alone; RNM_GATHER leaves it false and asks for indirect light through its own
        // components setting.
        gi.enableGI.value = kind == ILLUMINATION_SH;
        switch (kind) {
        case ILLUMINATION:
            pass.reset(new zr::IlluminationPass("tpIllumination", registry, gi, false, 0));
            break;
        case ILLUMINATION_SH:
            // The last argument, 2 here and 0 above, is all that separates the SH variant's
            // constructor call from the plain one.
            pass.reset(new zr::IlluminationPass("tpIllumination", registry, gi, false, 2));
            break;
        case COMBINED: {
            // Half the lights are fully baked.
            zr::ZRCComplexTypeInstantiator<zr::FullAndIndirectIlluminationSettingsBase> settings;
            const auto& lights = floor.scene.getLightSet()->lights;
            // Takes lights 0, 2, 4 and so on: 8 of 16 and 128 of 256. With a single light that one
            // is taken, so the one-light run has no light outside the list.
            for (size_t l = 0; l < lights.size(); l += 2) {
                const zr::ZRCType<std::string> name("element", lights[l]->getName());
                settings.fullyBakedLights.add(&name);
            }
            pass.reset(new zr::CombinedIlluminationPass(settings, gi, registry, 0));
            break;
        }
        case RNM_DIRECT:
        case RNM_GATHER: {
            zr::ZRCComplexTypeInstantiator<zr::RNMSettingsBase> settings;
            settings.includeNormalComponent.value = true;
            settings.samples.value = 64;
            // The two RNM kinds differ in this setting alone; the sample count is set to 64 for
            // both.
            settings.components.setValue(
                kind == RNM_DIRECT ? zr::RNMComponents::DirectLight : zr::RNMComponents::DirectAndIndirectLight);
            pass.reset(new zr::RnmPass(settings, gi, registry));
            break;
        }
        }
        // Runs once per pass, after the floor's lights are in the scene and before a thread can
        // get the pass from passesFor and evaluate it.
        pass->prepare(floor.scene);
    }

    zr::ZRCComplexTypeInstantiator<zr::GISettingsBase> gi;
    zr::IntersectionExtraDataRegistry registry;
    std::unique_ptr<zr::RenderPass> pass;
};

// The key holds the light count and the kind but not the floor, so a count must stand for one
// floor. litFloor guarantees that by returning the same object for the same count. A second floor
// with an equal count would get passes prepared for the first.
Passes& passesFor(LitFloor& floor, int lightCount, PassKind kind)
{
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::unique_ptr<Passes>> made;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<Passes>& passes = made[{lightCount, int(kind)}];
    if (!passes) {
        passes.reset(new Passes(floor, kind));
    }
    return *passes;
}

// One evaluated sample per iteration along the raster; arg: light count.
void evaluatePasses(benchmark::State& state, PassKind kind)
{
    flushDenormals();
    const int lightCount = int(state.range(0));
    // The floor comes first because the passes are prepared from its scene. It also sets the order
    // at exit: the map of floors is created before the map of passes and so is destroyed after it.
    LitFloor& floor = litFloor(lightCount);
    Passes& passes = passesFor(floor, lightCount, kind);
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    // The floor and the passes are shared, but the thread data, the random sequence, the layout
    // and the stack belong to one thread, so the loop needs no lock of its own.
    zr::PassThreadData data(floor.ads.get(), passes.pass.get(), &floor.renderSettings, floor.scene.getLightSet(),
        &floor.gi, nullptr, &extra, nullptr, nullptr, false);
    data.random.seed(int32_t(1 + state.thread_index()));
    zr::IntersectionExtraDataLayout layout(0, 0, passes.pass->extraDataNames, passes.registry);
    zr::IntersectionExtraDataStack stack;
    // Keeps the threads from walking the same points in step. With no misses, thread 1 starts at
    // 7919 = 25 x 316 + 19, which is row 25, column 19.
    size_t next = size_t(state.thread_index()) * 7919;
    double sum = 0.0;
    for (auto _ : state) {
        LitFloor::Point& p = floor.points[next++ % floor.points.size()];
        // Push and pop bracket one sample. The extra data comes from the pushed frame, so the
        // record that points to it mustn't be used after the pop.
        stack.push();
        zr::ShadingIntersection record = p.record;
        record.extraData = stack.allocate(&layout);
        zr::Ray ray = p.ray;
        zr::ShaderContext context(&record, &ray, &data);
        Color out(0.0f, 0.0f, 0.0f, 0.0f);
        passes.pass->evaluate(context, &floor.shader, out);
        // Adding up the red channel and handing the sum to DoNotOptimize keeps the compiler from
        // dropping evaluations whose result is otherwise unused.
        sum += out.r;
        stack.pop();
    }
    benchmark::DoNotOptimize(sum);
    uint64_t rays = 0;
    for (int t = 0; t < zr::RayCounter::RAY_TYPES; ++t) {
        rays += data.rayCounter.getRayCount(t);
    }
    // The rate is in billions of samples per second, and its inverse is nanoseconds per sample.
    // With 2,000,000 iterations in one second it is 0.002, which inverts to 500 ns. Averaging over
    // the threads gives the time one thread spends on a sample, so perfect scaling shows as an
    // unchanged number, not a smaller one.
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert | benchmark::Counter::kAvgThreads);
    // A thread works out its own ratio, and the threads' ratios are averaged. Summed instead, 8
    // threads would show 8 times the rays. The counter has to be read before the reset below.
    state.counters["rays/sample"] = benchmark::Counter(double(rays) / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    data.rayCounter.reset();
}

void BM_IlluminationStandard(benchmark::State& state)
{
    evaluatePasses(state, ILLUMINATION);
}
void BM_CombinedStandard(benchmark::State& state)
{
    evaluatePasses(state, COMBINED);
}
void BM_RnmDirect(benchmark::State& state)
{
    evaluatePasses(state, RNM_DIRECT);
}
void BM_RnmGather64(benchmark::State& state)
{
    evaluatePasses(state, RNM_GATHER);
}
void BM_IlluminationSH(benchmark::State& state)
{
    evaluatePasses(state, ILLUMINATION_SH);
}

// Must stay above the BENCHMARK lines: namespace-scope objects in one source file are initialised
// in order, and the registrations read this value.
const int ALL_THREADS = int(zr::detectCoreCount());

} // namespace

// Three light counts times two thread counts make six runs. Real time is used so that the runs on
// one and on all threads are measured by the same clock.
BENCHMARK(BM_IlluminationStandard)->Arg(1)->Arg(16)->Arg(256)->ArgName("lights")->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_CombinedStandard)->Arg(1)->Arg(16)->Arg(256)->ArgName("lights")->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_RnmDirect)->Arg(1)->Arg(16)->Arg(256)->ArgName("lights")->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_RnmGather64)->Arg(1)->Arg(16)->Arg(256)->ArgName("lights")->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_IlluminationSH)->Arg(1)->Arg(16)->Arg(256)->ArgName("lights")->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
