/*
 * Renders small images tile by tile through RenderFixture and checks the pixels, pasted
 * rectangles, progress reports and log. The usual path is build() for the scene and master record,
 * newFrame() for empty layers, a change of settings, then render(), after which the fixture's
 * observer and io hold what happened. The fixture keeps only a pointer to the pass, so the pass
 * must live through the renders. ProbePass writes the hit position as the colour, so a misplaced
 * sample shows as a wrong pixel. Other cases cover thread starts that fail, aborts, exhausted
 * memory, settings out of range and derived renderers.
 */
#include "tilerendertest.h"

#include "tilerender/tileorder.h"

#include "threadstartlimit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <tuple>

namespace {

using namespace tilerendertest;

// Compares representations, not values: 0.0 and -0.0 differ here, while two NaNs with the same
// bits match. The size test comes first so that memcmp cannot read past the shorter vector.
bool sameBits(const std::vector<Color>& a, const std::vector<Color>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Color)) == 0;
}

TEST(TileRendererTest, PastesTwelveTilesWithEveryPixelFromItsOwnSample)
{
    RenderFixture f;
    ProbePass pass;
    f.build(pass);
    f.newFrame();
    f.frameSettings.tileScheme.setValue(TileSchemeType::LeftToRight);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);

    // 4 x 3 tiles; the last column 4 wide, the last row 6 high.
    ASSERT_EQ(f.observer.pasted.size(), 12u);
    // A set drops duplicates, so twelve pastes that also leave twelve entries mean no rectangle
    // was pasted twice. The partial tiles come from 100 - 3 * 32 = 4 and 70 - 2 * 32 = 6.
    std::set<std::tuple<int, int, int, int>> rects;
    for (const Region& r : f.observer.pasted) {
        rects.insert({r.minX, r.minY, r.width(), r.height()});
    }
    EXPECT_EQ(rects.size(), 12u);
    EXPECT_TRUE(rects.count({0, 0, 32, 32}));
    EXPECT_TRUE(rects.count({96, 0, 4, 32}));
    EXPECT_TRUE(rects.count({0, 64, 32, 6}));
    EXPECT_TRUE(rects.count({96, 64, 4, 6}));
    EXPECT_EQ(f.observer.flushes.load(), 1);
    EXPECT_EQ(f.io.lastProgress.load(), 1.0f);
    // One sample per pixel, so a count above 7000 would mean a pixel was sampled twice even if the
    // image still looked right.
    EXPECT_EQ(pass.evaluations.load(), 100 * 70);

    const std::vector<Color> image = f.pixels();
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 100; ++x) {
            const Color& c = image[size_t(y * 100 + x)];
            // The camera multiplies the image position by the image size, so pixel (3, 5) hits the
            // floor at (3.5, 5.5), and the probe returns that as red and green. A tile pasted at
            // the wrong offset would be wrong by whole units, far beyond the tolerance.
            ASSERT_NEAR(c.r, float(x) + 0.5f, 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.g, float(y) + 0.5f, 1e-4f) << x << "," << y;
            ASSERT_EQ(c.a, 1.0f);
        }
    }
    EXPECT_EQ(renderer.getThreadCount(), 1);

    // The depth layer holds each pixel's hit distance.
    std::vector<float> depth(100 * 70);
    // Rays start at z = 10 and go straight down onto the floor at z = 0, so the distance is 10 for
    // the whole image, partial tiles included.
    f.frame->readFloatRegion("Z", Region(100u, 70u), depth.data(), -1);
    for (float d : depth) {
        ASSERT_NEAR(d, 10.0f, 1e-4f);
    }
}

TEST(TileRendererTest, OneAndFourThreadsGiveTheSameBitsInEveryOrder)
{
    // The probe adds each sample's random draw: equal images need every
    // tile's sequence to start from its position, whichever thread takes it.
    for (uint32_t scheme : {uint32_t(TileSchemeType::Hilbert), uint32_t(TileSchemeType::Random)}) {
        SCOPED_TRACE(scheme);
        RenderFixture f;
        ProbePass pass;
        // The draw is added to blue, the one channel that would otherwise be the floor's constant
        // zero.
        pass.withRandom = true;
        f.build(pass);
        f.frameSettings.tileScheme.setValue(scheme);
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);

        f.newFrame();
        f.render(renderer);
        // The copy has to be taken here: the next newFrame() replaces the frame that pixels()
        // reads from.
        const std::vector<Color> one = f.pixels();
        EXPECT_EQ(f.master->rayCounter.getRayCount(RAY_PRIMARY), 7000u);

        f.frameSettings.renderThreads.value = 4;
        // Clears the 7000 primary rays of the first render so that the count below belongs to the
        // four-thread render alone.
        f.master->rayCounter.reset();
        std::string log = zrtest::captureLog(LOG_BENCH, [&] {
            f.newFrame();
            f.render(renderer);
        });
        EXPECT_EQ(renderer.getThreadCount(), 4);
        // Every thread's rays reach the master counter, none is lost.
        EXPECT_EQ(f.master->rayCounter.getRayCount(RAY_PRIMARY), 7000u);
        EXPECT_EQ(log.find("Statistics from the RayCounter was lost"), std::string::npos) << log;
        EXPECT_TRUE(sameBits(one, f.pixels()));
        // Every render thread had its displaced-triangle cache.
        EXPECT_EQ(pass.withTable72.load(), 2 * 7000);
    }
}

using zrtest::StartLimit;

TEST(TileRendererTest, ThreadsThatCannotStartLeaveTheTilesToThoseThatDid)
{
    // The first number in each warning is the limit, the last is the number of threads that end up
    // working. They differ only at limit 0, where the calling thread takes the tiles and the text
    // says 1.
    const struct Case {
        int limit;
        const char* warning;
    } cases[] = {
        {0, "[WARNING]  Only 0 of 4 threads could be started, working on 1\n"},
        {1, "[WARNING]  Only 1 of 4 threads could be started, working on 1\n"},
        {3, "[WARNING]  Only 3 of 4 threads could be started, working on 3\n"},
    };
    // Reference image from a render on one thread with no start limit. The copy outlives the
    // fixture of the inner block, and each case below must reproduce it bit for bit.
    std::vector<Color> whole;
    {
        RenderFixture f;
        ProbePass pass;
        pass.withRandom = true;
        f.build(pass);
        f.newFrame();
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
        f.render(renderer);
        whole = f.pixels();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        RenderFixture f;
        ProbePass pass;
        pass.withRandom = true;
        f.build(pass);
        f.newFrame();
        f.frameSettings.renderThreads.value = 4;
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
        const std::string log = zrtest::captureLog(LOG_WARNING | LOG_ERROR, [&] {
            // Scoped to the lambda so that the limit covers this render only; the next case and
            // the code after the loop start threads normally.
            StartLimit limit(c.limit);
            f.render(renderer);
        });
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        // Equal first and last positions mean the warning was logged once. The check needs the one
        // before it, because two npos results would be equal as well.
        EXPECT_EQ(log.find(c.warning), log.rfind(c.warning)) << log;
        EXPECT_NE(log.find("[WARNING]  Could not start a thread: "), std::string::npos) << log;
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_EQ(f.observer.pasted.size(), 12u);
        EXPECT_EQ(pass.evaluations.load(), 7000);
        EXPECT_EQ(f.master->rayCounter.getRayCount(RAY_PRIMARY), 7000u);
        EXPECT_TRUE(sameBits(whole, f.pixels()));
    }
}

// Runs out of memory on one sample.
class OutOfMemoryPass : public ProbePass {
public:
    // The counter is atomic and its incremented value is compared, so just one call sees 500 even
    // with several threads sampling. It throws before the base evaluates, so that sample is not
    // added to `evaluations`.
    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override
    {
        if (++calls == 500) {
            throw std::bad_alloc();
        }
        ProbePass::evaluate(context, shader, out);
    }
    std::atomic<int> calls{0};
};

// On render threads, running out of memory ends the process with the one
// line; on the calling thread (no thread could start) it is thrown by the
// render, which leaves nothing waiting.
TEST(TileRendererTest, OutOfMemoryOnARenderThread)
{
    // A frame of the pass that runs out of memory, rendered on four threads.
    struct OutOfMemoryRender {
        RenderFixture f;
        OutOfMemoryPass pass;
        std::unique_ptr<TileRenderer> renderer;

        OutOfMemoryRender()
        {
            f.build(pass);
            f.newFrame();
            f.frameSettings.renderThreads.value = 4;
            renderer = std::make_unique<TileRenderer>(f.aaSettings, &f.registry, nullptr);
        }
        void render() { f.render(*renderer); }
    };

    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // from a bare fork, which matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement builds its own render, so the child shares no state with the second half of
    // the test. _Exit(0) is reached only if the render returns, and its code 0 then fails the
    // predicate, which wants 1.
    EXPECT_EXIT(
        {
            // The log goes to the standard output; the death test reads
            // the standard error.
            dup2(2, 1);
            OutOfMemoryRender onThreads;
            onThreads.render();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Out of memory while running the action");

    OutOfMemoryRender here;
    zrtest::captureLog(LOG_WARNING | LOG_ERROR, [&] {
        // With no thread able to start, the calling thread samples, and only there can the
        // exception travel up to EXPECT_THROW.
        StartLimit starts(0);
        EXPECT_THROW(here.render(), std::bad_alloc);
    });
    // Exactly 500 shows that sampling stopped at the throw: a retry or a further tile would have
    // raised the count.
    EXPECT_EQ(here.pass.calls.load(), 500);
}

TEST(TileRendererTest, AnAbortAfterTheThirdTileLeavesLaterTilesUntouched)
{
    RenderFixture f;
    ProbePass pass;
    f.build(pass);
    f.newFrame();
    f.frameSettings.tileScheme.setValue(TileSchemeType::LeftToRight);
    // TestIO sets its abort flag inside the third progress report. With one render thread no other
    // tile is under way at that moment, so the number of pasted tiles is exact.
    f.io.abortAfter = 3;
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);

    EXPECT_EQ(f.observer.pasted.size(), 3u);
    // The flush is still expected after an abort, so that the tiles already pasted reach the
    // observers.
    EXPECT_EQ(f.observer.flushes.load(), 1);
    const std::vector<Color> image = f.pixels();
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 100; ++x) {
            const Color& c = image[size_t(y * 100 + x)];
            // The first three tiles of the bottom row, x below 96.
            const bool rendered = y < 32 && x < 96;
            // Alpha separates the two areas: the probe writes 1, while pixels of the new frame
            // that no tile reached still read 0.
            ASSERT_EQ(c.a, rendered ? 1.0f : 0.0f) << x << "," << y;
        }
    }
}

TEST(TileRendererTest, AnAbortDuringATileLeavesItUnpastedButCounted)
{
    // The fourth tile sees the abort after its sampling pass.
    class AbortingPass : public ProbePass {
    public:
        explicit AbortingPass(TestIO& io_) : io(io_) {}
        void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override
        {
            ProbePass::evaluate(context, shader, out);
            // The base call has already counted this sample, so the condition first holds at
            // number 3073, after three full tiles of 1024. That is the first sample of the fourth
            // tile, which is only 4 pixels wide.
            if (evaluations.load() > 3 * 32 * 32) {
                io.aborted = true;
            }
        }
        TestIO& io;
    };
    RenderFixture f;
    AbortingPass pass(f.io);
    f.build(pass);
    f.newFrame();
    f.frameSettings.tileScheme.setValue(TileSchemeType::LeftToRight);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);
    EXPECT_EQ(f.observer.pasted.size(), 3u);
    // Four reports against three pastes: the interrupted tile counts towards progress although its
    // pixels are dropped.
    EXPECT_EQ(f.io.reports.load(), 4);
    // Index 96 is x = 96 in row 0, the first pixel of the fourth tile. It was sampled, so alpha 0
    // shows that the result was held back.
    EXPECT_EQ(f.pixels()[96].a, 0.0f);
}

TEST(TileRendererTest, ZeroRenderThreadsRendersOnOneAfterAWarning)
{
    RenderFixture f;
    ProbePass pass;
    f.build(pass);
    f.newFrame();
    // Set before the renderer is built, yet the warning is expected from render(), which is the
    // only call inside the capture.
    f.frameSettings.renderThreads.value = 0;
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    const std::string log = zrtest::captureLog(LOG_WARNING, [&] { f.render(renderer); });
    EXPECT_NE(log.find("[WARNING]  Frame setting renderThreads = 0 is out of range, using 1"), std::string::npos)
        << log;
    EXPECT_EQ(renderer.getThreadCount(), 1);
    EXPECT_EQ(f.observer.pasted.size(), 12u);
    EXPECT_EQ(pass.evaluations.load(), 7000);
}

TEST(TileRendererTest, AZeroTileSizeWarnsAndRendersIn32PixelTiles)
{
    RenderFixture f;
    ProbePass pass;
    f.build(pass);
    f.newFrame();
    // Only the width is out of range. Since the height is 32 already, the replacement (32, 32)
    // gives the usual grid of 4 x 3 tiles.
    f.frameSettings.tileSize.value = Vec2<int>(0, 32);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    const std::string log = zrtest::captureLog(LOG_WARNING, [&] { f.render(renderer); });
    EXPECT_NE(log.find("Frame setting tileSize = (0, 32) is out of range, using (32, 32)"), std::string::npos);
    EXPECT_EQ(f.observer.pasted.size(), 12u);
}

TEST(TileRendererTest, TemporalSamplingFollowsMotionBlurAndTheCamera)
{
    // The camera offers a depth of field value of 3 and the settings hold 9 samples, so
    // expectedDof tells which one the renderer took: 3 in the temporal cases, 9 when nothing
    // changes. The expected modes are the raw setting values: super sampling goes from 2 to 5,
    // adaptive stays at 1.
    struct Case {
        const char* name;
        uint32_t motionBlur;
        int lensSetting;
        uint32_t samplingMode;
        uint32_t expectedMode;
        unsigned expectedDof;
    };
    const Case cases[] = {
        {"3D blur turns super sampling temporal", MotionBlurMode::Blur3D, 0, SamplingType::SuperSampling, 5, 3},
        {"3D blur keeps adaptive", MotionBlurMode::Blur3D, 0, SamplingType::Adaptive, 1, 3},
        {"a temporal camera does the same", MotionBlurMode::Off, 2, SamplingType::SuperSampling, 5, 3},
        {"2D blur changes nothing", MotionBlurMode::Blur2D, 0, SamplingType::SuperSampling, 2, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFixture f(8, 8);
        ProbePass pass;
        f.build(pass);
        f.scene.renderSettings.motionBlur.setValue(c.motionBlur);
        f.camera.lensSetting = c.lensSetting;
        f.camera.depthOfField = 3;
        f.aaSettings.samplingMode.setValue(c.samplingMode);
        f.aaSettings.dofSamples.value = 9;
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
        f.newFrame();
        f.render(renderer);
        EXPECT_EQ(renderer.getAASettings().samplingMode.getValue(), c.expectedMode);
        EXPECT_EQ(renderer.getAASettings().dofSamples.value, c.expectedDof);
        // The configuration's record is never changed.
        EXPECT_EQ(f.aaSettings.samplingMode.getValue(), c.samplingMode);

        // A later render without blur keeps the renderer's copy as it was.
        f.scene.renderSettings.motionBlur.setValue(MotionBlurMode::Off);
        f.camera.lensSetting = 0;
        f.newFrame();
        f.render(renderer);
        EXPECT_EQ(renderer.getAASettings().samplingMode.getValue(), c.expectedMode);
        // The observer outlives both frames, so one flush for each render adds up to two.
        EXPECT_EQ(f.observer.flushes.load(), 2);
    }
}

TEST(TileRendererTest, AMissShowsTheCameraEnvironmentTimesItsWeight)
{
    FakeEnvironmentShader primary("primaryEnv", Color(0.8f, 0.4f, 0.2f, 1.0f));
    FakeEnvironmentShader own("ownEnv", Color(0.1f, 0.2f, 0.3f, 0.4f));
    CameraEnvironment environment;
    environment.shaders.assign(11, nullptr);
    environment.shaders[RAY_PRIMARY] = &primary;
    // Both arrays are indexed by ray type. Only the primary weight differs from 1, so a lookup
    // with another ray type would return an unscaled colour.
    environment.weights.assign(12, 1.0f);
    environment.weights[RAY_PRIMARY] = 0.5f;
    RenderFixture f(4, 4, environment);
    ProbePass pass;
    // Without the floor the scene is empty and every camera ray misses.
    f.build(pass, false);

    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    ShadingIntersection point;
    Ray ray;
    Intersection hit;
    preparePrimarySample(ray, point, hit);
    float values[4];
    {
        ShaderContext context(&point, &ray, f.master.get());
        renderer.shadeSample(context, values);
    }
    // The weight scales alpha like the colour: (0.8, 0.4, 0.2, 1.0) times 0.5 gives (0.4, 0.2,
    // 0.1, 0.5).
    EXPECT_FLOAT_EQ(values[0], 0.4f);
    EXPECT_FLOAT_EQ(values[1], 0.2f);
    EXPECT_FLOAT_EQ(values[2], 0.1f);
    EXPECT_FLOAT_EQ(values[3], 0.5f);

    // A ray with an environment of its own shows that one instead.
    ray.environmentShader = &own;
    {
        ShaderContext context(&point, &ray, f.master.get());
        renderer.shadeSample(context, values);
    }
    // The ray's own shader comes through unweighted: 0.1 and 0.4, not 0.05 and 0.2.
    EXPECT_FLOAT_EQ(values[0], 0.1f);
    EXPECT_FLOAT_EQ(values[3], 0.4f);

    // Through a whole render of an empty scene.
    f.newFrame();
    f.render(renderer);
    for (const Color& c : f.pixels()) {
        EXPECT_FLOAT_EQ(c.r, 0.4f);
        EXPECT_FLOAT_EQ(c.a, 0.5f);
    }
    // Even a pass that evaluates samples is not asked on a miss, so the environment alone makes
    // the image.
    EXPECT_EQ(pass.evaluations.load(), 0);
}

TEST(TileRendererTest, ASurfaceIsShadedByItsShaderUnlessThePassEvaluates)
{
    RenderFixture f(4, 4);
    // A plain RenderPass, where ProbePass would set evaluatesSamples, so the colour must come from
    // the floor's grey(0.5) material.
    RenderPass plain("plain");
    f.build(plain);
    f.newFrame();
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);
    for (const Color& c : f.pixels()) {
        expectColor(c, 0.5f, 0.5f, 0.5f, 1.0f);
    }
}

// Replaces the tile with a record of which tile it was.
class RecordingRenderer : public TileRenderer {
public:
    using TileRenderer::TileRenderer;

    // Pastes nothing; the caller's loop still has to report progress. Several render threads push
    // into the one vector, hence the lock.
    void renderTile(Frame&, const std::string&, TileRect& tile, const Region&, PassThreadData&, SampleGenerator*,
        AntialiasInterface*) override
    {
        ScopedLock lock(mutex);
        tiles.push_back({tile.x0, tile.y0, tile.x1, tile.y1});
    }
    std::vector<std::vector<int>> tiles;
};

// Its own tile loop, reporting through finishTile.
class OwnLoopRenderer : public TileRenderer {
public:
    using TileRenderer::TileRenderer;

    // Runs on each render thread. The tile order is shared, so nextTile and isFinished are called
    // under the lock, and `tile` is used only when nextTile returned true. The lock is released
    // before finishTile, so slow work there does not hold up other threads. tilesSeen is counted
    // outside the lock and must therefore be atomic, while finishedSeen is written under it.
    void renderTiles(Frame&, PassThreadData& threadData, SampleGenerator*) override
    {
        TileRect tile{};
        for (;;) {
            mutex->lock();
            const bool found = tileOrder->nextTile(tile);
            mutex->unlock();
            if (!found) {
                break;
            }
            resetTileCaches(threadData);
            ++tilesSeen;
            finishTile();
        }
        mutex->lock();
        finishedSeen = tileOrder->isFinished();
        mutex->unlock();
    }
    std::atomic<int> tilesSeen{0};
    bool finishedSeen = false;
};

TEST(TileRendererTest, DerivedRenderersKeepTheCallChain)
{
    RenderFixture f;
    ProbePass pass;
    f.build(pass);
    f.frameSettings.renderThreads.value = 4;

    RecordingRenderer recording(f.aaSettings, &f.registry, nullptr);
    f.newFrame();
    f.render(recording);
    // Threads record tiles in no fixed order, and std::unique finds only neighbouring duplicates,
    // so the sort has to come first.
    std::sort(recording.tiles.begin(), recording.tiles.end());
    EXPECT_EQ(recording.tiles.size(), 12u);
    EXPECT_EQ(std::unique(recording.tiles.begin(), recording.tiles.end()), recording.tiles.end());
    EXPECT_EQ(f.io.lastProgress.load(), 1.0f);
    EXPECT_TRUE(recording.keepsOutputLayer());

    // Without this the 1.0 left by the first renderer would satisfy the last check even if
    // finishTile reported nothing.
    f.io.lastProgress = 0.0f;
    OwnLoopRenderer ownLoop(f.aaSettings, &f.registry, nullptr);
    f.newFrame();
    f.render(ownLoop);
    EXPECT_EQ(ownLoop.tilesSeen.load(), 12);
    EXPECT_TRUE(ownLoop.finishedSeen);
    EXPECT_EQ(f.io.lastProgress.load(), 1.0f);
}

TEST(TileRendererTest, PastingIntoAMissingLayerIsReportedAndTheRenderGoesOn)
{
    RenderFixture f(8, 8);
    ProbePass pass;
    f.build(pass);
    // An empty frame in place of newFrame(), so no layer carries the pass's name when the tile is
    // pasted.
    f.frame.reset(new Frame(Resolution(8, 8)));
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    const std::string log = zrtest::captureLog(LOG_ERROR, [&] { f.render(renderer); });
    EXPECT_NE(log.find("Pasting in non existing layer probe"), std::string::npos) << log;
    EXPECT_EQ(f.io.lastProgress.load(), 1.0f);
}

} // namespace
