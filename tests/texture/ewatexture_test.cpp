/*
 * Checks elliptical texture filtering against results worked out by hand: the shared weight table,
 * a constant image, a brute-force weighted mean, and coordinates a whole period apart. The lookup
 * tests paint a stub image, build a mip chain over it and hold that chain by one reference while
 * an EWATexture reads it. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "texture/ewatexture.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "texture/simpletexelbuffer.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// Takes a reference for its own lifetime. Declared before the texture, it is destroyed after it,
// so the chain outlives its reader.
struct Held {
    explicit Held(TexelBuffer* b) : b(b) { b->addRef(); }
    ~Held() { b->release(); }
    TexelBuffer* b;
};

// Draws the exponent uniformly, so small magnitudes come up as often as large ones; lo must be
// above zero for the logarithm.
float logUniform(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> t(std::log(lo), std::log(hi));
    std::bernoulli_distribution sign(0.5);
    return (sign(rng) ? -1.0f : 1.0f) * std::exp(t(rng));
}

} // namespace

TEST(EWATextureTest, WeightTableIsAGaussianOfTheNormalisedRadius) {
    const float* table = ewaWeightTable();
    EXPECT_EQ(table[0], 1.0f);
    // The index is the squared radius times 4095, so entry 4095 is radius 1 with weight exp(-2).
    EXPECT_NEAR(table[4095], std::exp(-2.0f), 1e-7f);
    EXPECT_NEAR(table[EWA_TABLE_SIZE - 1], std::exp(-2.0f * 20479 / 4095), 1e-9f);
    EXPECT_EQ(table, ewaWeightTable());
}

TEST(EWATextureTest, ConstantTextureGivesItsColour) {
    StubImage image;
    image.width = 64;
    image.height = 32;
    image.paint = [](int, int) { return Color(51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 204 / 255.0f); };
    Held chain(createMipChain(8, false, true, new StubReader(image, "c")));
    EWATexture texture(chain.b);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    for (int i = 0; i < 2000; ++i) {
        const Vec2<float> uv(coord(rng), coord(rng));
        const Vec2<float> dx(logUniform(rng, 1e-6f, 2.0f), logUniform(rng, 1e-6f, 2.0f));
        // Up to 1:1000 anisotropy.
        const float thin = std::exp(std::uniform_real_distribution<float>(std::log(1e-3f), 0.0f)(rng));
        // dx turned by 90 degrees and scaled by thin: the axes stay perpendicular and their length
        // ratio is exactly the chosen anisotropy.
        const Vec2<float> dy(-dx.y * thin, dx.x * thin);
        expectColorNear(texture.lookup(uv, dx, dy),
                        Color(51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 204 / 255.0f), 2e-6f,
                        std::to_string(i));
    }
}

TEST(EWATextureTest, ZeroDerivativesWeighTexelsWithinRootThreeOfTheCentre) {
    StubImage image;
    image.width = 16;
    image.height = 8;
    std::mt19937 rng(3);
    std::vector<float> values(16 * 8);
    for (float& v : values)
        v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    image.paint = [&](int x, int y) { return Color(values[size_t(y) * 16 + x], 0.5f, 0, 1); };
    image.hdr = true;
    Held chain(createMipChain(32, false, true, new StubReader(image, "r")));
    EWATexture texture(chain.b);
    const float* table = ewaWeightTable();
    // Centres at exact quarter texels, so the stepped quadratic is exact;
    // the last one reaches over the edge and wraps.
    const Vec2<float> centres[] = {{5.25f, 3.5f}, {7.0f, 4.75f}, {0.25f, 0.5f}, {15.5f, 7.25f}};
    for (const Vec2<float>& c : centres) {
        float sum = 0.0f, weights = 0.0f;
        for (int y = -4; y < 12; ++y)
            for (int x = -4; x < 20; ++x) {
                const float d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                if (d2 >= 3.0f)
                    continue;
                // For centre (5.25, 3.5) and texel (5, 3), d2 is 0.0625 + 0.25 = 0.3125, and
                // 1279.69 truncates to entry 1279.
                const float w = table[int(d2 * 4095.0f)];
                // Adding the size first keeps the operand of % from being negative: x = -1 gives
                // column 15.
                sum += w * values[size_t((y + 8) % 8) * 16 + size_t((x + 16) % 16)];
                weights += w;
            }
        // Centres count from the middle of texel 0, hence the half: 5.25 becomes 5.75 / 16.
        const Vec2<float> uv((c.x + 0.5f) / 16.0f, (c.y + 0.5f) / 8.0f);
        const Color got = texture.lookup(uv, Vec2<float>(0, 0), Vec2<float>(0, 0));
        EXPECT_NEAR(got.r, sum / weights, 1e-6f) << c.x << ", " << c.y;
        EXPECT_NEAR(got.g, 0.5f, 1e-6f);
    }
}

TEST(EWATextureTest, RepeatsAndStaysFinite) {
    StubImage image;
    image.width = 32;
    image.height = 32;
    image.paint = [](int x, int y) { return Color(float((x * 7 + y * 3) % 11), 0, 0, 1); };
    image.hdr = true;
    Held chain(createMipChain(32, false, true, new StubReader(image, "r")));
    EWATexture texture(chain.b);
    const Vec2<float> dx(0.03f, 0.01f), dy(-0.002f, 0.02f);
    for (float v : {0.1f, 0.6f})
        EXPECT_EQ(texture.lookup(Vec2<float>(1.25f, v), dx, dy),
                  texture.lookup(Vec2<float>(0.25f, v), dx, dy));
    // Wide footprints beyond the coarsest level still give a weighted mean.
    const Color wide = texture.lookup(Vec2<float>(0.5f, 0.5f), Vec2<float>(0.5f, 0), Vec2<float>(0, 0.5f));
    EXPECT_TRUE(isFinite(wide));
    // The painted reds run from 0 to 10, so a mean with non-negative weights cannot leave that
    // range.
    EXPECT_GE(wide.r, 0.0f);
    EXPECT_LE(wide.r, 10.0f);
}
