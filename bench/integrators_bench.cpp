// The light integrators at work: brute-force final gathers at 10,000 points
// of a closed room of about 10k triangles (rays/s on 1 and 8 threads), and
// Monte Carlo paths in the furnace, a closed cube of emitting diffuse walls
// (paths/s, rays per path).
#include "config/instantiator.h"
#include "gi/bruteforceli.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/irradiancecacheli.h"
#include "gi/montecarloli.h"
#include "gi/samplingoptions.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/extradata.h"
#include "platform/log.h"
#include "platform/random.h"
#include "scene/gathereventhandler.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/materialinterface.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/intersectionconverter.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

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
        manager.reset(new zr::GIManagerImpl(&scene, gi, &handler));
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
    const uint32_t pathsBefore = mc ? mc->totalPaths.load() : 0;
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
            benchmark::Counter(double(mc->totalPaths.load() - pathsBefore), benchmark::Counter::kIsRate);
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

} // namespace
