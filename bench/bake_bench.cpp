// The cost of the bake renders around the rendering itself: one target's
// command list (executor, render command thread, a renderer that does
// nothing) and a whole texture bake through the render protocol, direct
// light only, on 1, 2, 4 and 8 threads.
#include "app/passlists.h"
#include "bake/bakeworkqueue.h"
#include "bake/commandexecutor.h"
#include "bake/hlbakerender.h"
#include "bake/rendercmdthread.h"
#include "bake/renderframecommand.h"
#include "bake/renderpassmap.h"
#include "bake/vertexbakeshadeoperator.h"
#include "benchmeshes.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "quietio.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "sceneio/qmxloader.h"
#include "schema/configroot.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "shading/analyticlights.h"
#include "shading/attenuation.h"
#include "shading/gathereventhandler.h"
#include "shading/phongshader.h"
#include "shading/surfaceshaderinterface.h"
#include "texture/texturefactory.h"
#include "tilerender/pointcloudbakethread.h"
#include "tilerender/tilerenderer.h"
#include "tilerender/vertexbakeoperator.h"
#include "xml/xmldeserializer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zr;

namespace {

using benchio::QuietIO;

// Both render entry points return at once and leave the frame as it was, so a run timed with this
// renderer holds no sampling or shading, only what surrounds the call.
class NoRenderer : public RendererInterface {
public:
    void render(Frame&, PassThreadData&, SampleGenerator*, RenderIOInterface*) override {}
    void renderTiles(Frame&, PassThreadData&, SampleGenerator*) override {}
    bool keepsOutputLayer() override { return true; }
};

// One target's list as the image renders run it: a fresh executor with a
// render-frame command, run on the render command thread and joined.
void BM_TargetListOverhead(benchmark::State& state)
{
    // Log output would be timed along with the commands, so these levels go off before the loop.
    // They are simply switched on again at the end, whatever their state was before.
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO, false);
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    frameSettings.depthChannel.value = false;
    RenderPass pass("beauty");
    // The record is given the addresses of the pass and the frame settings, so both are declared
    // ahead of it and live through the whole loop. The services that a renderer doing nothing has
    // no use for are left null.
    PassThreadData record(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &frameSettings, nullptr,
        true);
    NoRenderer renderer;
    GatherEventHandler events;
    Frame frame(Resolution(16, 16));
    NullObserver observer;
    QuietIO io;
    RunStatistics statistics("bench");
    // Pass and target are opened once, ahead of the loop, which keeps their bookkeeping out of the
    // time per list.
    statistics.beginPass("beauty");
    statistics.beginTarget("target");
    for (auto _ : state) {
        // Built and destroyed inside the loop, so that both costs count towards the figure. The
        // record, renderer and events are reused by address from one iteration to the next.
        CommandExecutor executor;
        executor.addFrameCommand(
            new RenderFrameCommand(&record, &renderer, &events, nullptr, "Baking Texture", "Texture Bake"));
        runFrameCommands(executor, frame, observer, io, statistics);
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO, true);
}
// The work happens on another thread, which the CPU time of the benchmark's own thread would miss,
// so wall time is what counts.
BENCHMARK(BM_TargetListOverhead)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Gives the same grey for every point without reading the context, so shading adds next to nothing
// to the bake's time and the result does not depend on lights or on the tangent frames.
class GreyShader : public SurfaceShaderInterface {
public:
    GreyShader() : SurfaceShaderInterface("grey", nullptr) {}
    void shade(ShaderContext&, Color& out) const override { out = Color(0.5f, 0.5f, 0.5f, 1.0f); }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::BLACK; }
};

// A 512 x 512 texture bake of a UV-unwrapped sphere of about 100k
// triangles through the whole render: the target's surfaces, the sample
// generator's mesh search, the render, bilinear filter and edge dilation.
struct BakeScene {
    // The settings, the frame and the texel count of BM_TextureBakeRender all take the size from
    // here and have to agree.
    static constexpr int SIZE = 512;

    // Sets up everything HLBakeRender needs for one pass and one target: mesh, instance, camera,
    // settings, the target's surface and the "beauty" pass.
    BakeScene() : material("grey", &shader, nullptr, nullptr)
    {
        benchmeshes::flushDenormals();
        // 224 rings of 224 segments give 225 * 224 = 50,400 vertices. The first and last ring of
        // quads keep one triangle per quad, so there are 2 * 223 * 224 = 99,904 triangles.
        const benchmeshes::Mesh mesh = benchmeshes::sphere(Vec3<float>(0.0f, 0.0f, 0.0f), 1.5f, 224, 224);
        // A latitude-longitude unwrap: u along the segments, v along the rings.
        VertexList* list = new VertexList(mesh.positions.size(), 1, 0, false);
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            const Vec3<float>& p = mesh.positions[i];
            const float u = 0.5f + std::atan2(p.y, p.x) / 6.2831853f;
            // Rounding can push p.z / 1.5 slightly past 1 or -1, where asin returns NaN, hence the
            // clamp. Both coordinates end up in 0 to 1: the point (1.5, 0, 0) gets u = 0.5 and v =
            // 0.5.
            const float v = 0.5f + std::asin(std::max(-1.0f, std::min(1.0f, p.z / 1.5f))) / 3.1415927f;
            list->setVertex(i, p, mesh.normals[i]);
            // Every vertex gets the same tangent frame along x and y, whatever the surface's
            // direction; that is enough because GreyShader never reads it.
            list->setUVFrame(i, 0, Vec2<float>(u, v), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
        }
        // The material list has one entry per triangle, hence the index count divided by three.
        Shape* shape = createTriangleShape("sphere", list, mesh.indices,
            std::vector<MaterialInterface*>(mesh.indices.size() / 3, &material));
        scene.addShape(shape);
        scene.addInstance(new Instance("sphere", Mtx4<float>::identity(), shape, nullptr, RenderStats(0xFFFFFFFFu)),
            {}, LIGHT_LINK_NONE);
        Mtx4<float> placed = Mtx4<float>::identity();
        // Moves the camera 5 units along z, outside the sphere's radius of 1.5.
        placed(2, 3) = 5.0f;
        const float shift[2] = {0.0f, 0.0f};
        scene.addCamera(
            new PerspectiveCamera("camera1", placed, CameraEnvironment(), 0.8f, 0.8f, shift, 0, 0, 1.0f, 1.0f));
        frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        // Has to be the name given to the camera above.
        frameSettings.cameraName.value = "camera1";
        // With the lower and upper rate equal, there is no range for the sampling to adapt within,
        // so runs stay comparable.
        aaSettings.minSampleRate.value = 0;
        aaSettings.maxSampleRate.value = 0;
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "sphere";
        ZRCComplexTypeInstantiator<BakeShapeBase> surface;
        // Refers to the sphere by the name that its shape and instance were given above; the two
        // strings have to stay the same.
        surface.target.value = "sphere";
        surface.UVScale.value = Vec2<float>(1.0f, 1.0f);
        // The surface goes into the target before the target goes into the bake settings, so the
        // target is complete when it is added.
        target.targetSurfaces.add(&surface);
        textureBake.targets.add(&target);
        // Only the entry in the map matters here, not the returned pass: the map is what the
        // benchmark hands to init, and nextPass then yields this pass.
        getOrCreateRenderPass(passes, "beauty");
    }
    ~BakeScene() { clearRenderPasses(passes); }

    // The material is constructed with the shader's address and the scene's triangles point at the
    // material. In this order each exists before its user, and destruction in reverse removes the
    // scene first.
    GreyShader shader;
    MaterialInterface material;
    Scene scene;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    IntersectionExtraDataRegistry registry;
    GatherEventHandler events;
    NullObserver observer;
    QuietIO io;
    RenderPassMap passes;
};

// Texels per second of the bake's one target; the speed-up of n threads is
// their rate over the one-thread rate.
void BM_TextureBakeRender(benchmark::State& state)
{
    // Built on the first call and kept for the life of the process, so the runs at all four thread
    // counts share one scene and its construction is never timed.
    static BakeScene* scene = new BakeScene();
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH, false);
    // Written before the render is constructed from these settings, since the shared scene still
    // holds the previous run's count.
    scene->frameSettings.renderThreads.value = unsigned(state.range(0));
    RunStatistics statistics("bench");
    HLBakeRender render(&scene->scene, scene->frameSettings, scene->aaSettings, scene->adsSettings,
        scene->giSettings, scene->renderSettings, &scene->observer, &scene->io, scene->textureBake, &scene->registry,
        &statistics, &scene->events);
    render.init(&scene->passes);
    for (auto _ : state) {
        std::string name;
        // Starts the walk over the passes afresh, without which a second iteration would have no
        // pass left. With one pass and one target, a single nextPass and a single nextTarget
        // replace the loops of BM_RoomDirectBake.
        render.beginPasses();
        RenderPass* pass = render.nextPass();
        render.nextTarget(name);
        // A new frame for each iteration, so allocating its layers is part of the measured time.
        Frame frame(Resolution(BakeScene::SIZE, BakeScene::SIZE));
        if (render.renderTarget(&frame, pass->name) != 0)
            state.SkipWithError("the bake failed");
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH, true);
    // Counts the whole map, 512 * 512 = 262,144 texels per iteration, whether or not the sphere's
    // unwrap covers them.
    const double texels = double(state.iterations()) * BakeScene::SIZE * BakeScene::SIZE;
    state.counters["texels/s"] = benchmark::Counter(texels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextureBakeRender)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(
    benchmark::kMillisecond);

// A million points on a 1000 x 1000 grid facing +z, shaded through a
// bake operator: nothing at all, or a one-light Phong shader (no shadows),
// the values stored per point.
struct PointQueueScene {
    static constexpr uint32_t SIDE = 1000;
    static constexpr uint32_t POINTS = SIDE * SIDE;

    PointQueueScene() : phong("phong", Color(0.8f, 0.6f, 0.4f, 1.0f)), material("phong", &phong, nullptr, nullptr)
    {
        benchmeshes::flushDenormals();
        auto* list = new VertexList(POINTS);
        std::vector<uint32_t> indices(POINTS);
        for (uint32_t i = 0; i < POINTS; ++i) {
            // Points run along x first, one unit apart: point 2345 lies at (345, 2, 0), and the
            // last one at (999, 999, 0).
            list->setVertex(i, Vec3<float>(float(i % SIDE), float(i / SIDE), 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
            indices[i] = i;
        }
        shape.reset(createPointShape("points", list, indices, &material));
        instance.reset(new Instance("points", Mtx4<float>::identity(), shape.get(), &material, RenderStats(0x4EDFFu)));
        // The instance is not added to any Scene, so its index is set by hand; 0 is also its place
        // in `sources`.
        instance->setIndex(0);
        sources.push_back(instance.get());
        Mtx4<float> at = Mtx4<float>::identity();
        const Vec3<float> position(500.0f, 500.0f, 200.0f);
        // Elements 12 to 14 hold the translation. The light receives both this matrix and the
        // position itself, so the two must name the same point, 200 units above the middle of the
        // grid.
        at.m[12] = position.x;
        at.m[13] = position.y;
        at.m[14] = position.z;
        LightScales scales;
        scales.fill(1.0f);
        lights.addLight(new SimplePointLight(at, position, 3.4028235e38f, Color(1.0f, 1.0f, 1.0f, 1.0f), false,
            new StandardAttenuation(0.0f), 0, 0, 0.0f, 1, 0, 0.0f, {}, {}, scales, "key"));
        // Comes after the light is added, as the tree is built over the lights in the set. The box
        // encloses the points, 0 to 999 at z = 0, and the light at z = 200, with a margin of at
        // least 10.
        lights.buildTree(BoundingBox(Vec3<float>(-10.0f, -10.0f, -10.0f), Vec3<float>(1010.0f, 1010.0f, 210.0f)));
    }

    // The order matters: the material holds the shader's address, the shape the material's and the
    // instance the shape's, so destruction in reverse never leaves a user behind its target.
    PhongShader phong;
    MaterialInterface material;
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    std::vector<const Instance*> sources;
    LightSet lights{true};
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    IntersectionExtraDataRegistry registry;
    GatherEventHandler events;
};

// Leaves the result floats untouched, so in these runs the stored values carry no meaning and only
// the time does.
class NoOperator : public VertexBakeOperator {
public:
    void evaluate(ShaderContext&, float*) override {}
};

// Points per second that n bake threads take from one queue, shade and
// store: every point is one trip through the queue's lock and one through
// the result lock, so the no-op operator shows what the locks allow.
void BM_PointQueue(benchmark::State& state)
{
    static PointQueueScene* scene = new PointQueueScene();
    const bool phong = state.range(0) != 0;
    const uint32_t workers = uint32_t(state.range(1));
    NoOperator none;
    VertexBakeShadeOperator shade(&scene->events);
    // The two operators are unrelated derived types, so one branch is cast to the base to give the
    // conditional a common type.
    VertexBakeOperator* bakeOperator = phong ? static_cast<VertexBakeOperator*>(&shade) : &none;
    PassThreadData record(nullptr, nullptr, &scene->renderSettings, &scene->lights, nullptr, nullptr, nullptr,
        &scene->frameSettings, nullptr, true);
    for (auto _ : state) {
        // A run uses the queue up, so each iteration needs a new one, and its set-up is timed too.
        // It is declared before the threads that point to it and therefore outlives them.
        BakeWorkQueue queue;
        queue.init(scene->sources, true, 4);
        std::vector<std::unique_ptr<PointCloudBakeThread>> threads;
        for (uint32_t i = 0; i < workers; ++i) {
            threads.emplace_back(new PointCloudBakeThread(i, &queue, nullptr, bakeOperator, record, &scene->registry));
            threads.back()->start();
        }
        for (auto& thread : threads) {
            thread->join();
            // Each worker counts in its own data, which is read only after its join; reading
            // earlier would race with the worker.
            record.rayCounter.merge(thread->getPassThreadData().rayCounter);
        }
        float fraction = 0.0f;
        // All workers have been joined by now, so a true result means that they stopped with
        // points still in the queue and the rate would be wrong.
        if (queue.getProgress(fraction))
            state.SkipWithError("points were left");
    }
    // Counted rays are of no interest here.
    record.rayCounter.reset();
    state.counters["points/s"] =
        benchmark::Counter(double(PointQueueScene::POINTS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Eight runs: each operator with each worker count. The order of the lists fixes what range(0) and
// range(1) mean in the function and has to match the names.
BENCHMARK(BM_PointQueue)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"phong", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The example room's light map with the example configuration, direct
// light only, at 512 x 512: the scene is loaded and its passes built once.
struct RoomBake {
    static constexpr int SIZE = 512;

    RoomBake()
    {
        // The file is read first and the overrides follow; the other way round, it could overwrite
        // them.
        readConfigXML(THEQUARN_EXAMPLES_DIR "/bake.xml", configuration);
        configuration.giSettings.enableGI.value = false;
        configuration.frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        // BM_RoomDirectBake sets the number of render threads itself, so the automatic choice is
        // turned off.
        configuration.frameSettings.autoThreads.value = false;
        loader.reset(new QMXLoader(configuration.aoSettings, configuration.vertexBakeSettings, &textures,
            configuration.pointCloudBakeSettings, &events));
        const std::vector<std::string> files = {THEQUARN_EXAMPLES_DIR "/room.xml", THEQUARN_EXAMPLES_DIR "/room.qtm",
            THEQUARN_EXAMPLES_DIR "/tallBox.qtm", THEQUARN_EXAMPLES_DIR "/shortBox.qtm"};
        std::string error;
        // The passes are built only once the scene has loaded, as && stops at the first failure;
        // either failure leaves ok false.
        ok = loader->load(files, scene, configuration.renderSettings, configuration.frameSettings,
                 configuration.giSettings, configuration.environmentSettings, configuration.aaSettings,
                 configuration.adsSettings, configuration.textureBakeSettings, configuration.vertexBakeSettings,
                 configuration.surfaceTransferSettings, configuration.pointCloudBakeSettings, &io, error) &&
            buildTextureBakePasses(configuration.textureBakeSettings.renderComponents, passes, scene, registry,
                configuration, false, events, &io);
    }
    // Runs before any member is destroyed, so the passes are released while the scene, registry
    // and configuration they were built from still exist.
    ~RoomBake() { clearRenderPasses(passes); }

    ZRCComplexTypeInstantiator<ZRConfigBase> configuration;
    GatherEventHandler events;
    TextureFactory textures;
    std::unique_ptr<QMXLoader> loader;
    // Released before the loader, which owns the scene's materials.
    Scene scene;
    IntersectionExtraDataRegistry registry;
    RenderPassMap passes;
    NullObserver observer;
    QuietIO io;
    bool ok = false;
};

// Texels per second of the room's light map on n render threads (every
// pass counted); the speed-up of n threads is their rate over the
// one-thread rate.
void BM_RoomDirectBake(benchmark::State& state)
{
    // Switched off before the room is first built, so that loading is silent as well.
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH | LOG_WARNING, false);
    static RoomBake* room = new RoomBake();
    // The room is built only once, so a failed load is not retried: every thread count reports the
    // same error.
    if (!room->ok) {
        state.SkipWithError("the example room could not be loaded");
        return;
    }
    ZRConfigBase& c = room->configuration;
    c.frameSettings.renderThreads.value = unsigned(state.range(0));
    // Declared outside the block because the counter is set after it. The block destroys the
    // render and its statistics while logging is still off.
    double texels = 0.0;
    {
        RunStatistics statistics("bench");
        HLBakeRender render(&room->scene, c.frameSettings, c.aaSettings, c.adsSettings, c.giSettings,
            c.renderSettings, &room->observer, &room->io, c.textureBakeSettings, &room->registry, &statistics,
            &room->events);
        if (render.init(&room->passes) != 0)
            state.SkipWithError("the bake refused to start");
        for (auto _ : state) {
            render.beginPasses();
            while (RenderPass* pass = render.nextPass()) {
                std::string name;
                while (render.nextTarget(name)) {
                    // Asked of the render after nextTarget, not taken from the configuration, so
                    // the frame and the texel count follow the size in force for this target.
                    const Vec2<int>& size = render.getFrameSettings().resolution.value;
                    Frame frame(Resolution(uint32_t(size.x), uint32_t(size.y)));
                    if (render.renderTarget(&frame, pass->name) != 0)
                        state.SkipWithError("the bake failed");
                    // Adds up over passes, targets and iterations: three passes over one 512 x 512
                    // target would give 786,432 per iteration. The total therefore goes into the
                    // counter without multiplying by the iterations.
                    texels += double(size.x) * double(size.y);
                }
            }
        }
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH | LOG_WARNING, true);
    state.counters["texels/s"] = benchmark::Counter(texels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoomDirectBake)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace
