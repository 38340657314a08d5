// Speed of the path tracer cache: the KD tree build over 10^6 points on the
// walls of a box, lookups with the Box filter of size 3 against the nearest
// search of a precalculated cache on 1 and all threads, deposits from 1 to 8
// threads with the share of their time spent waiting for the cache's lock,
// the precalculation of 10^6 points on 1 to 8 threads, saving and loading
// 10^6 points, and the example room's frame prepass into a 1024 x 1024 light
// map (paths/s, rays/s and the share of the workers' time spent waiting for
// the cache's deposit lock).
#include "quietio.h"

#include "app/startup.h"
#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "gi/gimanagerimpl.h"
#include "intersect/completegrid.h"
#include "platform/log.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracercache.h"
#include "ptcache/pathtracerkdtree.h"
#include "ptcache/pathtracerprerenderer.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "sceneio/qmxloader.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/aosettings.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/rendersettings.h"
#include "schema/surfacetransfersettings.h"
#include "schema/texturebakesettings.h"
#include "schema/vertexbakesettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "texture/texturefactory.h"
#include "tilerender/texbakesamplegenerator.h"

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
// Shared by wallPoints and benchBox, so the walls and the box around them change together.
constexpr float SIDE = 10.0f;

// The normal is a unit vector along one axis and points into the box.
struct WallPoint {
    Vec3<float> position;
    Vec3<float> normal;
};

// Points on the six inner walls of a box of side 10, seeded.
std::vector<WallPoint> wallPoints(int count, uint32_t seed)
{
    // The same seed and count give the same points. The callers use 1 for the cached points, 2 for
    // the queries and 3 for the deposits, so queries lie on the same walls without repeating the
    // cached positions.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, SIDE);
    std::vector<WallPoint> points(static_cast<size_t>(count));
    for (WallPoint& p : points) {
        // One number from 0 to 5 picks both axis and side. Wall 3 gives axis 1 on the high side: y
        // becomes 10 and the normal is (0, -1, 0).
        const int wall = int(rng() % 6);
        const int axis = wall / 2;
        const bool high = wall % 2 != 0;
        // All three coordinates are drawn and the one across the wall is then overwritten, so
        // every point takes the same number of draws.
        float c[3] = {u(rng), u(rng), u(rng)};
        c[axis] = high ? SIDE : 0.0f;
        float n[3] = {0.0f, 0.0f, 0.0f};
        n[axis] = high ? -1.0f : 1.0f;
        p.position = Vec3<float>(c[0], c[1], c[2]);
        p.normal = Vec3<float>(n[0], n[1], n[2]);
    }
    return points;
}

// Wall points lie exactly at 0 or 10 on one axis; the margin of 0.01 puts them strictly inside the
// box instead of on its faces.
BoundingBox benchBox()
{
    return BoundingBox(Vec3<float>(-0.01f, -0.01f, -0.01f), Vec3<float>(SIDE + 0.01f, SIDE + 0.01f, SIDE + 0.01f));
}

// A cache holding the points once each (spacing small enough that none
// merge), its tree built.
std::unique_ptr<PathTracerCache> filledCache(int count)
{
    // These levels are not switched on again here, so they stay off for the benchmarks that run
    // afterwards.
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO, false);
    std::unique_ptr<PathTracerCache> cache(new PathTracerCache());
    cache->createPointCloud(benchBox(), 0.001f, 0.9f, true);
    PathTracerPointCloud& cloud = *cache->pointCloud;
    for (const WallPoint& w : wallPoints(count, 1)) {
        // Goes to the cloud directly instead of through the cache's addSample, so the irradiance
        // and sample count have to be filled in by hand.
        auto* s = static_cast<PathTracerSample*>(cloud.getFactory().createSample());
        s->position = w.position;
        s->normal = w.normal;
        s->irradiance = Vec3<float>(w.position.x, 1.0f, 2.0f);
        s->numSamples = 1;
        cloud.addSample(s);
    }
    // Lookups use a radius of 3 x 0.01 around the query.
    cache->pointSpacing = 0.01f;
    // Comes last, once all samples are in the cloud.
    cache->buildKdTree();
    return cache;
}

void BM_KdBuild(benchmark::State& state)
{
    std::unique_ptr<PathTracerCache> cache = filledCache(POINTS);
    for (auto _ : state) {
        // Builds a separate tree over the cache's samples in each pass and leaves the cache's own
        // tree alone. Its destruction at the end of the pass is timed as well.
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
    // Static because the library calls this function once on every thread and all of them must see
    // one cache. Thread 0 fills it and the queries; the others may not touch either before the
    // loop, whose start waits until every thread has arrived.
    static std::unique_ptr<PathTracerCache> cache;
    static std::vector<WallPoint> queries;
    if (state.thread_index() == 0) {
        cache = filledCache(POINTS);
        // Sets the flag alone; precalculateIrradiance is not run, so the samples keep the
        // irradiance that filledCache gave them.
        cache->precalculated = state.range(0) == 1;
        queries = wallPoints(100000, 2);
    }
    PathTracerCache::SamplingOptions options;
    options.filterType = PathTracerFilterType::Box;
    options.filterSize = 3.0f;
    // Spreads the threads over the query list: thread 3 starts at 3 * 7919 = 23757. The index
    // wraps after 100,000 queries.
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
    // Each thread reports its own lookups and the library adds them up.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.SetLabel(cache->precalculated ? "precalculated nearest" : "box 3");
    }
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Threads(1)->ThreadPerCpu()->UseRealTime();

// 10^6 deposits spread over the threads, nothing else: the lock-wait share
// is the time the threads wait for the cache's lock over their wall time.
void BM_AddSample(benchmark::State& state)
{
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO, false);
    const int threads = int(state.range(0));
    const std::vector<WallPoint> points = wallPoints(POINTS, 3);
    double waited = 0.0, wall = 0.0;
    for (auto _ : state) {
        PathTracerCache cache;
        // The spacing is far wider than in filledCache: 1,000,000 points on 600 square units put
        // about four in each 0.05 x 0.05 patch, where filledCache spaces its samples so that none
        // merge.
        cache.createPointCloud(benchBox(), 0.05f, 0.9f, false);
        std::vector<std::thread> workers;
        // Starting and joining the threads is inside the measured span; creating and destroying
        // the cache is not.
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t]() {
                const float e[3] = {1.0f, 1.0f, 1.0f};
                // Each thread steps by the thread count from its own index: of 4 threads, thread 1
                // takes points 1, 5, 9 and so on. Every point is deposited once, with no remainder
                // to handle.
                for (size_t i = size_t(t); i < points.size(); i += size_t(threads)) {
                    const float p[3] = {points[i].position.x, points[i].position.y, points[i].position.z};
                    const float n[3] = {points[i].normal.x, points[i].normal.y, points[i].normal.z};
                    cache.addSample(p, n, e, 1);
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The benchmark is registered with UseManualTime, so this value is what the library
        // reports as the time of the pass.
        state.SetIterationTime(seconds);
        wall += seconds;
        // Read after the joins, when no thread can still add to it. The cache is new in each pass,
        // so the waits are summed here.
        waited += cache.depositLockWait();
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
    // The waits of all threads are added together, so they are set against the thread count times
    // the wall time: 1 s waited by 8 threads in 0.5 s gives 1 / (8 * 0.5) = 0.25.
    state.counters["lock_wait_share"] = wall > 0.0 ? waited / (double(threads) * wall) : 0.0;
}
BENCHMARK(BM_AddSample)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Precalculate(benchmark::State& state)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // The thread count reaches the precalculation through these settings, which the pass data
    // holds by pointer; they must outlive it.
    frame.renderThreads.value = unsigned(state.range(0));
    PassThreadData pass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frame, nullptr, true);
    benchio::QuietIO io;
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew with the clock stopped, so each pass starts from samples that have not been
        // precalculated.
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
    // Needed in both modes: it gives the load its file and the line below its size.
    cache->save(path);
    const auto bytes = int64_t(std::filesystem::file_size(path));
    for (auto _ : state) {
        if (save) {
            cache->save(path);
        } else {
            // A new cache for each load; its destruction at the end of the pass is part of the
            // timed work.
            PathTracerCache loaded;
            loaded.load(path);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(save ? "save" : "load");
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The example room as the bake loads it, with a "lightmap" target of
// 1024 x 1024 over its three instances.
class ExampleRoom {
public:
    // Used for the frame resolution, the sample generator and the benchmark's output layer, which
    // have to agree.
    static constexpr int SIZE = 1024;

    ExampleRoom()
    {
        // The scene files are named relative to the examples directory. The working directory
        // belongs to the whole process, so it is put back before the result is checked, on failure
        // too.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(THEQUARN_EXAMPLES_DIR);
        loader.reset(new QMXLoader(ao, vertexBake, &textures, pointCloudBake, nullptr));
        std::string error;
        loaded = loader->load({"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"}, scene, render, frame, gi,
            environment, aa, adsSettings, textureBake, vertexBake, surfaceTransfer, pointCloudBake, nullptr, error);
        std::filesystem::current_path(before);
        // After a failed load the grid, manager, extra data and generator stay null, so users must
        // test loaded before touching them.
        if (!loaded) {
            return;
        }
        // Set after the load, which receives these same settings objects and could change them.
        gi.enableGI.value = true;
        gi.ptPreview.value = false;
        frame.resolution.value = Vec2<int>(SIZE, SIZE);
        frame.tileSize.value = Vec2<int>(32, 32);
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        // The GI manager makes its path tracer cache through the hooks.
        registerCreationHooks();
        manager.reset(new GIManagerImpl(&scene, gi, &handler, false));
        extraData.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        std::vector<BakeInstanceEntry> entries;
        for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
            BakeInstanceEntry e;
            e.instance = scene.getInstance(i);
            const uint32_t set = e.instance->shape->vertexList->findUVSet("lightmap");
            e.uvSetIndex = set;
            e.tangentSetIndex = set;
            // Every entry points to the one identity member, which therefore has to live as long
            // as the entries are in use.
            e.uvTransform = &identity;
            entries.push_back(e);
        }
        generator.reset(new TexBakeSampleGenerator(scene.getCamera(0), textureBake, render, frame,
            Vec2<int>(SIZE, SIZE), entries, WindingOrder::Clockwise, UVRange(), UVRange(), registry));
    }

    ZRCComplexTypeInstantiator<AOSettingsBase> ao;
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBake;
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pointCloudBake;
    ZRCComplexTypeInstantiator<RenderSettingsBase> render;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> environment;
    ZRCComplexTypeInstantiator<AASettingsBase> aa;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> surfaceTransfer;
    TextureFactory textures;
    // Holds the scene's materials: made before the scene, released after it.
    std::unique_ptr<QMXLoader> loader;
    Scene scene;
    bool loaded = false;
    GatherEventHandler handler;
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"illumination"};
    UVTransform identity;
    // Members are destroyed in reverse order, so these four go first, while the scene, handler,
    // registry and pass they were built from still exist.
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<GIManagerImpl> manager;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<TexBakeSampleGenerator> generator;
};

// Args: paths per texel (ptAccuracy), render threads. Each iteration fills a
// new cache.
void BM_ExamplePrepass(benchmark::State& state)
{
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO, false);
    // Loaded on the first call and shared by all argument sets, so whatever varies between runs
    // has to be set again below.
    static ExampleRoom room;
    if (!room.loaded) {
        state.SkipWithError("the example room did not load");
        return;
    }
    const unsigned threads = unsigned(state.range(1));
    room.gi.ptAccuracy.value = float(state.range(0));
    room.frame.renderThreads.value = threads;
    // Prefers the manager's own light set for the prepass and falls back to the scene's when there
    // is none.
    LightSet* lights = room.manager->prepassLightSet ? room.manager->prepassLightSet : room.scene.getLightSet();
    PassThreadData master(room.ads.get(), &room.pass, &room.render, lights, room.manager.get(),
        room.scene.getCamera(0), room.extraData.get(), &room.frame, nullptr, false);
    const Resolution size{ExampleRoom::SIZE, ExampleRoom::SIZE};
    Frame frame(size);
    // The layer carries the name of the render pass, so both must be changed together.
    frame.addLayer(new LinearMemoryLayerT<Color>(room.pass.name, size));
    benchio::QuietIO io;
    const ZRCComplexTypeInstantiator<AASettingsBase> aa;
    double paths = 0.0, rays = 0.0, waited = 0.0, wall = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        PathTracerCache cache;
        cache.prepare(&room.scene, room.manager.get());
        // Constructed after prepare, because it takes the cache's prepassNeeded as an argument.
        PathTracerPreRenderer renderer(aa, &room.registry, nullptr, room.gi, &cache, cache.prepassNeeded, false);
        state.ResumeTiming();
        // A clock of its own, next to the library's, supplies the wall time for the lock share
        // below.
        const auto start = std::chrono::steady_clock::now();
        renderer.render(frame, master, room.generator.get(), &io);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // The totals must be taken before the renderer and the cache go out of scope at the end of
        // the pass.
        paths += renderer.totalPaths;
        rays += renderer.totalRays;
        waited += cache.depositLockWait();
        state.ResumeTiming();
    }
    master.rayCounter.reset();
    // The paths are already summed over all passes, so the plain rate flag divides them by the
    // total time without multiplying by the iteration count.
    state.counters["paths/s"] = benchmark::Counter(paths, benchmark::Counter::kIsRate);
    state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
    state.counters["lock_wait_share"] = wall > 0.0 ? waited / (double(threads) * wall) : 0.0;
}
BENCHMARK(BM_ExamplePrepass)
    ->ArgsProduct({{1, 4}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
