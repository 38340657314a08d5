// Speed of the photon maps: storing 10^6 photons into the KD tree from 8
// threads, balancing them, k-nearest irradiance queries (k 100 and 500) on
// 1 and 8 threads, the irradiance precomputation, photon grid lookups on 1
// and 8 threads (its single lookup lock), dynamic photon map lookups on 1
// thread, and the emission in photons per second over a closed sphere of
// 100k triangles on 1, 4 and 8 threads.
#include "benchmeshes.h"
#include "benchshading.h"
#include "quietio.h"

#include "intersect/completegrid.h"
#include "photon/dynamicphotongrid.h"
#include "photon/photonemission.h"
#include "photon/photonemitters.h"
#include "photon/photongrid.h"
#include "photon/photonkdtree.h"
#include "platform/log.h"
#include "scene/extradata.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "schema/framesettings.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace zr;

namespace {

constexpr int PHOTONS = 1000000;

// `incoming` is the direction of travel, pointing into the surface and so against `normal`.
struct RandomPhoton {
    Vec3<float> position, normal, incoming;
    float power[3];
};

// The result depends on the seed and the count alone, so a benchmark that reuses a seed stores the
// same photons again.
std::vector<RandomPhoton> randomPhotons(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<RandomPhoton> out(static_cast<size_t>(count));
    for (RandomPhoton& p : out) {
        // On the floor and the walls of a unit room.
        const int wall = int(rng() % 3);
        // Picks one of the planes x = 0, y = 0 and z = 0 and a place on it with coordinates from 0
        // to 10. Wall 2 gives z = 0 and the normal (0, 0, 1). About 333,000 of a million photons
        // land there, or 3,300 per unit of area, and that is the plane the lookups below query.
        float c[3] = {10.0f * u(rng), 10.0f * u(rng), 10.0f * u(rng)};
        c[wall] = 0.0f;
        float n[3] = {0, 0, 0};
        n[wall] = 1.0f;
        p.position = Vec3<float>(c[0], c[1], c[2]);
        p.normal = Vec3<float>(n[0], n[1], n[2]);
        p.incoming = Vec3<float>(-n[0], -n[1], -n[2]);
        // The chained assignment draws one random number, so the three channels are equal.
        p.power[0] = p.power[1] = p.power[2] = 1e-6f * u(rng);
    }
    return out;
}

void quiet()
{
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_BENCH | LOG_INFO | LOG_VERBOSE, false);
}

// Returns a tree that is filled but not yet finalized, so callers can time finalize() or set
// precomputation options first. `count` must not exceed PHOTONS, the size of the shared photon
// list.
std::unique_ptr<PhotonKDTree> storedTree(int count, int threads)
{
    quiet();
    static const std::vector<RandomPhoton> photons = randomPhotons(PHOTONS, 7);
    std::unique_ptr<PhotonKDTree> map(new PhotonKDTree(PhotonRay::GLOBAL, count));
    map->reset(0, PhotonMap::SamplingOptions());
    map->beginLightBatch();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while workers run. The other
        // captures are references, which hold because the workers are joined before the function
        // returns.
        workers.emplace_back([&, t] {
            // The workers take interleaved photons: with 8 threads, worker 3 stores 3, 11, 19 and
            // so on. No index is taken twice or left out, even when `count` isn't a multiple of
            // `threads`.
            for (int i = t; i < count; i += threads) {
                const RandomPhoton& p = photons[size_t(i)];
                map->storePhoton(p.power, p.position, p.normal, p.incoming, p.incoming);
            }
        });
    }
    // The batch is scaled after the join, when no worker can still be storing into it.
    for (std::thread& w : workers) {
        w.join();
    }
    map->scaleBatchPower(1.0f);
    return map;
}

// Shared by the query threads. The initialiser of the static runs once, and finalize() is inside
// it, so no thread can see the tree before it is balanced.
PhotonKDTree& balancedTree()
{
    static std::unique_ptr<PhotonKDTree> map = [] {
        auto m = storedTree(PHOTONS, 8);
        m->finalize();
        return m;
    }();
    return *map;
}

// An iteration covers making the tree, starting the workers and storing. The work is done in
// threads the benchmark library doesn't know of, so the registration asks for real time; CPU time
// would miss them.
void BM_KDStoreFrom8Threads(benchmark::State& state)
{
    for (auto _ : state) {
        auto map = storedTree(PHOTONS, 8);
        benchmark::DoNotOptimize(map->storedPhotons);
    }
    state.SetItemsProcessed(state.iterations() * PHOTONS);
}
BENCHMARK(BM_KDStoreFrom8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KDBalance(benchmark::State& state)
{
    for (auto _ : state) {
        // finalize() changes the tree, so an iteration needs a new one, stored while the timer is
        // paused.
        state.PauseTiming();
        auto map = storedTree(PHOTONS, 8);
        state.ResumeTiming();
        map->finalize();
    }
    state.SetItemsProcessed(state.iterations() * PHOTONS);
}
BENCHMARK(BM_KDBalance)->Unit(benchmark::kMillisecond);

// Irradiance lookups of `map` at random places of the plane z = 0, facing +z.
template <typename Map>
void lookUpIrradiance(benchmark::State& state, Map& map, uint32_t seed, float radius, int32_t photons)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    // Both limits matter. On the KD tree's floor a disc of radius 0.5 holds about 0.785 x 3,333 =
    // 2,600 photons, well above k = 100 or 500, so the photon count is the limit that ends a query
    // away from the edges.
    PhotonMap::SamplingOptions options;
    options.radius = radius;
    options.photons = photons;
    for (auto _ : state) {
        ShadingIntersection hit;
        hit.position = Vec3<float>(u(rng), u(rng), 0.0f);
        hit.normal = Vec3<float>(0, 0, 1);
        Ray ray;
        // The context gets no thread data, so a map used here has to answer from the hit and the
        // options.
        ShaderContext context(&hit, &ray, nullptr);
        float r, g, b;
        map.getIrradiance(context, &options, r, g, b);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_KDIrradiance(benchmark::State& state)
{
    lookUpIrradiance(state, balancedTree(), uint32_t(state.thread_index()) + 1, 0.5f, int32_t(state.range(0)));
}
BENCHMARK(BM_KDIrradiance)->Arg(100)->Arg(500)->Threads(1)->Threads(8)->UseRealTime();

void BM_KDPrecompute(benchmark::State& state)
{
    const int32_t step = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto map = storedTree(PHOTONS, 8);
        // These fields are set after storedTree, which resets the map, and before finalize(),
        // which does the precomputation being timed.
        map->precalcStep = step;
        map->precalcOptions.radius = 0.5f;
        map->precalcOptions.photons = 100;
        state.ResumeTiming();
        map->finalize();
    }
    // Counts the precomputed photons, not the stored ones: a step of 10 gives 1,000,000 / 10 =
    // 100,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * (PHOTONS / step));
}
BENCHMARK(BM_KDPrecompute)->Arg(10)->Unit(benchmark::kMillisecond);

PhotonGrid& filledGrid()
{
    static std::unique_ptr<PhotonGrid> grid = [] {
        quiet();
        std::unique_ptr<PhotonGrid> g(new PhotonGrid(0, 100000));
        // The box reaches 0.01 past the room on each side, since the photons lie exactly on its
        // walls at coordinate 0 and would otherwise sit on the boundary. It is set before the
        // first photon is stored.
        g->setUp(BoundingBox(Vec3<float>(-0.01f, -0.01f, -0.01f), Vec3<float>(10.01f, 10.01f, 10.01f)));
        g->beginLightBatch();
        for (const RandomPhoton& p : randomPhotons(PHOTONS, 9)) {
            g->storePhoton(p.power, p.position, p.normal, p.incoming, p.incoming);
        }
        g->scaleBatchPower(1.0f);
        return g;
    }();
    return *grid;
}

// Lookups of estimated bins (the first visit of each bin estimates it);
// all threads share the grid's lookup lock.
void BM_GridIrradiance(benchmark::State& state)
{
    // The static grid keeps its estimated bins from one run to the next. Thread 0 has seed 1 in
    // both runs, so with 8 threads it revisits the places the one-thread run looked up.
    PhotonGrid& grid = filledGrid();
    std::mt19937 rng(uint32_t(state.thread_index()) + 1);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    for (auto _ : state) {
        float out[3];
        grid.irradianceAt(Vec3<float>(u(rng), u(rng), 0.0f), Vec3<float>(0, 0, 1), 0.3f, 100, out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
// The fixed iteration count keeps the share of first visits the same from one program run to the
// next.
BENCHMARK(BM_GridIrradiance)->Threads(1)->Threads(8)->Iterations(1000000)->UseRealTime();

// The default fit (4 bands over 100 directions) of 10^5 photons on the
// floor, arriving from every direction above it.
DynamicPhotonGrid& fittedDynamicGrid()
{
    static std::unique_ptr<DynamicPhotonGrid> grid = [] {
        quiet();
        std::unique_ptr<DynamicPhotonGrid> g(new DynamicPhotonGrid(100000, 100000, 4, 100, Vec3<float>(1, 1, 1)));
        g->setUp(BoundingBox(Vec3<float>(-0.01f, -0.01f, -0.01f), Vec3<float>(10.01f, 10.01f, 10.01f)));
        g->beginLightBatch();
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int i = 0; i < 100000; ++i) {
            // A uniform z with a uniform angle spreads directions evenly over the hemisphere. For
            // z = 0.5, r is 0.866 and the vector has length 1. Negating z makes the photon travel
            // down onto the floor, whose normal is +z.
            const float phi = 6.2831855f * u(rng), z = u(rng), r = std::sqrt(1.0f - z * z);
            const Vec3<float> travel(r * std::cos(phi), r * std::sin(phi), -z);
            const float power[3] = {1e-3f, 1e-3f, 1e-3f};
            g->storePhoton(power, Vec3<float>(10.0f * u(rng), 10.0f * u(rng), 0.0f), Vec3<float>(0, 0, 1), travel,
                travel);
        }
        g->scaleBatchPower(1.0f);
        // The fit is made here, once the batch is scaled, so the benchmark times lookups without
        // it.
        g->finalize();
        return g;
    }();
    return *grid;
}

// Lookups of fitted bins, each evaluated at the preview direction; the
// first visit of a bin gathers its neighbours' fits.
void BM_DynamicIrradiance(benchmark::State& state)
{
    lookUpIrradiance(state, fittedDynamicGrid(), 1, 0.3f, 100);
}
BENCHMARK(BM_DynamicIrradiance)->Iterations(1000000);

// Stores the first hit of a path (so that stored photons count emitted
// ones) and reflects diffusely half the time.
class HalfDiffuse : public PhotonShaderInterface {
public:
    HalfDiffuse() : PhotonShaderInterface("half") {}
    // Called from several emitter threads on one shared object. It keeps no state of its own: the
    // random sequence belongs to the path, and the map does its own synchronising.
    uint32_t scatterPhoton(ShaderContext& context, PhotonRay& path, PhotonStore& map) const override
    {
        // Depth 0 is the ray straight from the emitter. Storing later hits as well would count a
        // photon more than once and inflate the rate BM_Emission reports.
        const bool first = path.ray.rayDepth == 0;
        if (first) {
            map.storePhoton(path.power, context.hit->position, context.hit->normal, path.ray.direction,
                path.emissionDirection);
        }
        // Half the paths end at a hit, so a path averages 1 + 1/2 + 1/4 + ... = 2 hits if nothing
        // else stops it. The cost per photon includes those further bounces.
        if (path.random.nextFloat() < 0.5f) {
            path.reflectDiffuse(context.hit->position, context.hit->normal, Color(0.5f, 0.5f, 0.5f, 1.0f));
        } else {
            path.absorb();
        }
        return first ? 1 : 0;
    }
};

// A light that only carries an emitter.
class EmitterLight : public LightSource {
public:
    explicit EmitterLight(PhotonEmitter* emitter) : LightSource("emitter") { photonEmitter = emitter; }
    void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) override
    {
        out = Color::BLACK;
    }
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 0.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0, 0, 1);
    }
    Color& getColor(Color& out) override { return out = Color::BLACK; }
};

// Counts what is stored and nothing else.
class CountingMap : public PhotonMapBase {
public:
    CountingMap() : PhotonMapBase("Counting") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g,
        float& b) override
    {
        r = g = b = 0.0f;
    }
    bool load(const std::string&) override { return false; }
    uint8_t photonMapType() const override { return PhotonRay::GLOBAL; }
    int32_t beginLightBatch() override { return 0; }
    bool scaleBatchPower(float) override { return true; }
    void finalize() override {}
    bool save(const std::string&) override { return false; }
    void storePhoton(const float*, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
        // Relaxed order is enough because no other data depends on the counter; BM_Emission reads
        // it after the command has returned.
        stored.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> stored{0};
};

// `surface` and `photons` are declared before `material`, which takes their addresses in its
// constructor.
struct SphereWorld {
    SphereWorld() : material("sphere", &surface, &photons, nullptr)
    {
        quiet();
        benchmeshes::Mesh mesh = benchmeshes::sphere(Vec3<float>(0, 0, 0), 5.0f, 224, 224);
        // Inward normals: the light sits inside.
        for (Vec3<float>& n : mesh.normals) {
            n = Vec3<float>(-n.x, -n.y, -n.z);
        }
        zr::VertexList* list = new zr::VertexList(mesh.positions.size(), 1, 0, false);
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            list->setVertex(i, mesh.positions[i], mesh.normals[i]);
        }
        // One material pointer per triangle, and a triangle takes three indices. They all point to
        // the same material.
        std::vector<MaterialInterface*> materials(mesh.indices.size() / 3, &material);
        Shape* shape = createTriangleShape("sphere", list, mesh.indices, materials);
        scene.addShape(shape);
        scene.addInstance(new Instance("sphere", Mtx4<float>::identity(), shape, nullptr,
                              RenderStats(benchshading::FLAGS)),
            {}, LIGHT_LINK_NONE);
        triangles = mesh.indices.size() / 3;
        // The grid is built from the scene, so the shape and its instance have to be added first.
        // The light comes later because it brings no geometry.
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        extraData.reset(new IntersectionExtraDataManager(nullptr, nullptr));
        const float power[3] = {1, 1, 1};
        Mtx4<float> transform = Mtx4<float>::identity();
        for (int k = 0; k < 3; ++k) {
            // Indices 0, 5 and 10 are the diagonal of the upper 3 x 3 part. This shrinks the
            // emitter to a fifth about the sphere's centre and leaves element 15 at 1.
            transform.m[k * 5] = 0.2f;
        }
        emitter.reset(new AreaPhotonEmitter(transform, 0, 0, power));
        scene.addLight(new EmitterLight(emitter.get()), {}, LIGHT_LINK_NONE);
    }

    benchshading::OpaqueShader surface;
    HalfDiffuse photons;
    MaterialInterface material;
    Scene scene;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    RenderPass pass;
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<AreaPhotonEmitter> emitter;
    benchshading::ConstantGI gi;
    size_t triangles = 0;
};

// Photons per second of the emission from one area light inside the
// sphere, on 1, 4 and 8 emitter threads.
void BM_Emission(benchmark::State& state)
{
    // Built on the first run and reused for the other thread counts. The benchmark itself runs on
    // one thread, so it can change the world's settings below without a lock.
    static SphereWorld world;
    const uint32_t threads = uint32_t(state.range(0));
    const int32_t photons = 200000;
    world.frame.renderThreads.value = threads;
    world.emitter->globalPhotons = photons;
    PassThreadData pass(world.ads.get(), &world.pass, &world.renderSettings, world.scene.getLightSet(), &world.gi,
        nullptr, world.extraData.get(), &world.frame, nullptr, false);
    benchio::QuietIO io;
    int64_t emitted = 0;
    for (auto _ : state) {
        CountingMap map;
        PhotonEmitterCommand command(&pass, &world.scene, &map, nullptr);
        command.execute(io);
        // Adds up what was really stored rather than assuming the 200,000 asked for. In a closed
        // sphere each emitted photon should hit the wall, and HalfDiffuse stores its first hit
        // once.
        emitted += map.stored.load();
    }
    pass.rayCounter.reset();
    state.SetItemsProcessed(emitted);
    state.counters["triangles"] = double(world.triangles);
}
// The argument is the number of emitter threads, not benchmark threads. Their work wouldn't show
// in the calling thread's CPU time, hence real time.
BENCHMARK(BM_Emission)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
