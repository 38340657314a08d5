// The vertex and point prepasses of the path tracer cache, made by the
// cache's factories over a white plane under a grey sky: every path leaves
// the plane for the sky and deposits once, so the cache's sample counts
// count the paths.
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "platform/extradata.h"
#include "platform/log.h"
#include "ptcache/pathtracerprerenderer.h"
#include "schema/framesettings.h"
#include "schema/vertexbakesettings.h"
#include "testsupport.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
    explicit Prepass(float pathsPerSample, uint32_t threads = 1)
    {
        s.setSky(grey(0.5f));
        plane = s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        s.gi.ptAccuracy.value = pathsPerSample;
        s.gi.ptConservativeEnergyLimit.value = 1.0f;
        // One cached point takes every deposit.
        s.gi.ptPointSize.value = 100.0f;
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

    // Paths deposited into the cache.
    int64_t deposits() const
    {
        int64_t sum = 0;
        for (const PointSample* p : cache.pointCloud->samples) {
            sum += static_cast<const PathTracerSample*>(p)->numSamples;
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

TEST(PathTracePrepass, NothingToDoWithoutPrepass)
{
    // ptAccuracy 0 asks for no prepass.
    Prepass p(0.0f);
    ASSERT_FALSE(p.cache.prepassNeeded);
    Logger::instance().setLevelEnabled(LOG_INFO, true);
    PrepassIO io;
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(p.runVertex({p.plane}, io));
    EXPECT_EQ(capture.text(), "");
    Logger::instance().setLevelEnabled(LOG_INFO, false);
    EXPECT_EQ(io.starts.load(), 0);
    EXPECT_EQ(io.title, "");
    EXPECT_EQ(p.deposits(), 0);
    EXPECT_TRUE(p.threadData->rayCounter.isEmpty());
}

} // namespace
