// Benchmarks of the lights and shaders: the light tree over 10 000 point
// lights (build, and queries with the lights they visit), Phong shading
// under 1, 8 and 64 lights with shadows off and on, an area light's cosine
// factor above the horizon and cut by it, light probe shading on every
// thread with and without jitter, and probe construction from an 8192 x
// 4096 image. Run by hand.
#include "imageio/colorserializer.h"
#include "imageio/imagereader.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/random.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/environmentsettings.h"
#include "schema/rendersettings.h"
#include "shading/analyticlights.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/lightprobe.h"
#include "shading/passthreaddata.h"
#include "shading/phongshader.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "texture/texturefactory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace zr;

namespace {

// Every entry is 1, so no light built with these scales differs from another by its scale.
LightScales ones()
{
    LightScales s;
    s.fill(1.0f);
    return s;
}

// The position goes in twice, as the matrix translation (elements 12 to 14) and as its own
// argument; the two must agree. The light is allocated here and handed on as a raw pointer, which
// the callers pass straight to addLight.
SimplePointLight* pointAt(const Vec3<float>& p, float reach, bool shadows)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[12] = p.x;
    m.m[13] = p.y;
    m.m[14] = p.z;
    return new SimplePointLight(m, p, reach, Color(0.2f, 0.2f, 0.2f, 1.0f), shadows, new StandardAttenuation(0.0f),
        0, 0, 0.0f, 1, 0, 0.0f, {}, {}, ones(), "point");
}

const BoundingBox WORLD(Vec3<float>(-100, -100, -100), Vec3<float>(100, 100, 100));

// 10 000 lights of reach 5 spread over the world box.
void fillLights(LightSet& set, int count, RandomGenerator& rng)
{
    for (int i = 0; i < count; ++i) {
        const Vec3<float> p(-100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat());
        set.addLight(pointAt(p, 5.0f, false));
    }
}

// The lights are placed before the timed loop, so an iteration measures buildTree alone, run again
// over the same 10 000 lights. The fixed seed gives the same positions in each run, which keeps
// timings and node counts comparable.
void BM_LightTreeBuild(benchmark::State& state)
{
    RandomGenerator rng(1);
    LightSet set(true);
    fillLights(set, 10000, rng);
    for (auto _ : state) {
        set.buildTree(WORLD);
        benchmark::DoNotOptimize(set.tree.nodeCount);
    }
    state.counters["nodes"] = double(set.tree.nodeCount);
}
BENCHMARK(BM_LightTreeBuild)->Unit(benchmark::kMillisecond);

// Arg 0: all lights in the tree; arg 512: 512 more added after the build.
void BM_LightTreeQuery(benchmark::State& state)
{
    RandomGenerator rng(2);
    LightSet set(true);
    fillLights(set, 10000, rng);
    set.buildTree(WORLD);
    // These lights join the set after buildTree, and no second build follows. The timed queries
    // and the visit count below therefore both see the tree as addLight leaves it.
    fillLights(set, int(state.range(0)), rng);
    std::vector<Vec3<float>> points;
    for (int i = 0; i < 4096; ++i) {
        points.emplace_back(-100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat());
    }
    size_t q = 0;
    int64_t found = 0;
    for (auto _ : state) {
        LightSetIterator it;
        // The mask wraps the index and works only because the number of points, 4096, is a power
        // of two: query 4096 starts again at point 0. Changing the point count means changing the
        // mask too.
        it.beginAt(set, Instance::NO_INDEX, points[q++ & 4095]);
        while (LightSource* light = it.next()) {
            benchmark::DoNotOptimize(light);
            ++found;
        }
    }
    // Lights visited per query: those on the path, linked or not.
    int64_t visited = 0;
    // This walk repeats the descent outside the timed loop, so counting costs the queries nothing.
    // It adds up the lists of inner nodes as well as the leaf, because a light may be stored at
    // any node on the path from the root.
    for (const Vec3<float>& p : points) {
        const LightKDTree& tree = set.tree;
        const LightKDTree::Node* node = tree.rootNode();
        while (node) {
            visited += int64_t(node->lights.size());
            if (node->isLeaf()) {
                break;
            }
            const float c = node->axis == 0 ? p.x : (node->axis == 1 ? p.y : p.z);
            // The child below the plane lies directly after its parent in the node array, and only
            // the child above is stored as an index. A coordinate equal to the split goes above:
            // with split 10, c = 9.9 takes node + 1 and c = 10 takes aboveChild.
            node = node->split > c ? node + 1 : tree.nodeAt(node->aboveChild);
        }
    }
    // The two averages have different bases: visited is taken once over the 4096 points, found
    // over all timed iterations. They cover the same points equally only when the iteration count
    // is a multiple of 4096.
    state.counters["visited"] = double(visited) / double(points.size());
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_LightTreeQuery)->Arg(0)->Arg(512);

// A floor of two triangles under a ring of lights, with its grid and one
// thread's pass data.
struct PhongScene {
    // Indirect light is black here, so shading times contain no global illumination work. The two
    // SH methods leave the caller's arrays untouched.
    class NoGI : public GIManager {
    public:
        void getDiffuseRadiance(ShaderContext&, Color& out) override { out = Color::BLACK; }
        void getIrradiance(ShaderContext&, Color& out) override { out = Color::BLACK; }
        void getDynamicSH(ShaderContext&, float*, float*, float*, uint32_t) override {}
        void getRadianceSH(ShaderContext&, float*, float*, float*, uint32_t) override {}
    };

    // All setup happens here, ending with one traced ray whose converted hit is kept in `hit`. The
    // benchmarks then shade that single point repeatedly without tracing the camera ray again.
    PhongScene(int lightCount, bool shadows)
        : shader("floor", true, 1, 1, 1, 1, 1, 1, 1, "", Color(0.8f, 0.7f, 0.6f, 1.0f), 1.0f, false, "", "",
              Color::BLACK, 1.0f, false, "", "", Color::BLACK, 1.0f, false, "", "", Color::BLACK, 1.0f, false, "",
              "", Color(0.2f, 0.2f, 0.2f, 1.0f), 1.0f, false, "", "", "", "", Color::BLACK, 1.0f, false, "", 20.0f,
              nullptr, 1.0f, false),
          material("floor", &shader, nullptr, nullptr)
    {
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_BENCH | LOG_PROGRESS, false);
        VertexList* list = new VertexList(4, 1, 0, false);
        const Vec3<float> up(0, 0, 1);
        list->setVertex(0, Vec3<float>(-10, -10, 0), up);
        list->setVertex(1, Vec3<float>(10, -10, 0), up);
        list->setVertex(2, Vec3<float>(10, 10, 0), up);
        list->setVertex(3, Vec3<float>(-10, 10, 0), up);
        // Both triangles share the diagonal from vertex 0 to vertex 2, and the material list has
        // one entry per triangle.
        Shape* shape = createTriangleShape("floor", list, {0, 1, 2, 0, 2, 3}, {&material, &material});
        scene.addShape(shape);
        scene.addInstance(new Instance("floor", Mtx4<float>::identity(), shape, nullptr, RenderStats(0x4FFFF)), {},
            LIGHT_LINK_NONE);
        // The lights stand evenly on a circle of radius 3 at height 4; with 8 lights they are 45
        // degrees apart. A count of 0 is valid, since the division by lightCount sits inside the
        // loop and is then never reached.
        for (int i = 0; i < lightCount; ++i) {
            const float a = 6.2831853f * float(i) / float(lightCount);
            scene.addLight(pointAt(Vec3<float>(3 * std::cos(a), 3 * std::sin(a), 4), 1e30f, shadows), {},
                LIGHT_LINK_NONE);
        }
        // Links and the light tree are completed after the last light is added and before the pass
        // data receives the light set.
        scene.resolveLightLinks();
        scene.getLightSet()->buildTree(WORLD);
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        extraData.reset(new IntersectionExtraDataManager(nullptr, nullptr));
        pass.reset(new PassThreadData(ads.get(), &renderPass, &renderSettings, scene.getLightSet(), &gi, nullptr,
            extraData.get(), nullptr, nullptr, false));
        // The ray falls straight down and meets the floor at (0.5, 0.25, 0), at distance 5. As x
        // is greater than y, the point lies inside triangle 0, 1, 2 and off the shared diagonal.
        // The result of the trace is not tested, so the floor must stay under this ray.
        ray.origin = Vec3<float>(0.5f, 0.25f, 5.0f);
        ray.direction = Vec3<float>(0, 0, -1);
        ray.differential = RayDifferential{};
        ray.seedWord = 0;
        Intersection found;
        found.clear();
        ads->intersectUnbounded(ray, found, pass->rayCounter);
        IntersectionConverter converter(found, ray, hit, *pass);
        // The primitive calls back into the converter for its own type, and this call is what
        // fills `hit` from the raw intersection.
        found.primitive->accept(converter);
    }

    // Declaration order matters. The material takes the shader's address, and members are
    // destroyed in reverse, so the pass data goes before the grid, the extra data manager, the
    // settings and the scene it points to.
    Scene scene;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    PhongShader shader;
    MaterialInterface material;
    NoGI gi;
    RenderPass renderPass;
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> pass;
    Ray ray;
    ShadingIntersection hit;
};

void BM_PhongShade(benchmark::State& state)
{
    PhongScene world(int(state.range(0)), state.range(1) != 0);
    ShaderContext context(&world.hit, &world.ray, world.pass.get());
    context.componentMask = ComponentDiffuse | ComponentSpecular | ComponentShadow;
    for (auto _ : state) {
        Color out;
        world.shader.shade(context, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PhongShade)->ArgsProduct({{1, 8, 64}, {0, 1}});

// The cosine factor of a 0.5 x 0.5 area light at y = 1.99 facing down, one
// point per iteration along a 1000-point raster: arg 0 on the floor below
// it (the light wholly above the horizon), 1 on plates facing +x whose
// planes cut it.
void BM_AreaLightFactor(benchmark::State& state)
{
    // Elements 0 to 2, 4 to 6 and 8 to 10 are the images of the local axes: x goes to +z and y to
    // +x, both scaled by 0.25, and z goes to +y. The light thus lies in a horizontal plane,
    // reaching 0.25 from its centre along x and z.
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[0] = 0.0f, m.m[2] = 0.25f;
    m.m[4] = 0.25f, m.m[5] = 0.0f;
    m.m[9] = 1.0f, m.m[10] = 0.0f;
    m.m[13] = 1.99f;
    SimpleAreaLight light(m, Vec3<float>(0.0f, 1.99f, 0.0f), 1e30f, Color(4.0f, 4.0f, 4.0f, 1.0f), false,
        new StandardAttenuation(0.0f), 0, 0, 0.0f, 1, 0, ones(), false, "area");
    const bool cut = state.range(0) != 0;
    const Vec3<float> normal = cut ? Vec3<float>(1.0f, 0.0f, 0.0f) : Vec3<float>(0.0f, 1.0f, 0.0f);
    uint32_t k = 0;
    double sum = 0.0;
    for (auto _ : state) {
        // k runs through 40 columns and 25 rows. For k = 41, a = 0.025 and b = 0.04, giving the
        // floor point (-0.95, 0, -0.92) or the plate point (-0.228, 0.076, 0.1). Plate x stays
        // between -0.24 and 0.228, inside the light's extent of 0.25 either way, so each plate's
        // plane crosses the light.
        const float a = float(k % 40) / 40.0f, b = float(k / 40) / 25.0f;
        const Vec3<float> p = cut ? Vec3<float>(-0.24f + 0.48f * a, 1.9f * b, 0.1f)
                                  : Vec3<float>(2.0f * a - 1.0f, 0.0f, 2.0f * b - 1.0f);
        sum += light.cosineFactor(p, normal);
        k = (k + 1) % 1000;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["factors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AreaLightFactor)->Arg(0)->Arg(1);

// A synthetic sky of `width` x `height` pixels: a bright sun in a soft
// gradient, delivered through the reader interface without a file.
class SkyReader : public ImageReader {
public:
    SkyReader(int32_t w, int32_t h) : width(w), height(h) {}
    bool isHDR() const override { return true; }
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination, ColorSerializer& sink) override
    {
        unsigned char* out = static_cast<unsigned char*>(destination);
        // Both bounds are inclusive, so a full image is requested with max = (width - 1, height -
        // 1). Pixels are written row by row without padding, and the serializer decides how many
        // bytes each one takes.
        for (int y = min.y; y <= max.y; ++y) {
            for (int x = min.x; x <= max.x; ++x) {
                // The sun's centre uses integer division: (341, 341) in a 1024 x 512 image. Its
                // radius is just under 20 pixels at any resolution, so it covers a smaller share
                // of a larger image.
                const float dx = float(x - width / 3), dy = float(y - height * 2 / 3);
                const float sun = dx * dx + dy * dy < 400.0f ? 50.0f : 0.0f;
                const float sky = 0.2f + 0.8f * float(y) / float(height);
                sink.fromColor(Color(sky + sun, sky + sun, sky * 1.2f + sun, 1.0f), out);
                out += sink.getPixelSize();
            }
        }
    }
    int32_t getWidth() const override { return width; }
    int32_t getHeight() const override { return height; }
    std::string getFileName() const override { return "sky.bench"; }

private:
    int32_t width, height;
};

class SkyFactory : public IRFactory {
public:
    SkyFactory(int32_t w, int32_t h) : width(w), height(h) {}
    ImageReader* createReader(const std::string&, const std::string&, const std::string&, const std::string&,
        const std::string&, ImageInfo& info) override
    {
        info.bitsPerChannel = 32;
        return new SkyReader(width, height);
    }
    int32_t width, height;
};

// The suffix of "sky.bench" matches the key under which the reader factory is registered. The
// texture factory and the settings are locals that end with this call, so the light can rely on
// them only while it is being constructed.
std::unique_ptr<KDHDRLight> skyProbe(int32_t w, int32_t h, float bandingVsNoise, bool shadows, int32_t samples)
{
    TextureFactory factory;
    factory.registerImageReader("bench", new SkyFactory(w, h));
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> settings;
    settings.iblImageFile.value = "sky.bench";
    settings.iblSamples.value = samples;
    settings.iblBandingVsNoise.value = bandingVsNoise;
    settings.iblShadows.value = shadows;
    return std::unique_ptr<KDHDRLight>(new KDHDRLight(settings, factory));
}

void BM_ProbeConstruction(benchmark::State& state)
{
    for (auto _ : state) {
        auto probe = skyProbe(8192, 4096, 1.0f, true, 300);
        benchmark::DoNotOptimize(probe->regions.data());
    }
}
BENCHMARK(BM_ProbeConstruction)->Unit(benchmark::kMillisecond)->Iterations(1);

// 512 regions with shadow rays; arg: bandingVsNoise x 100. Every thread has
// its own pass data over one scene.
void BM_ProbeShade(benchmark::State& state)
{
    // The function runs on several threads at once, and these statics are shared by all of them
    // and by later runs. The first thread to take the lock builds the scene and both probes; the
    // others wait and find them ready, so setup stays outside the timed loop.
    static std::mutex setupMutex;
    static std::unique_ptr<PhongScene> world;
    static std::unique_ptr<KDHDRLight> probe[2];
    const int variant = state.range(0) ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(setupMutex);
        if (!world) {
            // With no point lights in the scene, it supplies just the floor, the grid and the
            // prepared hit.
            world.reset(new PhongScene(0, false));
            probe[0] = skyProbe(1024, 512, 0.0f, true, 300);
            probe[1] = skyProbe(1024, 512, 1.0f, true, 300);
        }
    }
    PassThreadData pass(world->ads.get(), &world->renderPass, &world->renderSettings, world->scene.getLightSet(),
        &world->gi, nullptr, nullptr, nullptr, nullptr, false);
    IntersectionExtraDataManager extra(nullptr, nullptr);
    pass.extraDataManager = &extra;
    // The context takes plain pointers to the hit and the ray, so each thread works on its own
    // copies instead of sharing those in `world`.
    ShadingIntersection hit = world->hit;
    Ray ray = world->ray;
    ShaderContext context(&hit, &ray, &pass);
    for (auto _ : state) {
        Color out;
        probe[variant]->illuminate(out, hit.position, hit.normal, context, true);
        benchmark::DoNotOptimize(out);
    }
}
// This runs with 1, 2, 4 and 8 threads. Wall time is the measure, so the results show how
// throughput grows with the thread count.
BENCHMARK(BM_ProbeShade)->Arg(0)->Arg(100)->ThreadRange(1, 8)->UseRealTime();

} // namespace
