// The progressive renderer over the tile renderer's image fixture: pass
// plans and titles, block filling, texture bakes over overlapping UV
// triangles, and the pass barrier under aborts.
#include "progressivetest.h"

#include "gi/progressiverenderer.h"
#include "platform/random.h"
#include "schema/texturebakesettings.h"
#include "tilerender/texbakesamplegenerator.h"
#include "tilerender/uvmesh.h"

#include <cstring>
#include <vector>

namespace {

using namespace progressivetest;

TEST_F(ProgressiveTest, PassPlansTitlesAndBlocks)
{
    struct Case {
        int lo, hi;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {-4, 0, {16, 8, 4, 2, 1}},
        {-2, -1, {4, 2}},
        {-3, -3, {8}},
        {1, 3, {4, 2, 1}},
        {0, -2, {4}},
    };
    for (const Case& c : cases) {
        build(c.lo, c.hi);
        StepRecorder renderer(fixture.aaSettings, &fixture.registry);
        io.titles.clear();
        renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
        EXPECT_EQ(renderer.steps, c.steps) << c.lo << " " << c.hi;
        ASSERT_EQ(io.titles.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(io.titles[i], "GI calculation (pass " + std::to_string(i + 1) + " of " +
                    std::to_string(c.steps.size()) + ")");
        }
        // Every block of the last pass holds the value of its centre.
        const int32_t b = c.steps.back();
        const std::vector<Color> px = fixture.pixels();
        for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
                const Color& p = px[size_t(y * fixture.width + x)];
                // Tiles of 32 start blocks anew at 32.
                const int bx = (x / 32) * 32 + ((x % 32) / b) * b + b / 2;
                const int by = (y / 32) * 32 + ((y % 32) / b) * b + b / 2;
                ASSERT_FLOAT_EQ(p.r, float(bx) + 0.5f) << x << " " << y << " step " << b;
                ASSERT_FLOAT_EQ(p.g, float(by) + 0.5f) << x << " " << y << " step " << b;
            }
        }
    }
}

TEST_F(ProgressiveTest, BlocksCutAtTheTileBorderSampleTheFullBlocksCentre)
{
    fixture.frameSettings.tileSize.value = Vec2<int>(20, 20);
    build(-4, -4);
    ProgressiveRenderer renderer(fixture.aaSettings, &fixture.registry, nullptr, "GI calculation");
    renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    const std::vector<Color> px = fixture.pixels();
    // Pixel 17 of the first tile lies in the block from 16, cut at 19; its
    // sample was taken at 16 + 8 = 24, outside the tile.
    EXPECT_FLOAT_EQ(px[17].r, 24.5f);
    EXPECT_FLOAT_EQ(px[19].r, 24.5f);
    // The second tile starts its blocks at 20.
    EXPECT_FLOAT_EQ(px[20].r, 28.5f);
}

TEST_F(ProgressiveTest, SameImageOnOneAndFourThreads)
{
    pass.withRandom = true;
    build(-3, 0, 1);
    ProgressiveRenderer one(fixture.aaSettings, &fixture.registry, nullptr, "GI calculation");
    one.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    const std::vector<Color> single = fixture.pixels();
    build(-3, 0, 4);
    ProgressiveRenderer four(fixture.aaSettings, &fixture.registry, nullptr, "GI calculation");
    four.render(*fixture.frame, *fixture.master, fixture.generator.get(), &io);
    const std::vector<Color> multi = fixture.pixels();
    for (size_t i = 0; i < single.size(); ++i) {
        ASSERT_EQ(single[i].b, multi[i].b) << i;
    }
}

// Two overlapping UV triangles of the preferred winding, one at z = 0 and
// one at z = 1: which one a texel of the overlap shows depends on the
// thread's cached triangle unless that cache is cleared before every tile
// of every pass.
TEST(ProgressiveTexBake, OverlappingTrianglesGiveTheSameBitsOnOneAndFourThreads)
{
    RenderFixture f(32, 32);
    ProbePass pass;
    f.build(pass);
    f.scene.gi.settings.prepassMinSampleRate.value = -2;
    f.scene.gi.settings.prepassMaxSampleRate.value = 0;
    f.frameSettings.tileScheme.setValue(TileSchemeType::Random);
    f.frameSettings.tileSize.value = Vec2<int>(4, 4);
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    textureBake.normalDirection.setValue(NormalDirectionType::Front);
    uvtest::UVMeshes meshes;
    using V = Vec2<float>;
    MaterialInterface* material = f.scene.material("m", grey(0.5f));
    Instance* low = meshes.instance("low", meshes.shape("low", {V(0, 0), V(0, 1), V(1, 0)}, {0, 1, 2}, 1, material));
    Mtx4<float> up = Mtx4<float>::identity();
    up.m[14] = 1.0f;
    Instance* high = meshes.instance("high",
        meshes.shape("high", {V(0.05f, 0.05f), V(0.05f, 1.9f), V(1.9f, 0.05f)}, {0, 1, 2}, 1, material), up);
    TexBakeSampleGenerator generator(&f.camera, textureBake, f.scene.renderSettings, f.frameSettings,
        Vec2<int>(32, 32), {meshes.entry(low), meshes.entry(high)}, WindingOrder::Clockwise, UVRange(), UVRange(),
        f.registry);
    ProgressiveRenderer renderer(f.aaSettings, &f.registry, nullptr, "GI calculation");

    f.newFrame();
    TestIO io;
    renderer.render(*f.frame, *f.master, &generator, &io);
    const std::vector<Color> one = f.pixels();
    f.frameSettings.renderThreads.value = 4;
    f.newFrame();
    renderer.render(*f.frame, *f.master, &generator, &io);
    const std::vector<Color> four = f.pixels();
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(Color)), 0);
    int lowTexels = 0, highTexels = 0;
    for (const Color& c : one) {
        lowTexels += c.a == 1.0f && c.b == 0.0f;
        highTexels += c.a == 1.0f && c.b == 1.0f;
    }
    EXPECT_GT(lowTexels, 0);
    EXPECT_GT(highTexels, 0);
}

class SmallProgressiveTest : public ProgressiveTest {
protected:
    SmallProgressiveTest() : ProgressiveTest(16, 16) {}
};

TEST_F(SmallProgressiveTest, AbortsAtRandomNeverLeaveAThreadAtTheBarrier)
{
    fixture.frameSettings.tileSize.value = Vec2<int>(4, 4);
    build(-2, 0, 8);
    RandomGenerator when(5);
    ProgressiveRenderer renderer(fixture.aaSettings, &fixture.registry, nullptr, "GI calculation");
    for (int run = 0; run < 100; ++run) {
        TestIO abortIO;
        // 16 tiles per pass, three passes.
        abortIO.abortAfter = 1 + int(when.nextFloat() * 47.0f);
        renderer.render(*fixture.frame, *fixture.master, fixture.generator.get(), &abortIO);
        ASSERT_TRUE(abortIO.aborted.load());
    }
}

} // namespace
