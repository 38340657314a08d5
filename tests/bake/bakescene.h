// A small scene for the bake render tests: flat quads lying at (u, v, z)
// of their one UV set, a grey fake shader, an orthographic camera
// "camera1", the settings records a driver hands over, and a stand-in for
// the image bake driver's protocol loop.
#pragma once

#include "bake/hlbakerender.h"
#include "bake/hlrenderrender.h"
#include "bake/hlstrender.h"
#include "baketest.h"
#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/surfacetransfersettings.h"
#include "schema/surfacetransfertexture.h"
#include "schema/texturebakesettings.h"
#include "shading/gathereventhandler.h"
#include "shading/shadingtest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace baketest {

using namespace zr;

class BakeScene {
public:
    explicit BakeScene(bool withCamera = true)
    {
        // Looks down onto the quads from above.
        const float size[2] = {1.0f, 1.0f};
        Mtx4<float> up = Mtx4<float>::identity();
        up.m[12] = 0.5f;
        up.m[13] = 0.5f;
        up.m[14] = 5.0f;
        if (withCamera)
            scene.addCamera(new OrthoCamera("camera1", up, CameraEnvironment(), size));
        shader.reset(new shadingtest::FakeSurfaceShader("grey", Color(0.5f, 0.5f, 0.5f, 1.0f), Color::BLACK, true));
        material.reset(new MaterialInterface("grey", shader.get(), nullptr, nullptr));
        frameSettings.resolution.value = Vec2<int>(32, 32);
        frameSettings.renderThreads.value = 1;
        frameSettings.depthChannel.value = true;
        frameSettings.cameraName.value = "camera1";
    }

    // A quad over UV (u0, v0)-(u1, v1), lying at the same (x, y) and height z.
    Instance* addQuad(const std::string& name, float u0, float v0, float u1, float v1, float z = 0.0f)
    {
        const Vec2<float> uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        VertexList* list = new VertexList(4, 1, 0, false);
        for (int k = 0; k < 4; ++k) {
            list->setVertex(uint64_t(k), Vec3<float>(uv[k].x, uv[k].y, z), Vec3<float>(0.0f, 0.0f, 1.0f));
            list->setUVFrame(uint64_t(k), 0, uv[k], Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
        }
        Shape* shape = createTriangleShape(name, list, {0, 1, 2, 0, 2, 3}, {material.get(), material.get()});
        scene.addShape(shape);
        Instance* instance =
            new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(shadingtest::DEFAULT_FLAGS));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }

    // A target of the texture bake settings over the named surfaces.
    BakeTextureTargetBase& addTarget(const std::string& textureName, const std::vector<std::string>& surfaces)
    {
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = textureName;
        for (const std::string& surface : surfaces) {
            ZRCComplexTypeInstantiator<BakeShapeBase> shape;
            shape.target.value = surface;
            shape.UVScale.value = Vec2<float>(1.0f, 1.0f);
            shape.name.value = surface;
            target.targetSurfaces.add(&shape);
        }
        textureBake.targets.add(&target);
        return *static_cast<BakeTextureTargetBase*>(textureBake.targets.at(int(textureBake.targets.size() - 1)));
    }

    std::unique_ptr<HLBakeRender> makeRender()
    {
        return std::unique_ptr<HLBakeRender>(new HLBakeRender(&scene, frameSettings, aaSettings, adsSettings,
            giSettings, renderSettings, &observer, &io, textureBake, &registry, &statistics, &events));
    }

    // A texture of the transfer settings; each surface is (target, sources,
    // envelopes).
    struct TransferSurface {
        std::string target;
        std::vector<std::string> sources;
        std::vector<std::string> envelopes;
    };
    void addTexture(const std::string& textureName, const std::vector<TransferSurface>& surfaces)
    {
        ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
        texture.textureName.value = textureName;
        for (const TransferSurface& surface : surfaces) {
            ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> target;
            target.target.value = surface.target;
            target.name.value = surface.target;
            target.UVScale.value = Vec2<float>(1.0f, 1.0f);
            for (const std::string& name : surface.sources) {
                ZRCType<std::string> element("element", name);
                target.sourceSurfaces.add(&element);
            }
            for (const std::string& name : surface.envelopes) {
                ZRCType<std::string> element("element", name);
                target.envelopeSurfaces.add(&element);
            }
            texture.targetSurfaces.add(&target);
        }
        transfer.targets.add(&texture);
    }

    std::unique_ptr<HLSTRender> makeTransferRender()
    {
        return std::unique_ptr<HLSTRender>(new HLSTRender(&scene, frameSettings, aaSettings, adsSettings,
            giSettings, renderSettings, &observer, &io, textureBake, transfer, &registry, &statistics, &events));
    }

    std::unique_ptr<HLRenderRender> makeCameraRender()
    {
        return std::unique_ptr<HLRenderRender>(new HLRenderRender(&scene, frameSettings, aaSettings, adsSettings,
            giSettings, renderSettings, &observer, &io, &registry, &statistics, &events));
    }

    Scene scene;
    std::unique_ptr<shadingtest::FakeSurfaceShader> shader;
    std::unique_ptr<MaterialInterface> material;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> transfer;
    IntersectionExtraDataRegistry registry;
    RunStatistics statistics{"run"};
    GatherEventHandler events;
    NullObserver observer;
    zrtest::RecordingIO io;
};

// The command names run for a target, by pass and target name.
inline std::vector<std::string> commandsRun(const RunStatistics& statistics, const std::string& pass,
    const std::string& target)
{
    std::vector<std::string> names;
    for (const StatisticsNode* p : statistics.getRun().children) {
        if (p->name != pass)
            continue;
        for (const StatisticsNode* t : p->children) {
            if (t->name != target)
                continue;
            names.clear();
            for (const StatisticsNode* c : t->children)
                names.push_back(c->name);
        }
    }
    return names;
}

// Steps the render as the driver's pass loop does, up to the first target
// of the first pass; false when a step fails.
inline bool firstTarget(ImageRenderBase& render, RenderPassMap& passes, std::string& name)
{
    if (render.init(&passes) != 0)
        return false;
    render.beginPasses();
    return render.nextPass() && render.nextTarget(name);
}

using FrameVisit = std::function<void(const std::string& target, Frame& frame)>;
using FramePreparation = std::function<void(Frame& frame)>;

// What the image bake driver does with an image render: init, the GI
// prepasses unless merging (the caller sets the render's merge mode), then every pass and target on a fresh frame of
// the target's size, which `prepare` may fill first (a merge's images);
// `visit` sees each rendered frame. The first non-zero result ends the run
// and is returned.
inline uint32_t runBake(ImageRenderBase& render, RenderPassMap& passes, RenderIOInterface& io,
    const FrameVisit& visit = nullptr, const FramePreparation& prepare = nullptr, bool mergeMode = false)
{
    uint32_t result = render.init(&passes);
    if (result != 0)
        return result;
    auto freshFrame = [&]() {
        const Vec2<int>& size = render.getFrameSettings().resolution.value;
        return std::unique_ptr<Frame>(new Frame(Resolution(uint32_t(size.x), uint32_t(size.y))));
    };
    std::string name;
    if (!mergeMode) {
        render.resetPrepasses();
        while (render.nextPrepass() && !io.isAborted()) {
            while (render.nextTarget(name) && !io.isAborted()) {
                std::unique_ptr<Frame> frame = freshFrame();
                if ((result = render.renderPrepassTarget(frame.get())) != 0)
                    return result;
                io.clearFinished();
            }
            if ((result = render.runPrepassStep()) != 0)
                return result;
            io.clearFinished();
        }
        if ((result = render.finishPrepasses()) != 0)
            return result;
    }
    render.beginPasses();
    while (RenderPass* pass = render.nextPass()) {
        (void)pass;
        while (render.nextTarget(name) && !io.isAborted()) {
            std::unique_ptr<Frame> frame = freshFrame();
            if (prepare)
                prepare(*frame);
            if ((result = render.renderTarget(frame.get(), pass->name)) != 0)
                return result;
            if (visit)
                visit(name, *frame);
            io.clearFinished();
        }
    }
    return 0;
}

} // namespace baketest
