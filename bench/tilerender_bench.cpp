// The UV mesh search of the texture bake: building it over a procedural
// unwrapped mesh of 10k, 100k and 1M triangles (the last also on 2, 4 and
// 8 threads), and 10^7 lookups in scanline and in random order over the
// 100k mesh, with the share of lookups the per-thread cache answers. Tile
// orders: building and handing out a 256 x 256 grid of tiles. Camera renders: a 512 x 512 image of a
// ~100k-triangle sphere, one sample per pixel, a constant shader, on 1, 2,
// 4 and 8 render threads. Texture bake: a 1024 x 1024 bake of the ~100k-
// triangle unwrapped mesh, one sample per texel, a constant shader, on 1,
// 2, 4 and 8 threads. The far-texel check of a texture bake's target over
// the 1M-triangle mesh at the origin and far out, and one texture sample
// generator's set-up (each prepass and pass makes one) over it.
#include "benchmeshes.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "intersect/completegrid.h"
#include "platform/renderio.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/texturebakesettings.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/meshsearch.h"
#include "tilerender/rendersamplegenerator.h"
#include "tilerender/texbakesamplegenerator.h"
#include "tilerender/tileorder.h"
#include "tilerender/unresolvedtexels.h"
#include "tilerender/tilerenderer.h"

#include "quietio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace zr;

// An n x n grid of cells over the uv square, two triangles each, with
// every inner vertex moved a little so that no two rows line up.
struct UnwrappedMesh {
    explicit UnwrappedMesh(int n, MaterialInterface* material = nullptr)
    {
        const uint64_t side = uint64_t(n) + 1;
        VertexList* list = new VertexList(side * side, 1, 0, false);
        for (uint64_t j = 0; j < side; ++j) {
            for (uint64_t i = 0; i < side; ++i) {
                float u = float(i) / float(n);
                float v = float(j) / float(n);
                if (i > 0 && j > 0 && i < uint64_t(n) && j < uint64_t(n)) {
                    u += 0.2f / float(n) * std::sin(float(i * 7 + j * 13));
                    v += 0.2f / float(n) * std::cos(float(i * 11 + j * 5));
                }
                const uint64_t k = j * side + i;
                list->setVertex(k, Vec3<float>(u, v, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
                list->setUVFrame(k, 0, Vec2<float>(u, v), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
            }
        }
        std::vector<uint32_t> indices;
        indices.reserve(size_t(n) * size_t(n) * 6);
        for (uint32_t j = 0; j < uint32_t(n); ++j) {
            for (uint32_t i = 0; i < uint32_t(n); ++i) {
                const uint32_t a = j * uint32_t(side) + i;
                const uint32_t c = a + uint32_t(side);
                indices.insert(indices.end(), {a, c + 1, a + 1, a, c, c + 1});
            }
        }
        shape.reset(createTriangleShape("unwrapped", list, indices,
            std::vector<MaterialInterface*>(indices.size() / 3, material)));
        instance.reset(new Instance("unwrapped", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(1)));
        BakeInstanceEntry entry;
        entry.instance = instance.get();
        entry.uvTransform = &identity;
        entries.push_back(entry);
    }

    UVTransform identity;
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    std::vector<BakeInstanceEntry> entries;
};

// Cells per side for about 10k, 100k and 1M triangles.
int cellsFor(int64_t triangles)
{
    return int(std::lround(std::sqrt(double(triangles) / 2.0)));
}

// Args: triangles, threads.
void BM_MeshSearchBuild(benchmark::State& state)
{
    const UnwrappedMesh mesh(cellsFor(state.range(0)));
    const uint32_t threads = uint32_t(state.range(1));
    for (auto _ : state) {
        MeshSearch search;
        search.build(mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange(), threads);
        benchmark::DoNotOptimize(search.getTree());
    }
    state.counters["triangles"] = double(mesh.shape->triangles.size());
    state.counters["triangles/s"] = benchmark::Counter(double(mesh.shape->triangles.size()),
        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshSearchBuild)
    ->ArgNames({"triangles", "threads"})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: 0, the unwrapped mesh of 1M triangles at the origin; 1, the same
// moved by 1e7 along x, where floats lie 1 apart, more than its texels of
// 1/1024. The check a texture bake makes of its target's texels against
// the floats where they lie: near the origin it is judged from the
// instance's box, far out its triangles are walked. No light lies near it.
void BM_UnresolvedTexels(benchmark::State& state)
{
    static const UnwrappedMesh mesh(cellsFor(1000000));
    const bool far = state.range(0) != 0;
    Mtx4<float> placed = Mtx4<float>::identity();
    placed(0, 3) = far ? 1e7f : 0.0f;
    Instance instance("unwrapped", placed, mesh.shape.get(), nullptr, RenderStats(1));
    std::vector<BakeInstanceEntry> entries = mesh.entries;
    entries[0].instance = &instance;
    size_t found = 0;
    for (auto _ : state) {
        found = findUnresolvedTexels(entries, UVRange(), Vec2<int>(1024, 1024), {}).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["warned"] = double(found);
}
BENCHMARK(BM_UnresolvedTexels)->ArgName("far")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Args: triangles, threads. One texture sample generator as each prepass
// and pass of a texture bake makes it for its target, over the unwrapped
// mesh at the origin, into a 1024 x 1024 image.
void BM_TexBakeGeneratorSetUp(benchmark::State& state)
{
    const UnwrappedMesh mesh(cellsFor(state.range(0)));
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBakeSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    frameSettings.renderThreads.value = unsigned(state.range(1));
    for (auto _ : state) {
        IntersectionExtraDataRegistry registry;
        TexBakeSampleGenerator generator(nullptr, textureBakeSettings, renderSettings, frameSettings,
            Vec2<int>(1024, 1024), mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange(), registry);
        benchmark::DoNotOptimize(generator.getMeshSearch());
    }
}
BENCHMARK(BM_TexBakeGeneratorSetUp)
    ->ArgNames({"triangles", "threads"})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int64_t LOOKUPS = 10000000;

// Arg 0: scanline order over a square texture of 10^7 texels; 1: random.
void BM_MeshSearchLookup(benchmark::State& state)
{
    static const UnwrappedMesh mesh(cellsFor(100000));
    MeshSearch search;
    search.build(mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange());
    const bool random = state.range(0) != 0;
    const int side = int(std::sqrt(double(LOOKUPS)));
    int64_t found = 0, cached = 0, done = 0;
    for (auto _ : state) {
        MeshSearchCache cache{};
        uint32_t seed = 12345;
        for (int64_t k = 0; k < LOOKUPS; ++k) {
            Vec2<float> p;
            if (random) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t a = seed >> 8;
                seed = seed * 1664525u + 1013904223u;
                p = Vec2<float>(float(a) * (1.0f / 16777216.0f), float(seed >> 8) * (1.0f / 16777216.0f));
            } else {
                p = Vec2<float>((float(k % side) + 0.5f) / float(side), (float(k / side % side) + 0.5f) / float(side));
            }
            const bool wasValid = cache.valid;
            const Triangle* before = cache.element.triangle;
            MeshSearchElement out;
            if (search.lookup(p, out, cache)) {
                ++found;
                cached += wasValid && cache.valid && cache.element.triangle == before;
            }
        }
        done += LOOKUPS;
    }
    state.counters["lookups/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["found"] = double(found) / double(done);
    state.counters["cache hits"] = double(cached) / double(done);
}
BENCHMARK(BM_MeshSearchLookup)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

namespace {

using namespace zr;

void BM_TileOrder(benchmark::State& state)
{
    const uint32_t scheme = uint32_t(state.range(0));
    int64_t tiles = 0;
    for (auto _ : state) {
        std::unique_ptr<TileInterface> order(createTileOrder(scheme));
        order->init(0, 8191, 0, 8191, 32, 32);
        TileRect t{};
        while (order->nextTile(t)) {
            order->tileDone();
            ++tiles;
        }
        benchmark::DoNotOptimize(order->progress());
    }
    state.counters["tiles/s"] = benchmark::Counter(double(tiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TileOrder)->DenseRange(0, 3)->ArgName("scheme")->Unit(benchmark::kMillisecond);

class ConstantShader : public SurfaceShaderInterface {
public:
    ConstantShader() : SurfaceShaderInterface("constant", nullptr) {}
    void shade(ShaderContext&, Color& out) const override { out = Color(0.5f, 0.25f, 1.0f, 1.0f); }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::BLACK; }
};

using QuietIO = benchio::QuietIO;

struct CameraScene {
    static constexpr int SIZE = 512;

    CameraScene()
        : material("constant", &shader, nullptr, nullptr)
    {
        benchmeshes::flushDenormals();
        // 224 rings x 224 segments: about 100k triangles.
        const benchmeshes::Mesh mesh = benchmeshes::sphere(Vec3<float>(0.0f, 0.0f, 0.0f), 1.5f, 224, 224);
        VertexList* list = new VertexList(mesh.positions.size(), 1, 0, false);
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            list->setVertex(i, mesh.positions[i], mesh.normals[i]);
        }
        Shape* shape = createTriangleShape("sphere", list, mesh.indices,
            std::vector<MaterialInterface*>(mesh.indices.size() / 3, &material));
        scene.addShape(shape);
        scene.addInstance(new Instance("sphere", Mtx4<float>::identity(), shape, nullptr, RenderStats(0xFFFFFFFFu)),
            {}, LIGHT_LINK_NONE);
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));

        Mtx4<float> placed = Mtx4<float>::identity();
        placed(2, 3) = 5.0f;
        const float shift[2] = {0.0f, 0.0f};
        camera.reset(new PerspectiveCamera("camera", placed, CameraEnvironment(), 0.8f, 0.8f, shift, 0, 0, 1.0f, 1.0f));

        frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        frameSettings.depthChannel.value = false;
        frameSettings.motionChannel.value = false;
        aaSettings.minSampleRate.value = 0;
        aaSettings.maxSampleRate.value = 0;
        extraData.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        master.reset(new PassThreadData(ads.get(), &pass, &renderSettings, scene.getLightSet(), nullptr,
            camera.get(), extraData.get(), &frameSettings, nullptr, false));
        generator.reset(new RenderSampleGenerator(camera.get(), ads.get(), SIZE, SIZE));
        frame.reset(new Frame(Resolution(SIZE, SIZE)));
        frame->addLayer(new LinearMemoryLayerT<Color>(pass.name, Resolution(SIZE, SIZE)));
    }
    ~CameraScene() { master->rayCounter.reset(); }

    ConstantShader shader;
    MaterialInterface material;
    Scene scene;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"beauty"};
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> master;
    std::unique_ptr<RenderSampleGenerator> generator;
    std::unique_ptr<Frame> frame;
    QuietIO io;
};

void BM_CameraRender(benchmark::State& state)
{
    static CameraScene* scene = new CameraScene();
    scene->frameSettings.renderThreads.value = unsigned(state.range(0));
    TileRenderer renderer(scene->aaSettings, &scene->registry, nullptr);
    for (auto _ : state) {
        renderer.render(*scene->frame, *scene->master, scene->generator.get(), &scene->io);
    }
    scene->master->rayCounter.reset();
    const double samples = double(state.iterations()) * CameraScene::SIZE * CameraScene::SIZE;
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraRender)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(
    benchmark::kMillisecond);

struct TextureBakeScene {
    static constexpr int SIZE = 1024;

    TextureBakeScene() : material("constant", &shader, nullptr, nullptr), mesh(cellsFor(100000), &material)
    {
        benchmeshes::flushDenormals();
        Mtx4<float> placed = Mtx4<float>::identity();
        placed(2, 3) = 5.0f;
        const float shift[2] = {0.0f, 0.0f};
        camera.reset(new PerspectiveCamera("camera", placed, CameraEnvironment(), 0.8f, 0.8f, shift, 0, 0, 1.0f, 1.0f));
        frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        frameSettings.depthChannel.value = false;
        frameSettings.motionChannel.value = false;
        aaSettings.minSampleRate.value = 0;
        aaSettings.maxSampleRate.value = 0;
        generator.reset(new TexBakeSampleGenerator(camera.get(), textureBakeSettings, renderSettings, frameSettings,
            Vec2<int>(SIZE, SIZE), mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange(), registry));
        extraData.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        master.reset(new PassThreadData(nullptr, &pass, &renderSettings, scene.getLightSet(), nullptr, camera.get(),
            extraData.get(), &frameSettings, nullptr, false));
        frame.reset(new Frame(Resolution(SIZE, SIZE)));
        frame->addLayer(new LinearMemoryLayerT<Color>(pass.name, Resolution(SIZE, SIZE)));
    }
    ~TextureBakeScene() { master->rayCounter.reset(); }

    ConstantShader shader;
    MaterialInterface material;
    UnwrappedMesh mesh;
    Scene scene;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBakeSettings;
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"beauty"};
    std::unique_ptr<Camera> camera;
    std::unique_ptr<TexBakeSampleGenerator> generator;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> master;
    std::unique_ptr<Frame> frame;
    QuietIO io;
};

// Texels per second; the scaling efficiency of n threads is their rate
// over n times the one-thread rate.
void BM_TextureBake(benchmark::State& state)
{
    static TextureBakeScene* scene = new TextureBakeScene();
    const int threads = int(state.range(0));
    scene->frameSettings.renderThreads.value = unsigned(threads);
    TileRenderer renderer(scene->aaSettings, &scene->registry, nullptr);
    for (auto _ : state) {
        renderer.render(*scene->frame, *scene->master, scene->generator.get(), &scene->io);
    }
    scene->master->rayCounter.reset();
    const double texels = double(state.iterations()) * TextureBakeScene::SIZE * TextureBakeScene::SIZE;
    state.counters["texels/s"] = benchmark::Counter(texels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextureBake)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace
