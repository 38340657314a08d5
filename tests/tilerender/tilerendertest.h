// A small image render for the tile renderer tests: a camera that shoots
// one parallel ray per image position onto a large floor, a pass that
// shows where each sample landed, a progress interface that can abort, and
// an observer that records what was pasted.
#pragma once

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "intersect/intersecttest.h"
#include "platform/mutex.h"
#include "platform/renderio.h"
#include "sampling/samplertest.h"
#include "schema/framesettings.h"
#include "shading/shadingtest.h"
#include "tilerender/rendersamplegenerator.h"
#include "tilerender/tilerenderer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tilerendertest {

using namespace zr;
using namespace shadingtest;

using FrameSettings = ZRCComplexTypeInstantiator<FrameSettingsBase>;

// Parallel rays straight down onto z = 0: image position (u, v) starts at
// (u·width, v·height, 10), so a sample at pixel position (x, y) lands on
// (x + 0.5, y + 0.5, 0).
class ImageCamera : public Camera {
public:
    ImageCamera(float width_, float height_, const CameraEnvironment& environment = CameraEnvironment())
        : Camera("probeCamera", Mtx4<float>::identity(), environment), width(width_), height(height_)
    {
    }
    void generateRay(const float imagePosition[2], const float[2], Ray& out) const override
    {
        out.origin = Vec3<float>(imagePosition[0] * width, imagePosition[1] * height, 10.0f);
        out.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
        out.differential = RayDifferential{};
    }
    const float* getPosition() const override { return eye; }
    int getLensSetting() const override { return lensSetting; }
    int isDepthOfFieldEnabled() const override { return depthOfField; }

    float width;
    float height;
    float eye[3] = {0.0f, 0.0f, 10.0f};
    int lensSetting = 0;
    int depthOfField = 0;
};

// The sample's hit position, plus the thread's first random draw of the
// sample when `withRandom` is set, so a tile's values depend on its seed.
class ProbePass : public RenderPass {
public:
    explicit ProbePass(const std::string& name_ = "probe") : RenderPass(name_) { evaluatesSamples = true; }

    void evaluate(ShaderContext& context, SurfaceShaderInterface*, Color& out) override
    {
        const Vec3<float>& p = context.hit->position;
        const float r = withRandom ? context.passData->getRandom().nextFloat() : 0.0f;
        out = Color(p.x, p.y, p.z + r, 1.0f);
        const TLSData* data = getCurrentThreadData();
        if (data && data->table72 && data->table72->capacity() == 64) {
            ++withTable72;
        }
        ++evaluations;
    }

    bool withRandom = false;
    // Samples evaluated on a thread with a 64-entry displaced-triangle cache.
    std::atomic<int> withTable72{0};
    std::atomic<int> evaluations{0};
};

// Counts progress reports and aborts after a given number of them.
class TestIO : public RenderIOInterface {
public:
    bool isAborted() override { return aborted.load(); }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float fraction) override
    {
        lastProgress = fraction;
        if (++reports == abortAfter) {
            aborted = true;
        }
    }
    void abort() override { aborted = true; }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::atomic<bool> aborted{false};
    std::atomic<int> reports{0};
    int abortAfter = -1;
    std::atomic<float> lastProgress{0.0f};
};

// Records every pasted rectangle and every flush.
class RecordingObserver : public LayerObserver {
public:
    RecordingObserver() : mutex(createMutex(true, true)) {}

    void attach(Layer*) override {}
    void notify(const Region& region, const Color*, int32_t, const std::string&) override { record(region); }
    void notify(const Region& region, const float*, uint32_t, int32_t, const std::string&) override
    {
        record(region);
    }
    void synchronize(LayerT<Color>*) override { ++flushes; }

    void record(const Region& region)
    {
        ScopedLock lock(mutex.get());
        pasted.push_back(region);
    }

    std::unique_ptr<ZRMutex> mutex;
    std::vector<Region> pasted;
    std::atomic<int> flushes{0};
};

// A width x height image of the floor, one sample per pixel with a box
// filter, so every pixel shows exactly its own sample.
class RenderFixture {
public:
    RenderFixture(int width_ = 100, int height_ = 70, const CameraEnvironment& environment = CameraEnvironment())
        : width(width_), height(height_), camera(float(width_), float(height_), environment)
    {
        intersecttest::flushDenormals();
        frameSettings.resolution.value = Vec2<int>(width, height);
        frameSettings.tileSize.value = Vec2<int>(32, 32);
        frameSettings.renderThreads.value = 1;
        frameSettings.depthChannel.value = true;
        frameSettings.motionChannel.value = false;
        zrtest::setRates(aaSettings, 0, 0);
        aaSettings.filter.setValue(FilterType::Box);
        aaSettings.filterSize.value = Vec2<float>(1.0f, 1.0f);
        scene.camera = &camera;
    }
    ~RenderFixture()
    {
        if (master) {
            master->rayCounter.reset();
        }
    }

    // The floor under the whole image, then the master record over `pass`.
    void build(RenderPass& pass_, bool withFloor = true)
    {
        if (withFloor) {
            scene.addQuad("floor", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(float(width) + 2.0f, 0.0f, 0.0f),
                Vec3<float>(0.0f, float(height) + 2.0f, 0.0f), scene.material("floor", grey(0.5f)));
        }
        scene.build();
        pass = &pass_;
        masterExtraData.reset(new IntersectionExtraDataManager(&registry, pass ? &pass->extraDataNames : nullptr));
        master.reset(new PassThreadData(scene.ads.get(), pass, &scene.renderSettings, scene.scene.getLightSet(),
            &scene.gi, &camera, masterExtraData.get(), &frameSettings, nullptr, false));
        generator.reset(new RenderSampleGenerator(&camera, scene.ads.get(), width, height));
    }

    // A fresh frame with a colour layer named after the pass, and the depth
    // layer the render command adds when the depth channel is on.
    void newFrame()
    {
        const Resolution size{uint32_t(width), uint32_t(height)};
        frame.reset(new Frame(size));
        Layer* layer = new LinearMemoryLayerT<Color>(pass->name, size);
        layer->addObservers({&observer});
        frame->addLayer(layer);
        if (frameSettings.depthChannel.value) {
            frame->addLayer(new LinearMemoryLayerT<float>("Z", size));
        }
    }

    void render(TileRenderer& renderer)
    {
        renderer.render(*frame, *master, generator.get(), &io);
    }

    std::vector<Color> pixels()
    {
        std::vector<Color> out(size_t(width * height));
        frame->getColorLayer(pass->name)->readRegion(Region(uint32_t(width), uint32_t(height)), out.data(), -1);
        return out;
    }

    int width;
    int height;
    ImageCamera camera;
    TestScene scene;
    FrameSettings frameSettings;
    zrtest::AASettings aaSettings;
    IntersectionExtraDataRegistry registry;
    RenderPass* pass = nullptr;
    std::unique_ptr<IntersectionExtraDataManager> masterExtraData;
    std::unique_ptr<PassThreadData> master;
    std::unique_ptr<RenderSampleGenerator> generator;
    std::unique_ptr<Frame> frame;
    RecordingObserver observer;
    TestIO io;
};

} // namespace tilerendertest
