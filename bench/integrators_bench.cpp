// The light integrators at work: brute-force final gathers at 10,000 points
// of a closed room of about 10k triangles (rays/s on 1 and 8 threads), and
// Monte Carlo paths in the furnace, a closed cube of emitting diffuse walls
// (paths/s, rays per path). The example room's GI prepasses at 256 x 256 on
// 1 and 8 threads (wall time, irradiance cache samples, rays/s).
#include "app/imagebake.h"
#include "app/outputformat.h"
#include "app/rioimpl.h"
#include "app/startup.h"
#include "config/instantiator.h"
#include "platform/runstatistics.h"
#include "schema/configroot.h"
#include "xml/xmldeserializer.h"
#include "quietio.h"

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "gi/bruteforceli.h"
#include "gi/cacheclouds.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancelookup.h"
#include "gi/montecarloli.h"
#include "gi/progressiverenderer.h"
#include "gi/radiancecacheold.h"
#include "gi/samplingoptions.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/random.h"
#include "pointcloud/irradiancesample.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/gathereventhandler.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/rendersamplegenerator.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using zr::Color;
using zr::Vec3;

constexpr uint32_t FLAGS = 0x1 | 0x2 | 0x4 | 0x100 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x8000 | 0x10000 | 0x20000;

// Emits 1 and reflects half of what the lights give.
class FurnaceSample : public zr::ShadingSampleInterface {
public:
    Color& getDiffuse(Color& out, zr::ShaderContext&) const override { return out = Color(0.5f, 0.5f, 0.5f, 1.0f); }
    Color& getIncandescence(Color& out, zr::ShaderContext&) const override { return out = Color::WHITE; }
};

class FurnaceShader : public zr::SurfaceShaderInterface {
public:
    FurnaceShader() : SurfaceShaderInterface("furnace", new FurnaceSample()) { opaque = true; }
    void shade(zr::ShaderContext&, Color& out) const override { out = Color::WHITE; }
    void getTransparency(zr::ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(zr::ShaderContext&, Color& out) const override { out = Color::BLACK; }
};

// A closed cube [-h, h]^3 of inward-facing walls, each an n x n grid of
// quads, with the GI manager and integrators over it.
struct Room {
    Room(int n, float h, zr::LightIntegratorType::Value type) : material("wall", &shader, nullptr, nullptr)
    {
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
        const Vec3<float> X(2 * h, 0, 0), Y(0, 2 * h, 0), Z(0, 0, 2 * h);
        const Vec3<float> lo(-h, -h, -h);
        addWall("bottom", lo, X, Y, n);
        addWall("top", Vec3<float>(-h, -h, h), Y, X, n);
        addWall("west", lo, Y, Z, n);
        addWall("east", Vec3<float>(h, -h, -h), Z, Y, n);
        addWall("south", lo, Z, X, n);
        addWall("north", Vec3<float>(-h, h, -h), X, Z, n);
        ads.reset(zr::createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        gi.enableGI.value = true;
        gi.primaryIntegrator.setValue(type);
        gi.fgUseCache.setValue(zr::FinalGatherCacheType::Off);
        gi.fgRays.value = 300;
        gi.mcRays.value = 64;
        gi.mcDepth.value = 2;
        manager.reset(new zr::GIManagerImpl(&scene, gi, &handler, false));
        // The manager's own integrators when it makes them, else ours.
        integrator = manager->primaryIntegrator;
        if (!integrator) {
            if (type == zr::LightIntegratorType::MonteCarlo) {
                own.reset(new zr::MonteCarloLi(nullptr));
            } else {
                own.reset(new zr::BruteForceLi(&direct));
            }
            own->prepare(&scene, manager.get());
            integrator = own.get();
        }
        options.rays = type == zr::LightIntegratorType::MonteCarlo ? 64 : 300;
    }

    void addWall(const std::string& name, const Vec3<float>& corner, const Vec3<float>& u, const Vec3<float>& v, int n)
    {
        zr::VertexList* list = new zr::VertexList(uint64_t(n + 1) * uint64_t(n + 1), 1, 0, false);
        const Vec3<float> normal = zr::vecops::normalized(zr::vecops::cross(u, v));
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                const Vec3<float> p = zr::vecops::add(corner,
                    zr::vecops::add(zr::vecops::mul(u, float(i) / float(n)), zr::vecops::mul(v, float(j) / float(n))));
                list->setVertex(uint64_t(i * (n + 1) + j), p, normal);
            }
        }
        std::vector<uint32_t> indices;
        const uint32_t row = uint32_t(n + 1);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const uint32_t a = uint32_t(i) * row + uint32_t(j);
                indices.insert(indices.end(), {a, a + row, a + row + 1, a, a + row + 1, a + 1});
            }
        }
        zr::Shape* shape = zr::createTriangleShape(name, list, indices,
            std::vector<zr::MaterialInterface*>(indices.size() / 3, &material));
        scene.addShape(shape);
        scene.addInstance(new zr::Instance(name, zr::Mtx4<float>::identity(), shape, nullptr, zr::RenderStats(FLAGS)),
            {}, zr::LIGHT_LINK_NONE);
    }

    // The shading point below a random point of the square of half side h
    // at height 0, looking down.
    bool floorPoint(zr::RandomGenerator& where, float h, zr::PassThreadData& data, zr::Ray& ray,
        zr::ShadingIntersection& record) const
    {
        ray.origin = Vec3<float>((where.nextFloat() * 2.0f - 1.0f) * h, (where.nextFloat() * 2.0f - 1.0f) * h, 0.0f);
        ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
        ray.differential = zr::RayDifferential{};
        ray.seedWord = 0;
        zr::Intersection hit;
        hit.clear();
        zr::Ray probe = ray;
        if (!ads->intersectUnbounded(probe, hit, data.rayCounter)) {
            return false;
        }
        record.reset();
        zr::IntersectionConverter converter(hit, ray, record, data);
        hit.primitive->accept(converter);
        return true;
    }

    FurnaceShader shader;
    zr::MaterialInterface material;
    zr::Scene scene;
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> adsSettings;
    zr::ZRCComplexTypeInstantiator<zr::RenderSettingsBase> renderSettings;
    zr::ZRCComplexTypeInstantiator<zr::GISettingsBase> gi;
    zr::GatherEventHandler handler;
    zr::RenderPass pass;
    std::unique_ptr<zr::ADSInterface> ads;
    std::unique_ptr<zr::GIManagerImpl> manager;
    zr::DirectLightLi direct;
    std::unique_ptr<zr::LightIntegrator> own;
    zr::LightIntegrator* integrator = nullptr;
    zr::FinalGatherSamplingOptions options;
};

// Irradiance queries at 10,000 floor points, each thread on its own pass
// record; arg: 0 brute force, 1 Monte Carlo.
void BM_Irradiance(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const bool monteCarlo = state.range(0) != 0;
    static Room brute(29, 2.0f, zr::LightIntegratorType::FinalGather);
    static Room furnace(4, 1.0f, zr::LightIntegratorType::MonteCarlo);
    Room& room = monteCarlo ? furnace : brute;
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    zr::PassThreadData data(room.ads.get(), &room.pass, &room.renderSettings, room.scene.getLightSet(),
        room.manager.get(), nullptr, &extra, nullptr, nullptr, false);
    zr::RandomGenerator where(17 + state.thread_index());
    auto* mc = dynamic_cast<zr::MonteCarloLi*>(room.integrator);
    const uint32_t pathsBefore = mc ? mc->totalPaths() : 0;
    uint64_t points = 0;
    for (auto _ : state) {
        zr::Ray ray;
        zr::ShadingIntersection record;
        if (!room.floorPoint(where, monteCarlo ? 0.9f : 1.9f, data, ray, record)) {
            continue;
        }
        zr::ShaderContext context(&record, &ray, &data);
        float r, g, b;
        room.integrator->getIrradiance(context, &room.options, r, g, b);
        benchmark::DoNotOptimize(g);
        ++points;
    }
    uint64_t rays = 0;
    for (int t = 0; t < zr::RayCounter::RAY_TYPES; ++t) {
        rays += data.rayCounter.getRayCount(t);
    }
    state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
    state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
    // The path count is shared by all threads and the threads' counters are
    // summed: one thread reports the whole run's paths (every thread has
    // left its loop when the first one gets here).
    if (mc && state.thread_index() == 0) {
        state.counters["paths/s"] =
            benchmark::Counter(double(mc->totalPaths() - pathsBefore), benchmark::Counter::kIsRate);
    }
    data.rayCounter.reset();
}
BENCHMARK(BM_Irradiance)->ArgName("montecarlo")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// New irradiance cache samples ("fgRays" 300) at floor points of the room,
// each thread on its own pass record; the cache grows as it goes.
void BM_GatherSample(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    static Room room(29, 2.0f, zr::LightIntegratorType::FinalGather);
    static zr::IrradianceCacheLi* cache = [] {
        auto* li = new zr::IrradianceCacheLi(&room.handler, &room.direct);
        li->prepare(&room.scene, room.manager.get());
        return li;
    }();
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    zr::PassThreadData data(room.ads.get(), &room.pass, &room.renderSettings, room.scene.getLightSet(),
        room.manager.get(), nullptr, &extra, nullptr, nullptr, false);
    zr::RandomGenerator where(29 + state.thread_index());
    uint64_t samples = 0;
    for (auto _ : state) {
        zr::Ray ray;
        zr::ShadingIntersection record;
        if (!room.floorPoint(where, 1.9f, data, ray, record)) {
            continue;
        }
        zr::ShaderContext context(&record, &ray, &data);
        benchmark::DoNotOptimize(cache->gatherSample(context, room.options));
        ++samples;
    }
    uint64_t rays = 0;
    for (int t = 0; t < zr::RayCounter::RAY_TYPES; ++t) {
        rays += data.rayCounter.getRayCount(t);
    }
    state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    data.rayCounter.reset();
}
BENCHMARK(BM_GatherSample)->Threads(1)->Threads(8)->UseRealTime();

// Lookups in filled caches: 10^5 samples on a floor, a wall and a sphere,
// about 15 of them within each query's reach, queried at 2^20 points of the
// same surfaces.
struct FilledCaches {
    static constexpr uint32_t SAMPLES = 100000;
    static constexpr uint32_t QUERIES = 1u << 20;
    // About 15 samples of the surfaces' density within this distance.
    static constexpr float REACH = 0.1f;

    FilledCaches()
        : irradiance(BoundingBox(Vec3<float>(-1.0f, -1.0f, -1.0f), Vec3<float>(11.0f, 11.0f, 11.0f))),
          radiance(BoundingBox(Vec3<float>(-1.0f, -1.0f, -1.0f), Vec3<float>(11.0f, 11.0f, 11.0f)), false)
    {
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
        gi.enableGI.value = true;
        manager.reset(new zr::GIManagerImpl(&scene, gi, &handler, false));
        zr::RandomGenerator random(5);
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            Vec3<float> p, n;
            surfacePoint(random, p, n);
            add(p, n, random);
        }
        queries.resize(QUERIES);
        for (Query& q : queries) {
            surfacePoint(random, q.position, q.normal);
        }
    }

    using BoundingBox = zr::BoundingBox;

    // Floor z = 0 and wall x = 0 over [0, 10]^2 (40% and 30% of the
    // samples), a sphere of radius 2 about (5, 5, 3) (30%): densities near
    // 400, 300 and 600 per unit area.
    static void surfacePoint(zr::RandomGenerator& random, Vec3<float>& p, Vec3<float>& n)
    {
        const float pick = random.nextFloat();
        const float a = random.nextFloat() * 10.0f, b = random.nextFloat() * 10.0f;
        if (pick < 0.4f) {
            p = Vec3<float>(a, b, 0.0f);
            n = Vec3<float>(0.0f, 0.0f, 1.0f);
        } else if (pick < 0.7f) {
            p = Vec3<float>(0.0f, a, b);
            n = Vec3<float>(1.0f, 0.0f, 0.0f);
        } else {
            const float z = random.nextFloat() * 2.0f - 1.0f;
            const float phi = random.nextFloat() * 6.2831853f;
            const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
            n = Vec3<float>(r * std::cos(phi), r * std::sin(phi), z);
            p = zr::vecops::add(Vec3<float>(5.0f, 5.0f, 3.0f), zr::vecops::mul(n, 2.0f));
        }
    }

    void add(const Vec3<float>& p, const Vec3<float>& n, zr::RandomGenerator& random)
    {
        auto* e = static_cast<zr::IrradianceSample*>(irradiance.getFactory().createSample());
        e->position = p;
        e->normal = e->facenormal = n;
        const float v = 0.5f + 0.1f * random.nextFloat();
        e->irradiance = Vec3<float>(v, v, v);
        e->radius = 1.0f;
        irradiance.addSample(e);
        auto* l = static_cast<zr::RadianceSample*>(radiance.getFactory().createSample());
        l->position = p;
        l->normal = l->facenormal = n;
        zr::radianceQueryFrame(n, l->ugrad, l->vgrad);
        l->rvalues[0] = l->gvalues[0] = l->bvalues[0] = v;
        l->radius = 1.0f;
        radiance.addSample(l);
    }

    struct Query {
        Vec3<float> position, normal;
    };

    zr::ZRCComplexTypeInstantiator<zr::GISettingsBase> gi;
    // The manager prepares its integrators over a scene and a handler.
    zr::Scene scene;
    zr::GatherEventHandler handler;
    std::unique_ptr<zr::GIManagerImpl> manager;
    zr::IrradianceCache irradiance;
    zr::RadianceCacheOld radiance;
    std::vector<Query> queries;
};

// arg 0: 0 irradiance interpolation, 1 irradiance estimate, 2 old radiance
// interpolation, 3 old radiance acceptance; arg 1: every thread inserts a
// sample instead of one query in a hundred. Reports lookups/s and the mean
// number of candidates the irradiance lookups collect.
void BM_CacheLookup(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    static FilledCaches caches;
    const int64_t kind = state.range(0);
    const bool inserting = state.range(1) != 0;
    zr::PassThreadData data(nullptr, nullptr, nullptr, nullptr, caches.manager.get(), nullptr, nullptr, nullptr,
        nullptr, false);
    zr::ShadingIntersection hit;
    zr::Ray ray;
    // The radiance searches reach 20 footprint radii at accuracy 1.
    const float footprint = (FilledCaches::REACH / 20.0f) * (FilledCaches::REACH / 20.0f);
    zr::ShaderContext context(&hit, &ray, &data);
    zr::RandomGenerator random(101 + state.thread_index());
    size_t next = size_t(state.thread_index()) * 7919u;
    uint64_t operations = 0, lookups = 0, found = 0, candidates = 0;
    for (auto _ : state) {
        const FilledCaches::Query& q = caches.queries[next++ & (FilledCaches::QUERIES - 1)];
        hit.position = q.position;
        hit.normal = hit.geometricNormal = q.normal;
        if (inserting && ++operations % 100 == 0) {
            caches.add(q.position, q.normal, random);
            continue;
        }
        bool ok = false;
        zr::IrradianceSample e;
        zr::RadianceSample l;
        switch (kind) {
        case 0:
            ok = zr::interpolateIrradiance(caches.irradiance, context, FilledCaches::REACH, 15, 0.2212317f, 0.5f,
                false, e);
            break;
        case 1:
            ok = zr::estimateIrradiance(caches.irradiance, context, FilledCaches::REACH, 15, 0.2212317f, 0.1f, &e);
            break;
        case 2:
            ok = caches.radiance.interpolate(context, 1.0f, 1.0f, 0.2212317f, footprint, l);
            break;
        default:
            ok = caches.radiance.findAcceptable(context, 1.0f, 1.0f, 0.2212317f, footprint, &l);
            break;
        }
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(l);
        found += ok;
        ++lookups;
        if (kind < 2 && lookups % 64 == 0) {
            zr::IrradianceLookup count(context, 15, 0.2212317f);
            zr::collectCandidates(caches.irradiance, count, FilledCaches::REACH);
            candidates += count.candidates.size();
        }
    }
    state.counters["lookups/s"] = benchmark::Counter(double(lookups), benchmark::Counter::kIsRate);
    state.counters["answered"] = benchmark::Counter(lookups ? double(found) / double(lookups) : 0.0,
        benchmark::Counter::kAvgThreads);
    if (kind < 2) {
        state.counters["candidates"] = benchmark::Counter(
            lookups >= 64 ? double(candidates) / double(lookups / 64) : 0.0, benchmark::Counter::kAvgThreads);
    }
}
BENCHMARK(BM_CacheLookup)
    ->ArgNames({"kind", "insert"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// The progressive renderer's pass barrier: a 256 x 256 view of one quad
// where every sample costs 1 us of spinning, rendered in the 5 passes of the
// default prepass rates (blocks 16 to 1) or in one pass of single pixels.
class SpinningRenderer : public zr::ProgressiveRenderer {
public:
    SpinningRenderer(const zr::AASettingsBase& aa, zr::IntersectionExtraDataRegistry* registry)
        : ProgressiveRenderer(aa, registry, nullptr, "GI calculation")
    {
    }
    void shadeSample(zr::ShaderContext&, float* values) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
        while (std::chrono::steady_clock::now() < end) {
        }
        values[0] = 1.0f;
        samples.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> samples{0};
};

struct BarrierScene {
    static constexpr int SIZE = 256;

    BarrierScene() : room(1, 10.0f, zr::LightIntegratorType::FinalGather)
    {
        zr::Mtx4<float> placed = zr::Mtx4<float>::identity();
        const float shift[2] = {0.0f, 0.0f};
        camera.reset(new zr::PerspectiveCamera("camera", placed, zr::CameraEnvironment(), 0.8f, 0.8f, shift, 0, 0,
            1.0f, 1.0f));
        frameSettings.resolution.value = zr::Vec2<int>(SIZE, SIZE);
        frameSettings.depthChannel.value = false;
        frameSettings.motionChannel.value = false;
        extraData.reset(new zr::IntersectionExtraDataManager(&registry, &room.pass.extraDataNames));
        master.reset(new zr::PassThreadData(room.ads.get(), &room.pass, &room.renderSettings,
            room.scene.getLightSet(), room.manager.get(), camera.get(), extraData.get(), &frameSettings, nullptr,
            false));
        generator.reset(new zr::RenderSampleGenerator(camera.get(), room.ads.get(), SIZE, SIZE));
        frame.reset(new zr::Frame(zr::Resolution(SIZE, SIZE)));
        frame->addLayer(new zr::LinearMemoryLayerT<Color>(room.pass.name, zr::Resolution(SIZE, SIZE)));
    }
    ~BarrierScene() { master->rayCounter.reset(); }

    // Inside the furnace room, looking at a wall.
    Room room;
    zr::ZRCComplexTypeInstantiator<zr::FrameSettingsBase> frameSettings;
    zr::ZRCComplexTypeInstantiator<zr::AASettingsBase> aaSettings;
    zr::IntersectionExtraDataRegistry registry;
    std::unique_ptr<zr::Camera> camera;
    std::unique_ptr<zr::IntersectionExtraDataManager> extraData;
    std::unique_ptr<zr::PassThreadData> master;
    std::unique_ptr<zr::RenderSampleGenerator> generator;
    std::unique_ptr<zr::Frame> frame;
    benchio::QuietIO io;
};

// arg 0: 5 passes or 1; arg 1: render threads. Reports the samples and the
// wall time per sample: the five-pass run's excess over the one-pass run's
// rate, times its samples, is what its four extra barriers cost.
void BM_PassBarrier(benchmark::State& state)
{
    static BarrierScene* scene = new BarrierScene();
    const int threads = int(state.range(1));
    zr::GISettingsBase& gi = scene->room.manager->settings;
    gi.prepassMinSampleRate.value = state.range(0) == 5 ? -4 : 0;
    gi.prepassMaxSampleRate.value = 0;
    scene->frameSettings.renderThreads.value = unsigned(threads);
    SpinningRenderer renderer(scene->aaSettings, &scene->registry);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        renderer.render(*scene->frame, *scene->master, scene->generator.get(), &scene->io);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double samples = double(renderer.samples.load()) / double(state.iterations());
    state.counters["samples"] = samples;
    state.counters["wall ns/sample"] = seconds / double(state.iterations()) / samples * 1e9;
}
BENCHMARK(BM_PassBarrier)
    ->ArgNames({"passes", "threads"})
    ->ArgsProduct({{5, 1}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Rays and irradiance cache samples counted anywhere in the run's tree.
void sumCounters(const zr::StatisticsNode& node, double& rays, double& samples)
{
    for (int type = 0; type < zr::RayCounter::RAY_TYPES; ++type) {
        rays += node.rayCounter.getRayCount(type);
    }
    samples += node.rayCounter.getSampleCount(zr::IRRADIANCE_RAY_CATEGORY);
    for (const zr::StatisticsNode* child : node.children) {
        sumCounters(*child, rays, samples);
    }
}

// The example bake with its default GI (the path tracer cache and the
// irradiance cache, each filled by its frame prepass over the 256 x 256
// light map), stopped after the prepasses. Reports the wall time, the
// irradiance cache's gathered samples and every ray traced per second.
void BM_ExampleFramePrepass(benchmark::State& state)
{
    const unsigned threads = unsigned(state.range(0));
    zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_PROGRESS | zr::LOG_WARNING | zr::LOG_BENCH, false);
    zr::registerCreationHooks();
    const std::vector<std::string> files = {THEQUARN_EXAMPLES_DIR "/room.xml", THEQUARN_EXAMPLES_DIR "/room.qtm",
        THEQUARN_EXAMPLES_DIR "/tallBox.qtm", THEQUARN_EXAMPLES_DIR "/shortBox.qtm"};
    double rays = 0.0;
    double samples = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase> configuration;
        zr::readConfigXML(THEQUARN_EXAMPLES_DIR "/bake.xml", configuration);
        configuration.frameSettings.resolution.value = zr::Vec2<int>(256, 256);
        configuration.frameSettings.autoThreads.value = false;
        configuration.frameSettings.renderThreads.value = threads;
        configuration.giSettings.renderGIPrepassOnly.value = true;
        zr::RioImpl reporter(0.1f);
        zr::RunStatistics statistics("Quarn");
        zr::LayerObserver* observer = nullptr;
        zr::Frame frame(zr::Resolution(0, 0));
        const auto start = std::chrono::steady_clock::now();
        const uint32_t code = zr::runImageBakeAction(files, "", "bench", configuration, 2, false, false,
            zr::OUTPUT_NONE, statistics, &observer, reporter, false, frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        delete observer;
        if (code != 0) {
            state.SkipWithError("the prepass failed");
            break;
        }
        statistics.stop();
        sumCounters(statistics.getRun(), rays, samples);
    }
    const double runs = double(state.iterations());
    state.counters["wall s"] = seconds / runs;
    state.counters["samples"] = samples / runs;
    state.counters["rays/s"] = rays / seconds;
}
BENCHMARK(BM_ExampleFramePrepass)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
