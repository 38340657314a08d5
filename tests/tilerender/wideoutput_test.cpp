/*
 * Renders small scenes through the tile renderer to check what reaches the frame from a pass with
 * more floats than a colour holds, and when the distance-field sampler is used. A wide pass
 * defines an entry in the extra-data registry and writes floats into it during evaluation, and the
 * renderer copies them to a custom float layer. The mapper's buffer, filled with sevens, marks the
 * places where the renderer fell back to it. The scene is built for a given pass first, then a
 * frame with the matching layer is made, then it is rendered.
 */
#include "tilerendertest.h"

#include "tilerender/distancefieldparameters.h"
#include "tilerender/outputmapper.h"

#include <gtest/gtest.h>

namespace {

using namespace tilerendertest;

constexpr const char* WIDE_NAME = "probeWideOutput";

// Writes `size` floats x, y, 1, 2, ... into its wide-output entry where the
// sample lies left of `writeBelowX`, and nothing elsewhere.
class WidePass : public ProbePass {
public:
    WidePass(IntersectionExtraDataRegistry& registry, uint32_t size) : mapper(WIDE_NAME, size)
    {
        // The registry counts in bytes, so six floats ask for 24. The name and size must match
        // those given to the mapper.
        index = registry.define(WIDE_NAME, int32_t(size * 4));
        extraDataNames.insert(WIDE_NAME);
        float* buffer = mapper.getValues();
        for (uint32_t i = 0; buffer && i < size; ++i) {
            buffer[i] = 7.0f;
        }
    }
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }
    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override
    {
        ProbePass::evaluate(context, shader, out);
        const Vec3<float>& p = context.hit->position;
        // Leaves the entry untouched in three cases: right of the limit, without a registered
        // index, or when the hit carries no extra data.
        if (p.x >= writeBelowX || index < 0 || !context.hit->extraData) {
            return;
        }
        unsigned char* entry = context.hit->extraData->getEntry(index);
        if (!entry) {
            return;
        }
        std::vector<float> values(mapper.getSize());
        for (size_t i = 0; i < values.size(); ++i) {
            // Six floats at (3.5, 7.5) become 3.5, 7.5, 1, 2, 3, 4. The position identifies the
            // pixel and the constants reveal shifted or cut-off channels.
            values[i] = i == 0 ? p.x : i == 1 ? p.y : float(i - 1);
        }
        std::memcpy(entry, values.data(), values.size() * sizeof(float));
    }

    WideOutputMapper mapper;
    int32_t index = -1;
    float writeBelowX = 1e9f;
};

class WideOutputTest : public ::testing::Test {
protected:
    // Left floor (x < 50) with a shader, right floor without one.
    void build(WidePass& pass)
    {
        // Reaches from x = -1 to 50 and from y = -1 to 71, one unit beyond the frame at its outer
        // edges, so border pixels hit the floor as well. World units equal pixels, with samples at
        // pixel centres.
        f.scene.addQuad("shaded", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(51.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 72.0f, 0.0f), f.scene.material("shaded", grey(0.5f)));
        MaterialInterface* bare = f.scene.material("bare", grey(0.5f));
        // The floor can still be hit but has no shader to run, which is a different way to an
        // empty sample than a pass that declines to write.
        bare->surfaceShader = nullptr;
        f.scene.addQuad("bare", Vec3<float>(50.0f, -1.0f, 0.0f), Vec3<float>(51.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 72.0f, 0.0f), bare);
        f.build(pass, false);
        f.frameSettings.renderThreads.value = 2;
    }
    void newFrame(uint32_t components)
    {
        f.frame.reset(new Frame(Resolution(100, 70)));
        // The layer needs as many components as the pass has floats, and `read` must be called
        // with the same number.
        f.frame->addLayer(new LinearMemoryLayerCF("probe", Resolution(100, 70), components));
    }
    std::vector<float> read(uint32_t components)
    {
        std::vector<float> out(size_t(100 * 70 * components));
        f.frame->getCustomFloatLayer("probe")->readRegion(Region(100u, 70u), out.data(), -1);
        return out;
    }

    RenderFixture f;
};

TEST_F(WideOutputTest, SixFloatsFillASixFloatLayerAndAnEmptySampleIsZero)
{
    WidePass pass(f.registry, 6);
    // Pixel 24 is sampled at x = 24.5 and written, pixel 25 at 25.5 is not. This leaves three
    // bands: written up to 24, shaded but unwritten from 25 to 49, and without a shader from 50
    // on.
    pass.writeBelowX = 25.0f;
    build(pass);
    newFrame(6);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);
    EXPECT_EQ(renderer.getChannelCount(), 6);
    const std::vector<float> image = read(6);
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 100; ++x) {
            const float* v = &image[size_t((y * 100 + x) * 6)];
            SCOPED_TRACE(testing::Message() << x << "," << y);
            if (x < 25) {
                ASSERT_NEAR(v[0], float(x) + 0.5f, 1e-4f);
                ASSERT_NEAR(v[1], float(y) + 0.5f, 1e-4f);
                ASSERT_EQ(v[2], 1.0f);
                ASSERT_EQ(v[5], 4.0f);
            } else {
                // The pass wrote nothing (x < 50) or there is no shader: the
                // previous sample's floats must not show through.
                for (int c = 0; c < 6; ++c) {
                    ASSERT_EQ(v[c], 0.0f) << c;
                }
            }
        }
    }
}

TEST_F(WideOutputTest, ANameOfAnotherSizeTakesTheMapperBufferEverywhere)
{
    // Claims the name with 8 bytes before the pass asks for 24, so the pass's own definition
    // fails.
    f.registry.define(WIDE_NAME, 8);
    std::unique_ptr<WidePass> pass;
    // The constructor already reports the conflict, and capturing that message apart leaves the
    // next capture with just the output of rendering.
    zrtest::captureLog(LOG_ERROR, [&] { pass.reset(new WidePass(f.registry, 6)); });
    build(*pass);
    newFrame(6);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    const std::string log = zrtest::captureLog(LOG_ERROR, [&] { f.render(renderer); });
    EXPECT_NE(log.find("[ERROR]    Intersection Extra Data probeWideOutput has already been defined with different "
                       "size (old size 8, new size 24)"),
        std::string::npos)
        << log;
    // Without a usable entry the whole image takes the mapper's sevens, including the floor
    // without a shader, where the previous test expects zeros.
    for (float v : read(6)) {
        ASSERT_EQ(v, 7.0f);
    }
}

// Distance-field parameters, counting how often the renderer asks.
class DistanceFieldPass : public ProbePass, public DistanceFieldParametersInterface {
public:
    uint32_t getDistanceFieldFilterSize() const override
    {
        ++asked;
        return 2;
    }
    float getDistanceFieldParameter() const override { return 10.0f; }
    // Mutable because the const getter counts its calls, and atomic because render threads may
    // call it at the same time.
    mutable std::atomic<int> asked{0};
};

TEST(DistanceFieldModeTest, OnlyAPassWithParametersGetsTheDistanceFieldSampler)
{
    // A plain pass under mode 7 renders as under the default sampler.
    std::vector<Color> plain;
    std::vector<Color> underMode7;
    for (uint32_t mode : {1u, 7u}) {
        RenderFixture f(40, 30);
        ProbePass pass;
        f.build(pass);
        f.newFrame();
        f.aaSettings.samplingMode.setValue(mode);
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
        f.render(renderer);
        (mode == 1 ? plain : underMode7) = f.pixels();
    }
    EXPECT_EQ(plain.size(), underMode7.size());
    // A byte comparison, so the two images have to match to the last bit and not just within a
    // tolerance.
    EXPECT_EQ(std::memcmp(plain.data(), underMode7.data(), plain.size() * sizeof(Color)), 0);

    RenderFixture f(40, 30);
    DistanceFieldPass pass;
    f.build(pass);
    f.newFrame();
    f.frameSettings.renderThreads.value = 2;
    f.aaSettings.samplingMode.setValue(7);
    TileRenderer renderer(f.aaSettings, &f.registry, nullptr);
    f.render(renderer);
    // Two calls for two render threads, so the parameter is not asked for again with each tile or
    // sample.
    EXPECT_EQ(pass.asked.load(), 2);
    for (const Color& c : f.pixels()) {
        ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a));
    }
}

} // namespace
