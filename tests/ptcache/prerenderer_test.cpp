/*
 * Checks where the pre-renderer places its samples in a tile and what it reports when it traces
 * nothing. A generator that records each request and finds no surface stands in for the camera, so
 * the tests see the positions without any path being traced. One test calls renderTile directly;
 * the other goes through render and reads the log and the path total.
 */
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "ptcache/pathtracerprerenderer.h"
#include "schema/aasettings.h"
#include "schema/framesettings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zr;
using namespace giscenes;

// Records every sample position it is asked for and finds no surface.
class RecordingGenerator : public SampleGenerator {
public:
    // Returning false ends the sample before any shading, yet renderTile still counts it:
    // totalPaths is the number of positions asked for, not of surfaces hit.
    bool generate(const SampleRequest& request, Ray&, ShadingIntersection&, Intersection&, PassThreadData&) override
    {
        requests.push_back(request);
        return false;
    }
    std::vector<SampleRequest> requests;
};

class TileProbe : public PathTracerPreRenderer {
public:
    using PathTracerPreRenderer::PathTracerPreRenderer;
    // render receives the progress interface as an argument but renderTile does not, so a test
    // that calls renderTile alone has to set it first.
    void setIO(RenderIOInterface* io_) { io = io_; }
};

struct PreRendering {
    explicit PreRendering(bool prepassNeeded)
    {
        s.setSky(Color::BLACK);
        s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        s.gi.ptAccuracy.value = 1.0f;
        s.build();
        cache.reset(new PathTracerCache());
        cache->prepare(&s.scene, s.manager.get());
        const ZRCComplexTypeInstantiator<AASettingsBase> aa;
        // The flag comes from the test, not from the cache, so the same scene serves both the
        // active and the switched-off prepass.
        renderer.reset(new TileProbe(aa, nullptr, nullptr, s.manager->settings, cache.get(), prepassNeeded, false));
        renderer->setIO(&io);
    }

    // Declaration order matters: members are destroyed in reverse, so the renderer goes before the
    // cache, progress and scene it was given pointers to.
    GIScene s;
    pttest::TestIO io;
    std::unique_ptr<PathTracerCache> cache;
    std::unique_ptr<TileProbe> renderer;
};

TEST(PathTracerPreRenderer, EveryStratumOfATileGetsOneSample)
{
    PreRendering p(true);
    p.renderer->preview = false;
    Frame frame(Resolution(128, 128));
    const Region region(0, 0, 128, 128, true);
    struct Case {
        TileRect tile;
        uint32_t paths;
        int64_t columns;
    };
    // Tile bounds are inclusive, so 0 to 63 is 64 pixels. The strata are 64 x 64 of one pixel,
    // then one column of two half-pixel rows in a single pixel, then 7 x 3 of one pixel.
    const Case cases[] = {
        {{0, 0, 63, 63, true}, 4096, 64},
        {{5, 9, 5, 9, true}, 2, 1},
        {{10, 20, 16, 22, true}, 21, 7},
    };
    for (const Case& c : cases) {
        RecordingGenerator generator;
        // Reset so that the total checked below belongs to this tile alone.
        p.renderer->totalPaths = 0;
        p.renderer->renderTile(frame, "beauty", const_cast<TileRect&>(c.tile), region, *p.s.passes[0], &generator,
            nullptr);
        EXPECT_EQ(p.renderer->totalPaths, c.paths);
        ASSERT_EQ(generator.requests.size(), c.paths);
        const float W = float(c.tile.x1 - c.tile.x0 + 1);
        const float H = float(c.tile.y1 - c.tile.y0 + 1);
        // Row by row, one sample in each stratum.
        const float sx = W / float(c.columns);
        const float sy = H / float(int64_t(c.paths) / c.columns);
        // In the third case k = 9 gives column 2 and row 1, so x must lie in 12 to 13 and y in 21
        // to 22. The factors near one allow for float rounding at the strata's edges.
        for (size_t k = 0; k < generator.requests.size(); ++k) {
            const SampleRequest& r = generator.requests[k];
            const float fx = r.x - float(c.tile.x0);
            const float fy = r.y - float(c.tile.y0);
            const float i = float(int64_t(k) % c.columns);
            const float j = float(int64_t(k) / c.columns);
            EXPECT_GE(fx, i * sx * 0.9999f);
            EXPECT_LE(fx, (i + 1.0f) * sx * 1.0001f);
            EXPECT_GE(fy, j * sy * 0.9999f);
            EXPECT_LE(fy, (j + 1.0f) * sy * 1.0001f);
            // Strictly less, since a sample on the far edge would belong to the neighbouring tile.
            EXPECT_LT(fx, W);
            EXPECT_LT(fy, H);
        }
        // The same tile again draws the same positions.
        RecordingGenerator again;
        p.renderer->renderTile(frame, "beauty", const_cast<TileRect&>(c.tile), region, *p.s.passes[0], &again,
            nullptr);
        ASSERT_EQ(again.requests.size(), generator.requests.size());
        EXPECT_EQ(again.requests[0].x, generator.requests[0].x);
        EXPECT_EQ(again.requests.back().y, generator.requests.back().y);
    }
}

TEST(PathTracerPreRenderer, StatisticsOfPrepassesThatTraceNothing)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    frameSettings.renderThreads.value = 2;
    Frame frame(Resolution(64, 64));
    {
        PreRendering off(false);
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_PROGRESS, true);
        // A stale total: render has to clear it even when it has no prepass to run.
        off.renderer->totalPaths = 7;
        RecordingGenerator generator;
        zrtest::StdoutCapture capture;
        off.renderer->render(frame, *off.s.passes[0], &generator, &off.io);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(off.renderer->totalPaths, 0u);
        EXPECT_TRUE(generator.requests.empty());
    }
    PreRendering aborted(true);
    Logger::instance().setLevelEnabled(LOG_INFO | LOG_PROGRESS, true);
    aborted.s.passes[0]->frameSettings = &frameSettings;
    // Aborted before the start, so no position is asked for, but the statistics are still printed.
    aborted.io.aborted = true;
    RecordingGenerator generator;
    zrtest::StdoutCapture capture;
    aborted.renderer->render(frame, *aborted.s.passes[0], &generator, &aborted.io);
    const std::string& text = capture.text();
    EXPECT_NE(text.find("[INFO]     Total traced paths  : 0\n"), std::string::npos) << text;
    // With no paths the average must come out as zero, not as the result of 0 / 0.
    EXPECT_NE(text.find("[INFO]     Average path length : 0.000000\n"), std::string::npos) << text;
    EXPECT_TRUE(generator.requests.empty());
}

} // namespace
