// The vertex and point prepasses of the path tracer cache, made by the
// cache's factories over a white plane under a grey sky: every path
// deposits once where it starts, so the cache's sample counts there count
// the paths.
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "ptcache/pathtracerprerenderer.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/vertexbakesettings.h"
#include "testsupport.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zr;
using namespace giscenes;
using ::testing::HasSubstr;
using ::testing::Not;

// Progress that records what the command did with it.
class PrepassIO : public pttest::TestIO {
public:
    void setProgressTitle(const std::string& t) override { title = t; }
    std::string title;
};

// The plane and sky, the cache prepared over them and the render's
// records for `threads` render threads.
class Prepass {
public:
    explicit Prepass(float pathsPerSample, uint32_t threads = 1, float spacing = 100.0f)
    {
        s.setSky(grey(0.5f));
        plane = s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        s.gi.ptAccuracy.value = pathsPerSample;
        s.gi.ptConservativeEnergyLimit.value = 1.0f;
        // 100: one cached point takes every deposit.
        s.gi.ptPointSize.value = spacing;
        s.build();
        frame.renderThreads.value = threads;
        vertexBake.vertexBakeSamplingOptions.Type.setValue(VertexSamplingType::PerVertex);
        threadData.reset(new PassThreadData(s.ads.get(), &s.renderPass, &s.renderSettings, s.manager->renderLightSet,
            s.manager.get(), s.camera.get(), s.extraData[0].get(), &frame, nullptr, false));
        cache.prepare(&s.scene, s.manager.get());
    }
    ~Prepass() { threadData->rayCounter.reset(); }

    // The vertex prepass over `targets`, made by the cache.
    bool runVertex(const std::vector<const Instance*>& targets, PrepassIO& io)
    {
        createVertexSampleSet(set, targets, true, 4, &vertexBake.vertexBakeSamplingOptions);
        std::unique_ptr<CommandInterface> command(cache.createVertexPrepass(threadData.get(), &s.scene, &s.handler,
            &registry, &set, &generator, &vertexBake));
        if (!command) {
            ADD_FAILURE() << "no vertex prepass";
            return false;
        }
        EXPECT_EQ(command->getName(), "Path Tracer Prepass (Vertex)");
        return command->execute(io);
    }

    // `count` white points at (0.01 i, 0, 0.5) facing up, seen by GI, as
    // the point bake's one source, and the point prepass over them made by
    // the cache.
    bool runPoints(uint32_t count, PrepassIO& io, MaterialInterface* material = nullptr)
    {
        auto* list = new VertexList(count);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < count; ++i) {
            list->setVertex(i, Vec3<float>(0.01f * float(i), 0.0f, 0.5f), Vec3<float>(0.0f, 0.0f, 1.0f));
            indices.push_back(i);
        }
        points.reset(createPointShape("points", list, indices, material ? material : s.material("dot", grey(1.0f))));
        pointInstance.reset(
            new Instance("points", Mtx4<float>::identity(), points.get(), nullptr, RenderStats(DEFAULT_FLAGS)));
        sources = {pointInstance.get()};
        queue.init(sources, false, 4);
        std::unique_ptr<CommandInterface> command(cache.createPointCloudPrepass(threadData.get(), &s.scene,
            &s.handler, &registry, &queue, &pointBake, &pointBake));
        if (!command) {
            ADD_FAILURE() << "no point prepass";
            return false;
        }
        EXPECT_EQ(command->getName(), "Path Tracer Prepass (Point Cloud)");
        return command->execute(io);
    }

    // Paths deposited into the cache at or above `minZ`.
    int64_t deposits(float minZ = -1.0f) const
    {
        int64_t sum = 0;
        for (const PointSample* p : cache.pointCloud->samples) {
            const auto* s = static_cast<const PathTracerSample*>(p);
            sum += s->position.z >= minZ ? s->numSamples : 0;
        }
        return sum;
    }

    GIScene s;
    Instance* plane = nullptr;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBake;
    IntersectionExtraDataRegistry registry;
    VertexBakeSampleGenerator generator{vertexBake, registry};
    VertexSampleSet set;
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pointBake;
    std::unique_ptr<Shape> points;
    std::unique_ptr<Instance> pointInstance;
    std::vector<const Instance*> sources;
    BakeWorkQueue queue;
    std::unique_ptr<PassThreadData> threadData;
    PathTracerCache cache;
};

TEST(PathTracePrepass, VertexPrepassTracesItsPathsFromEveryVertex)
{
    struct Case {
        float paths;
        uint32_t threads;
    };
    // No render thread runs the prepass on one, without a warning of its
    // own: the start-up has given it.
    const Case cases[] = {{1.0f, 1}, {2.0f, 4}, {3.0f, 0}};
    for (const Case& c : cases) {
        Prepass p(c.paths, c.threads);
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(p.runVertex({p.plane}, io)) << c.paths;
        const std::string& log = capture.text();
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        EXPECT_EQ(p.deposits(), int64_t(4 * c.paths)) << c.paths;
        EXPECT_FALSE(p.threadData->rayCounter.isEmpty()) << c.paths;
        EXPECT_EQ(io.title, "Precalculating Path Tracer Lighting");
        EXPECT_EQ(io.starts.load(), 1);
        EXPECT_EQ(io.ends.load(), 1);
        EXPECT_THAT(log, HasSubstr("[INFO]     Rendering Path Tracer prepass (1 instances)\n"));
        char line[96];
        snprintf(line, sizeof(line), "[INFO]     Number of paths per vertex sample : %f\n", double(c.paths));
        EXPECT_THAT(log, HasSubstr(line));
        EXPECT_THAT(log, Not(HasSubstr("renderThreads")));
    }
}

TEST(PathTracePrepass, VertexPrepassRefusesAnEmptySet)
{
    Prepass p(1.0f);
    Shape* empty = createTriangleShape("empty", new VertexList(0, 1, 0, false), {}, {});
    p.s.scene.addShape(empty);
    const Instance emptyInstance("empty", Mtx4<float>::identity(), empty, nullptr, RenderStats(DEFAULT_FLAGS));
    struct Case {
        std::vector<const Instance*> targets;
        const char* message;
    };
    const Case cases[] = {
        {{}, "[ERROR]    No instances to bake, aborting"},
        {{&emptyInstance}, "[ERROR]    No vertex samples to bake, aborting"},
    };
    for (const Case& c : cases) {
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(p.runVertex(c.targets, io));
        EXPECT_THAT(capture.text(), HasSubstr(c.message));
        EXPECT_EQ(p.deposits(), 0);
    }
}

TEST(PathTracePrepass, PointPrepassTracesItsPathsFromEveryPoint)
{
    struct Case {
        float paths;
        uint32_t threads;
    };
    const Case cases[] = {{1.0f, 1}, {2.0f, 4}, {3.0f, 0}};
    const uint32_t count = 40;
    for (const Case& c : cases) {
        // Deposits of paths that reach the plane stay apart from the
        // points' own.
        Prepass p(c.paths, c.threads, 0.05f);
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(p.runPoints(count, io)) << c.paths;
        const std::string& log = capture.text();
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        // A point's first bounce goes to either side with the same
        // probability; only one on the normal's side deposits at the point.
        const int64_t paths = int64_t(count * c.paths);
        EXPECT_GT(p.deposits(0.25f), paths / 4) << c.paths;
        EXPECT_LT(p.deposits(0.25f), paths - paths / 4) << c.paths;
        EXPECT_FALSE(p.threadData->rayCounter.isEmpty()) << c.paths;
        EXPECT_EQ(io.title, "Precalculating Path Tracer Lighting");
        EXPECT_EQ(io.starts.load(), 1);
        EXPECT_EQ(io.ends.load(), 1);
        EXPECT_THAT(log, HasSubstr("[INFO]     Rendering Path Tracer prepass (1 instances)\n"));
        char line[96];
        snprintf(line, sizeof(line), "[INFO]     Number of paths per point sample : %f\n", double(c.paths));
        EXPECT_THAT(log, HasSubstr(line));
        EXPECT_THAT(log, Not(HasSubstr("renderThreads")));
    }
}

// Opens once; waiting returns once it is open.
class Gate {
public:
    Gate() : mutex(createMutex(true, true)), signal(createSignal()) {}
    ~Gate()
    {
        delete signal;
        delete mutex;
    }
    void open()
    {
        ScopedLock guard(mutex);
        opened = true;
        signal->notifyAll();
    }
    void wait()
    {
        ScopedLock guard(mutex);
        while (!opened) {
            signal->wait(*mutex);
        }
    }

private:
    ZRMutex* mutex;
    ZRSignal* signal;
    bool opened = false;
};

// A white surface that announces a path on it and holds the path there
// until the work list is aborted.
class GatedSample : public LambertSample {
public:
    GatedSample(Gate& entered_, const BakeProgress& work_) : entered(entered_), work(work_)
    {
        diffuse = grey(1.0f);
    }
    Color& getDiffuse(Color& out, ShaderContext& context) const override
    {
        entered.open();
        while (!work.isAborted()) {
            std::this_thread::yield();
        }
        return LambertSample::getDiffuse(out, context);
    }
    Gate& entered;
    const BakeProgress& work;
};

// Asked for an abort once a path is held, says yes.
class AbortingIO : public PrepassIO {
public:
    explicit AbortingIO(Gate& entered_) : entered(entered_) {}
    bool isAborted() override
    {
        entered.wait();
        return true;
    }
    Gate& entered;
};

TEST(PathTracePrepass, AnAbortEndsThePointPrepassAtTheFirstPoll)
{
    // The one thread holds its first point while the command polls: the
    // progress stays far below its first report, yet the abort is seen,
    // no further point is handed out, and the thread is joined.
    Prepass p(1.0f, 1, 0.05f);
    Gate entered;
    LambertShader shader("gated", new GatedSample(entered, p.queue));
    MaterialInterface gated("gated", &shader, nullptr, nullptr);
    AbortingIO io(entered);
    EXPECT_FALSE(p.runPoints(100, io, &gated));
    EXPECT_EQ(p.deposits(0.25f), 1);
    EXPECT_EQ(io.ends.load(), 1);
    EXPECT_TRUE(p.queue.isAborted());
}

TEST(PathTracePrepass, NothingToDoWithoutPrepass)
{
    // ptAccuracy 0 asks for no prepass.
    for (const bool points : {false, true}) {
        Prepass p(0.0f);
        ASSERT_FALSE(p.cache.prepassNeeded);
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(points ? p.runPoints(10, io) : p.runVertex({p.plane}, io)) << points;
        EXPECT_EQ(capture.text(), "") << points;
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        EXPECT_EQ(io.starts.load(), 0);
        EXPECT_EQ(io.title, "");
        EXPECT_EQ(p.deposits(), 0);
        EXPECT_TRUE(p.threadData->rayCounter.isEmpty());
    }
}

} // namespace
