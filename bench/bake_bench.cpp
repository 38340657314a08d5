// The cost of the bake renders around the rendering itself: one target's
// command list (executor, render command thread, a renderer that does
// nothing) and a whole texture bake through the render protocol, direct
// light only, on 1, 2, 4 and 8 threads.
#include "bake/commandexecutor.h"
#include "bake/hlbakerender.h"
#include "bake/rendercmdthread.h"
#include "bake/renderframecommand.h"
#include "bake/renderpassmap.h"
#include "benchmeshes.h"
#include "quietio.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/extradata.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/gathereventhandler.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/framesettings.h"
#include "shading/materialinterface.h"
#include "shading/shaderinterface.h"
#include "tilerender/tilerenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace zr;

namespace {

using benchio::QuietIO;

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
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO, false);
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    frameSettings.depthChannel.value = false;
    RenderPass pass("beauty");
    PassThreadData record(nullptr, &pass, nullptr, nullptr, nullptr, nullptr, nullptr, &frameSettings, nullptr,
        true);
    NoRenderer renderer;
    GatherEventHandler events;
    Frame frame(Resolution(16, 16));
    NullObserver observer;
    QuietIO io;
    RunStatistics statistics("bench");
    statistics.beginPass("beauty");
    statistics.beginTarget("target");
    for (auto _ : state) {
        CommandExecutor executor;
        executor.addFrameCommand(
            new RenderFrameCommand(&record, &renderer, &events, nullptr, "Baking Texture", "Texture Bake"));
        runFrameCommands(executor, frame, observer, io, statistics);
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO, true);
}
BENCHMARK(BM_TargetListOverhead)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
    static constexpr int SIZE = 512;

    BakeScene() : material("grey", &shader, nullptr, nullptr)
    {
        benchmeshes::flushDenormals();
        const benchmeshes::Mesh mesh = benchmeshes::sphere(Vec3<float>(0.0f, 0.0f, 0.0f), 1.5f, 224, 224);
        // A latitude-longitude unwrap: u along the segments, v along the rings.
        VertexList* list = new VertexList(mesh.positions.size(), 1, 0, false);
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            const Vec3<float>& p = mesh.positions[i];
            const float u = 0.5f + std::atan2(p.y, p.x) / 6.2831853f;
            const float v = 0.5f + std::asin(std::max(-1.0f, std::min(1.0f, p.z / 1.5f))) / 3.1415927f;
            list->setVertex(i, p, mesh.normals[i]);
            list->setUVFrame(i, 0, Vec2<float>(u, v), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
        }
        Shape* shape = createTriangleShape("sphere", list, mesh.indices,
            std::vector<MaterialInterface*>(mesh.indices.size() / 3, &material));
        scene.addShape(shape);
        scene.addInstance(new Instance("sphere", Mtx4<float>::identity(), shape, nullptr, RenderStats(0xFFFFFFFFu)),
            {}, LIGHT_LINK_NONE);
        Mtx4<float> placed = Mtx4<float>::identity();
        placed(2, 3) = 5.0f;
        const float shift[2] = {0.0f, 0.0f};
        scene.addCamera(
            new PerspectiveCamera("camera1", placed, CameraEnvironment(), 0.8f, 0.8f, shift, 0, 0, 1.0f, 1.0f));
        frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        frameSettings.cameraName.value = "camera1";
        aaSettings.minSampleRate.value = 0;
        aaSettings.maxSampleRate.value = 0;
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "sphere";
        ZRCComplexTypeInstantiator<BakeShapeBase> surface;
        surface.target.value = "sphere";
        surface.UVScale.value = Vec2<float>(1.0f, 1.0f);
        target.targetSurfaces.add(&surface);
        textureBake.targets.add(&target);
        getOrCreateRenderPass(passes, "beauty");
    }
    ~BakeScene() { clearRenderPasses(passes); }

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
    static BakeScene* scene = new BakeScene();
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH, false);
    scene->frameSettings.renderThreads.value = unsigned(state.range(0));
    RunStatistics statistics("bench");
    HLBakeRender render(&scene->scene, scene->frameSettings, scene->aaSettings, scene->adsSettings,
        scene->giSettings, scene->renderSettings, &scene->observer, &scene->io, scene->textureBake, &scene->registry,
        &statistics, &scene->events);
    render.init(&scene->passes);
    for (auto _ : state) {
        std::string name;
        render.beginPasses();
        RenderPass* pass = render.nextPass();
        render.nextTarget(name);
        Frame frame(Resolution(BakeScene::SIZE, BakeScene::SIZE));
        if (render.renderTarget(&frame, pass->name) != 0)
            state.SkipWithError("the bake failed");
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS | LOG_INFO | LOG_BENCH, true);
    const double texels = double(state.iterations()) * BakeScene::SIZE * BakeScene::SIZE;
    state.counters["texels/s"] = benchmark::Counter(texels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextureBakeRender)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace
