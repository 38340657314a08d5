// Speed of the path tracer cache: the KD tree build over 10^6 points on the
// walls of a box, lookups with the Box filter of size 3 against the nearest
// search of a precalculated cache on 1 and all threads, deposits from 1 to 8
// threads with the share of their time spent waiting for the cache's lock,
// the precalculation of 10^6 points on 1 to 8 threads, and saving and
// loading 10^6 points.
#include "quietio.h"

#include "config/instantiator.h"
#include "passes/passthreaddata.h"
#include "platform/log.h"
#include "ptcache/pathtracercache.h"
#include "ptcache/pathtracerkdtree.h"
#include "ptcache/pathtracersample.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "intersect/ray.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zr;

namespace {

constexpr int POINTS = 1000000;
constexpr float SIDE = 10.0f;

struct WallPoint {
    Vec3<float> position;
    Vec3<float> normal;
};

// Points on the six inner walls of a box of side 10, seeded.
std::vector<WallPoint> wallPoints(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, SIDE);
    std::vector<WallPoint> points(static_cast<size_t>(count));
    for (WallPoint& p : points) {
        const int wall = int(rng() % 6);
        const int axis = wall / 2;
        const bool high = wall % 2 != 0;
        float c[3] = {u(rng), u(rng), u(rng)};
        c[axis] = high ? SIDE : 0.0f;
        float n[3] = {0.0f, 0.0f, 0.0f};
        n[axis] = high ? -1.0f : 1.0f;
        p.position = Vec3<float>(c[0], c[1], c[2]);
        p.normal = Vec3<float>(n[0], n[1], n[2]);
    }
    return points;
}

BoundingBox benchBox()
{
    return BoundingBox(Vec3<float>(-0.01f, -0.01f, -0.01f), Vec3<float>(SIDE + 0.01f, SIDE + 0.01f, SIDE + 0.01f));
}

// A cache holding the points once each (spacing small enough that none
// merge), its tree built.
std::unique_ptr<PathTracerCache> filledCache(int count)
{
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO, false);
    std::unique_ptr<PathTracerCache> cache(new PathTracerCache());
    cache->createPointCloud(benchBox(), 0.001f, 0.9f, true);
    PathTracerPointCloud& cloud = *cache->pointCloud;
    for (const WallPoint& w : wallPoints(count, 1)) {
        auto* s = static_cast<PathTracerSample*>(cloud.getFactory().createSample());
        s->position = w.position;
        s->normal = w.normal;
        s->irradiance = Vec3<float>(w.position.x, 1.0f, 2.0f);
        s->numSamples = 1;
        cloud.addSample(s);
    }
    // Lookups use a radius of 3 x 0.01 around the query.
    cache->pointSpacing = 0.01f;
    cache->buildKdTree();
    return cache;
}

void BM_KdBuild(benchmark::State& state)
{
    std::unique_ptr<PathTracerCache> cache = filledCache(POINTS);
    for (auto _ : state) {
        PathTracerKdTree tree(cache->pointCloud->samples);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_KdBuild)->Unit(benchmark::kMillisecond);

// Arg 0: Box filter of size 3; arg 1: the nearest search of a
// precalculated cache (3 x the spacing).
void BM_Lookup(benchmark::State& state)
{
    static std::unique_ptr<PathTracerCache> cache;
    static std::vector<WallPoint> queries;
    if (state.thread_index() == 0) {
        cache = filledCache(POINTS);
        cache->precalculated = state.range(0) == 1;
        queries = wallPoints(100000, 2);
    }
    PathTracerCache::SamplingOptions options;
    options.filterType = PathTracerFilterType::Box;
    options.filterSize = 3.0f;
    size_t k = size_t(state.thread_index()) * 7919;
    float sum = 0.0f;
    for (auto _ : state) {
        const WallPoint& q = queries[k++ % queries.size()];
        ShadingIntersection hit;
        hit.position = q.position;
        hit.normal = q.normal;
        Ray ray;
        ShaderContext context(&hit, &ray, nullptr);
        float r, g, b;
        cache->getIrradiance(context, &options, r, g, b);
        sum += r;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.SetLabel(cache->precalculated ? "precalculated nearest" : "box 3");
    }
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Threads(1)->ThreadPerCpu()->UseRealTime();

// 10^6 deposits spread over the threads; the lock-wait share compares the
// wall time with what the deposits cost one thread alone.
void BM_AddSample(benchmark::State& state)
{
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO, false);
    const int threads = int(state.range(0));
    const std::vector<WallPoint> points = wallPoints(POINTS, 3);
    const auto run = [&](int count) {
        PathTracerCache cache;
        cache.createPointCloud(benchBox(), 0.05f, 0.9f, false);
        std::vector<std::thread> workers;
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < count; ++t) {
            workers.emplace_back([&, t]() {
                const float e[3] = {1.0f, 1.0f, 1.0f};
                for (size_t i = size_t(t); i < points.size(); i += size_t(count)) {
                    const float p[3] = {points[i].position.x, points[i].position.y, points[i].position.z};
                    const float n[3] = {points[i].normal.x, points[i].normal.y, points[i].normal.z};
                    cache.addSample(p, n, e, 1);
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double alone = run(1);
    double wall = 0.0;
    for (auto _ : state) {
        wall = run(threads);
        state.SetIterationTime(wall);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
    const double share = 1.0 - alone / (double(threads) * wall);
    state.counters["lock_wait_share"] = share > 0.0 ? share : 0.0;
}
BENCHMARK(BM_AddSample)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Precalculate(benchmark::State& state)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    frame.renderThreads.value = unsigned(state.range(0));
    PassThreadData pass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frame, nullptr, true);
    benchio::QuietIO io;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PathTracerCache> cache = filledCache(POINTS);
        state.ResumeTiming();
        cache->precalculateIrradiance(pass, io);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_Precalculate)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveLoad(benchmark::State& state)
{
    std::unique_ptr<PathTracerCache> cache = filledCache(POINTS);
    const std::string path =
        (std::filesystem::temp_directory_path() / "zr_ptcache_bench.ptc").string();
    const bool save = state.range(0) == 0;
    cache->save(path);
    const auto bytes = int64_t(std::filesystem::file_size(path));
    for (auto _ : state) {
        if (save) {
            cache->save(path);
        } else {
            PathTracerCache loaded;
            loaded.load(path);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(save ? "save" : "load");
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
