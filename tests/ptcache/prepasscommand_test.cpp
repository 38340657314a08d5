// The vertex and point prepasses of the path tracer cache, made by the
// cache's factories over a white plane under a grey sky: every path
// deposits once where it starts, so the cache's sample counts there count
// the paths.
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "ptcache/pathtracecommands.h"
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

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

    // `count` white points at (0.5 i, 0, 0.5) facing up, seen by GI, as
    // the point bake's one source, and the point prepass over them made by
    // the cache.
    bool runPoints(uint32_t count, PrepassIO& io, MaterialInterface* material = nullptr)
    {
        auto* list = new VertexList(count);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < count; ++i) {
            list->setVertex(i, Vec3<float>(0.5f * float(i), 0.0f, 0.5f), Vec3<float>(0.0f, 0.0f, 1.0f));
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

// The gathers read the cache between the vertices too, and the bake's own
// sampling may take no sample inside a triangle, so the paths start evenly
// inside the triangles whatever the sampling type and its per-triangle
// counts: one a square of the point spacing, and no fewer than the
// vertices. The plane alone under the sky: every path deposits once, where
// it starts.
TEST(PathTracePrepass, VertexPrepassStartsItsPathsEvenlyOverTheTargetTriangles)
{
    struct Case {
        float paths;
        uint32_t threads;
        VertexSamplingType::Value type;
        int32_t minSamples, maxSamples;
        float spacing;
        int64_t starts;
    };
    // No render thread runs the prepass on one, without a warning of its
    // own: the start-up has given it. The plane is 20 x 20 in two
    // triangles of four vertices: a spacing of 100 leaves the vertices'
    // count, one of 2 asks for 400 / 4, 50 a triangle.
    const Case cases[] = {
        {1.0f, 1, VertexSamplingType::PerVertex, 2, 8, 100.0f, 4},
        {2.0f, 4, VertexSamplingType::PerVertex, 2, 8, 100.0f, 4},
        {3.0f, 0, VertexSamplingType::TriangleSubdiv, 2, 8, 100.0f, 4},
        {1.0f, 2, VertexSamplingType::PerVertex, 0, 0, 2.0f, 100},
        {1.0f, 2, VertexSamplingType::TriangleSubdiv, 2, 8, 2.0f, 100},
        {2.0f, 1, VertexSamplingType::PerVertex, 0, 0, 100.0f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paths << " paths, spacing " << c.spacing << ", MaxSamples "
                                        << c.maxSamples);
        Prepass p(c.paths, c.threads, c.spacing);
        p.vertexBake.vertexBakeSamplingOptions.Type.setValue(c.type);
        p.vertexBake.vertexBakeSamplingOptions.MinSamples.value = c.minSamples;
        p.vertexBake.vertexBakeSamplingOptions.MaxSamples.value = c.maxSamples;
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(p.runVertex({p.plane}, io));
        const std::string& log = capture.text();
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        EXPECT_EQ(p.deposits(), int64_t(float(c.starts) * c.paths));
        EXPECT_FALSE(p.threadData->rayCounter.isEmpty());
        EXPECT_EQ(io.title, "Precalculating Path Tracer Lighting");
        EXPECT_EQ(io.starts.load(), 1);
        EXPECT_EQ(io.ends.load(), 1);
        EXPECT_THAT(log, HasSubstr("[INFO]     Rendering Path Tracer prepass (1 instances)\n"));
        char line[96];
        snprintf(line, sizeof(line), "[INFO]     Number of paths per vertex sample : %f\n", double(c.paths));
        EXPECT_THAT(log, HasSubstr(line));
        snprintf(line, sizeof(line), "[INFO]     Path starts over the targets : %lld\n", (long long)c.starts);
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

// The number a log line ends with.
double loggedNumber(const std::string& log, const std::string& label)
{
    const size_t at = log.find(label);
    return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + label.size());
}

// A few points far apart would leave most of the cache empty: the points
// share at least the paths that cover the scene's box at the point spacing
// (the box's diagonal over the spacing, squared), each at least the paths
// per sample asked for. A point's first bounces go to its two sides in
// turn, so every point deposits where it stands half of its paths (those
// on its normal's side), and the paths behind it deposit on the plane.
TEST(PathTracePrepass, PointPrepassCoversTheSceneAndEveryPointDepositsWhereItStands)
{
    struct Case {
        float paths;
        uint32_t threads;
        float spacing;
    };
    // 0.3: the cache keeps the points (0.5 apart, 0.5 above the plane)
    // apart; the scene's box is the plane's, so about 8,900 paths. 50:
    // fewer than one path a point covers the box, and each traces the
    // paths asked for; the cache merges all deposits into one point.
    const Case cases[] = {{1.0f, 1, 0.3f}, {2.5f, 4, 0.3f}, {1.0f, 0, 0.3f}, {3.0f, 2, 50.0f}};
    const uint32_t count = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paths << " paths, spacing " << c.spacing);
        Prepass p(c.paths, c.threads, c.spacing);
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(p.runPoints(count, io));
        const std::string& log = capture.text();
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        const double perPoint = loggedNumber(log, "Number of paths per point sample : ");
        const double cover = prepassCoverPaths(p.cache);
        EXPECT_NEAR(perPoint, std::max(double(c.paths), cover / count), 1e-3 * perPoint);
        if (c.spacing < 1.0f) {
            EXPECT_GT(cover, 8000.0);
            // Each point its own cached point, holding the bounces on its
            // normal's side: half of the whole paths, give or take the
            // fractional one and the side the first path took.
            uint32_t points = 0;
            for (const PointSample* q : p.cache.pointCloud->samples) {
                const auto* sample = static_cast<const PathTracerSample*>(q);
                if (sample->position.z > 0.25f) {
                    ++points;
                    EXPECT_GE(sample->numSamples, int32_t(std::floor(perPoint)) / 2);
                    EXPECT_LE(sample->numSamples, int32_t(std::floor(perPoint)) / 2 + 1);
                }
            }
            EXPECT_EQ(points, count);
            EXPECT_GT(p.deposits() - p.deposits(0.25f), int64_t(count * std::floor(perPoint)) / 4);
        } else {
            // Three paths each: one or two on the normal's side, and those
            // behind that reach the plane.
            EXPECT_GE(p.deposits(), int64_t(count));
            EXPECT_LE(p.deposits(), int64_t(3 * count));
        }
        EXPECT_FALSE(p.threadData->rayCounter.isEmpty());
        EXPECT_EQ(io.title, "Precalculating Path Tracer Lighting");
        EXPECT_EQ(io.starts.load(), 1);
        EXPECT_EQ(io.ends.load(), 1);
        EXPECT_THAT(log, HasSubstr("[INFO]     Rendering Path Tracer prepass (1 instances)\n"));
        EXPECT_THAT(log, Not(HasSubstr("renderThreads")));
    }
}

// The paths per sample asked for are a floor for each point, not a factor
// of the points' share of the cover: nine points at 0.3 share about 8,900
// paths, about 990 each, whatever `ptAccuracy` below that; above it each
// traces `ptAccuracy`.
TEST(PathTracePrepass, APointTracesTheLargerOfItsShareOfTheCoverAndTheAccuracy)
{
    const uint32_t count = 9;
    for (const float accuracy : {1.0f, 64.0f, 500.0f, 3000.0f}) {
        SCOPED_TRACE(testing::Message() << "ptAccuracy " << accuracy);
        Prepass p(accuracy, 1, 0.3f);
        Logger::instance().setLevelEnabled(LOG_INFO, true);
        PrepassIO io;
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(p.runPoints(count, io));
        const std::string log = capture.text();
        Logger::instance().setLevelEnabled(LOG_INFO, false);
        const double share = prepassCoverPaths(p.cache) / count;
        ASSERT_GT(share, 900.0);
        ASSERT_LT(share, 1100.0);
        const double perPoint = loggedNumber(log, "Number of paths per point sample : ");
        EXPECT_NEAR(perPoint, std::max(double(accuracy), share), 1e-3 * perPoint);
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
    // The one thread holds the first path of its first point while the
    // command polls: the progress stays far below its first report, yet
    // the abort is seen, no further point is handed out (the first one
    // finishes its paths), and the thread is joined.
    Prepass p(1.0f, 1, 0.3f);
    Gate entered;
    LambertShader shader("gated", new GatedSample(entered, p.queue));
    MaterialInterface gated("gated", &shader, nullptr, nullptr);
    AbortingIO io(entered);
    EXPECT_FALSE(p.runPoints(100, io, &gated));
    uint32_t points = 0;
    for (const PointSample* q : p.cache.pointCloud->samples) {
        const auto* sample = static_cast<const PathTracerSample*>(q);
        if (sample->position.z > 0.25f) {
            ++points;
            EXPECT_EQ(sample->position.x, 0.0f);
        }
    }
    EXPECT_EQ(points, 1u);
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
