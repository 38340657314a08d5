/*
 * Compares the texture filters with expected colours computed straight from the levels of the same
 * chain. A stub image is painted, wrapped in a 32-bit float chain so that no rounding to integers
 * hides a wrong weight, and looked up through the filter under test; the reference side calls
 * bilinearSample or reads single texels. Derivatives are given in texture units, so tests divide a
 * footprint in texels by the image width. Further tests cover value ranges over wrapped regions,
 * and coordinates that are huge or not finite.
 */
#include "texture/texture.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "texture/ewatexture.h"
#include "texture/simpletexelbuffer.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// A float RGBA chain over a stub image, held by one reference.
struct FloatChain {
    // Switches the caller's image to HDR. The chain loads lazily from that image, so the image
    // must be declared before this object and outlive it.
    explicit FloatChain(StubImage& image) {
        image.hdr = true;
        first = createMipChain(32, false, true, new StubReader(image, "stub"));
        first->addRef();
    }
    ~FloatChain() { first->release(); }
    // Takes no reference, so the result is valid while this object lives; i must name an existing
    // level.
    TexelBuffer* level(int i) const {
        TexelBuffer* b = first;
        while (i-- > 0)
            b = b->getNextLevel();
        return b;
    }
    Color texel(int lvl, int x, int y) const {
        Color c;
        level(lvl)->getTexel(c, Vec2<int>(x, y));
        return c;
    }
    TexelBuffer* first;
};

// Linear blend in which wa is the share of a: 1 gives a and 0 gives b.
Color mix(const Color& a, const Color& b, float wa) {
    return Color(a.r * wa + b.r * (1 - wa), a.g * wa + b.g * (1 - wa), a.b * wa + b.b * (1 - wa),
                 a.a * wa + b.a * (1 - wa));
}

const Vec2<float> ZERO(0.0f, 0.0f);

} // namespace

TEST(SimpleTextureTest, TruncatesTowardZeroThenWraps) {
    StubImage image;
    image.width = 4;
    image.height = 1;
    image.paint = [](int x, int) { return Color(float(x), 0, 0, 1); };
    FloatChain chain(image);
    SimpleTexture texture(chain.first);
    struct Case {
        float u;
        float column;
    };
    // -0.25 * 4 = -1 wraps to column 3, but -0.1 * 4 = -0.4 truncates to column 0, where rounding
    // down would give 3. 1.0 * 4 = 4 wraps to 0.
    for (const Case& c : {Case{-0.25f, 3}, Case{-0.1f, 0}, Case{1.0f, 0}, Case{0.6f, 2},
                          Case{-1.3f, 3}}) // -5.2 truncates to -5, wraps to 3
        EXPECT_EQ(texture.lookup(Vec2<float>(c.u, 0.5f), ZERO, ZERO).r, c.column) << c.u;
    EXPECT_EQ(texture.getResolution(), Vec2<int>(4, 1));
    EXPECT_TRUE(texture.isHDR());
}

TEST(MipMapTextureTest, SelectsAndBlendsLevels) {
    StubImage image;
    image.width = 16;
    image.height = 16;
    image.paint = [](int x, int y) { return Color(float(x * x % 7), float(y), float(x + y), 1); };
    FloatChain chain(image);
    MipMapTexture texture(chain.first);
    const Vec2<float> uv(0.3f, 0.55f);
    // bilinearSample takes a position in texels of the level it is given, so uv is scaled by that
    // level's own width: 0.3 * 16 = 4.8 here.
    const Color level0 = bilinearSample(chain.level(0), 0.3f * 16, 0.55f * 16);
    // Zero derivatives: the bilinear sample of level 0.
    EXPECT_EQ(texture.lookup(uv, ZERO, ZERO), level0);

    // A footprint of 2^1.5 texels: half level 1 and half level 2, the
    // coarser sampled at half the finer level's position.
    const Vec2<float> d15(std::pow(2.0f, 1.5f) / 16.0f, 0.0f);
    // The level is the base-2 logarithm of the footprint, 1.5 here, and its fraction 0.5 is the
    // share of the coarser level.
    const Color blended = mix(bilinearSample(chain.level(1), 0.3f * 8, 0.55f * 8),
                              bilinearSample(chain.level(2), 0.3f * 4, 0.55f * 4), 0.5f);
    expectColorNear(texture.lookup(uv, d15, ZERO), blended, 1e-4f, "lambda 1.5");
    // Footprint 4 texels: level 2 alone; derivatives along y count alike.
    expectColorNear(texture.lookup(uv, ZERO, Vec2<float>(0.0f, 0.25f)),
                    bilinearSample(chain.level(2), 0.3f * 4, 0.55f * 4), 1e-4f, "lambda 2");
    // A component of 5 counts as 2; beyond the coarsest level: it alone.
    EXPECT_EQ(texture.lookup(uv, Vec2<float>(5.0f, 0.0f), ZERO),
              texture.lookup(uv, Vec2<float>(2.0f, 0.0f), ZERO));
    // A derivative of 2 covers 32 texels, which is level 5, while the chain 16, 8, 4, 2, 1 ends at
    // level 4. Its single texel is the answer whatever uv is.
    expectColorNear(texture.lookup(uv, Vec2<float>(2.0f, 0.0f), ZERO), chain.texel(4, 0, 0), 1e-5f,
                    "coarsest");

    // Without coarser levels the derivatives do not matter.
    StubImage single;
    single.width = 1;
    single.height = 1;
    FloatChain one(single);
    MipMapTexture flat(one.first);
    EXPECT_EQ(flat.lookup(uv, Vec2<float>(1.0f, 1.0f), ZERO), flat.lookup(uv, ZERO, ZERO));
}

TEST(MipMapTextureTest, CoarserLevelOfABlendWrapsItsOwnPosition) {
    StubImage image;
    image.width = 5;
    image.height = 1;
    image.paint = [](int x, int) { return Color(float(x * x), 0, 0, 1); };
    FloatChain chain(image); // levels 5, 3, 2, 1
    MipMapTexture texture(chain.first);
    // Footprint sqrt(2) texels: half level 0 (5 wide), half level 1 (3 wide).
    const Vec2<float> d(std::sqrt(2.0f) / 5.0f, 0.0f);
    // u = 1.2 lies past the first repeat on purpose: within 0 to 1 no wrapping would take place on
    // either level and the two ways of finding the coarser position would agree.
    const Color c = texture.lookup(Vec2<float>(1.2f, 0.5f), d, ZERO);
    // Level 0 at 6.0: between columns 0 and 1 (5 wrapped to 0).
    const Color fine = mix(chain.texel(0, 0, 0), chain.texel(0, 1, 0), 0.5f);
    // Level 1 at 3.0, which is 0.0 there: columns 2 and 0 (3 wrapped).
    const Color coarse = mix(chain.texel(1, 2, 0), chain.texel(1, 0, 0), 0.5f);
    EXPECT_NEAR(c.r, 0.5f * fine.r + 0.5f * coarse.r, 1e-4f);
    // Not the coarser level at 0.5 (column 0 alone).
    EXPECT_GT(std::fabs(c.r - (0.5f * fine.r + 0.5f * chain.texel(1, 0, 0).r)), 0.1f);
}

TEST(AnisoTextureTest, ProbesAlongTheMajorAxis) {
    // The count is the ratio of the axes, 8 / 2 = 4, in whichever order the derivatives come.
    EXPECT_EQ(AnisoTexture::probeCount(Vec2<float>(8, 0), Vec2<float>(0, 2)), 4);
    EXPECT_EQ(AnisoTexture::probeCount(Vec2<float>(0, 2), Vec2<float>(8, 0)), 4);
    // Parallel derivatives leave no width across them, so the ratio has no bound and the count
    // stops at 6.
    EXPECT_EQ(AnisoTexture::probeCount(Vec2<float>(8, 0), Vec2<float>(8, 0)), 6);
    EXPECT_EQ(AnisoTexture::probeCount(Vec2<float>(0, 0), Vec2<float>(0, 0)), 1);
    // 3 / 2 = 1.5 is cut to one probe; without derivatives, too, a single probe remains.
    EXPECT_EQ(AnisoTexture::probeCount(Vec2<float>(3, 0), Vec2<float>(0, 2)), 1);

    StubImage image;
    image.width = 32;
    image.height = 32;
    image.paint = [](int x, int y) { return Color(float(x % 5), float(y % 3), 0, 1); };
    FloatChain chain(image);
    AnisoTexture texture(chain.first);
    const Vec2<float> uv(0.4f, 0.7f);
    EXPECT_EQ(texture.lookup(uv, ZERO, ZERO), bilinearSample(chain.level(0), 0.4f * 32, 0.7f * 32));
    // Major axis (8, 0) texels, minor (0, 2): 4 probes 2 texels apart on
    // level 1 (probe width 2), centred on the lookup point.
    const Color c = texture.lookup(uv, Vec2<float>(8.0f / 32, 0), Vec2<float>(0, 2.0f / 32));
    Color expected(0, 0, 0, 0);
    for (int k = 0; k < 4; ++k) {
        // The major axis is 4 texels long on level 1. Four probes one texel apart sit at -1.5,
        // -0.5, 0.5 and 1.5 from the centre, and 4 * 0.375 is that first 1.5: for 0.4 * 16 = 6.4
        // they are 4.9, 5.9, 6.9 and 7.9.
        const Color p = bilinearSample(chain.level(1), 0.4f * 16 - 4 * 0.375f + k * 1.0f, 0.7f * 16);
        expected = Color(expected.r + p.r / 4, expected.g + p.g / 4, expected.b + p.b / 4,
                         expected.a + p.a / 4);
    }
    expectColorNear(c, expected, 1e-4f);
}

TEST(PrepassMipMapTextureTest, OneLevelAndTouchesTheNext) {
    StubImage image;
    image.width = 16;
    image.height = 16;
    image.paint = [](int x, int y) { return Color(float(x), float(y), 0, 1); };
    FloatChain chain(image);
    PrepassMipMapTexture texture(chain.first);
    const Vec2<float> uv(0.3f, 0.55f);
    EXPECT_EQ(texture.lookup(uv, Vec2<float>(0.5f / 16, 0), ZERO),
              bilinearSample(chain.level(0), 0.3f * 16, 0.55f * 16));
    // Must come before the wider lookup, which loads level 1. Levels load on first use, so zero
    // bytes proves that the level was never touched.
    EXPECT_EQ(chain.level(1)->getMemoryUsage(), 0u) << "a small footprint reads level 0 only";
    // Footprint 2^1.5 texels: level 1 alone, and level 2 is loaded.
    const Color c = texture.lookup(uv, Vec2<float>(std::pow(2.0f, 1.5f) / 16.0f, 0), ZERO);
    EXPECT_EQ(c, bilinearSample(chain.level(1), 0.3f * 8, 0.55f * 8));
    // 4 x 4 texels of four floats, 16 bytes each. Nothing in the test reads level 2 itself, so the
    // lookup must have loaded it.
    EXPECT_EQ(chain.level(2)->getMemoryUsage(), 4u * 4 * 16);
}

TEST(TextureMinMaxTest, CoversEveryRequestedTexel) {
    const float values[8] = {0.3f, 0.1f, 0.2f, 0.9f, 0.4f, 0.5f, 0.6f, 0.05f};
    StubImage image;
    image.width = 8;
    image.height = 1;
    image.paint = [&](int x, int) { return Color(0, 0, 0, values[x]); };
    FloatChain chain(image);
    MipMapTexture texture(chain.first);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float u0, u1, lo, hi;
    };
    // A bound is scaled by 8 and truncated: 0.2 gives column 1 and 0.5 column 4, both included, so
    // the range is 0.1 to 0.9. For 0.8 to 1.1 the columns are 6, 7 and 8, the last wrapping to 0.
    // A bound that is not finite widens the request to the whole row.
    const Case cases[] = {
        {0.0f, 1.0f, 0.05f, 0.9f},   // the whole row and column 0 again
        {0.95f, 0.99f, 0.05f, 0.9f}, // the whole row, twice
        {0.2f, 0.5f, 0.1f, 0.9f},    // columns 1 to 4
        {0.8f, 1.1f, 0.05f, 0.6f},   // columns 6, 7 and 0
        {-0.5f, 0.25f, 0.05f, 0.9f}, // starts below 0: the whole row
        {0.5f, 3.0f, 0.05f, 0.9f},   // spans more than the texture: the whole row
        {nan, 0.5f, 0.05f, 0.9f},
        {0.1f, INFINITY, 0.05f, 0.9f},
    };
    for (const Case& c : cases) {
        float lo = -1, hi = -1;
        EXPECT_TRUE(texture.getMinMax(Vec2<float>(c.u0, 0.0f), Vec2<float>(c.u1, 0.5f), lo, hi, true));
        EXPECT_EQ(lo, c.lo) << c.u0 << " .. " << c.u1;
        EXPECT_EQ(hi, c.hi) << c.u0 << " .. " << c.u1;
    }

    StubImage single;
    single.width = 1;
    single.height = 1;
    single.paint = [](int, int) { return Color(0.25f, 0.5f, 1.0f, 0.75f); };
    FloatChain one(single);
    SimpleTexture unit(one.first);
    float lo, hi;
    EXPECT_TRUE(unit.getMinMax(Vec2<float>(0, 0), Vec2<float>(1, 1), lo, hi, false));
    // Compared for exact equality, so the terms are summed in a fixed order; another grouping
    // could differ in the last bit.
    EXPECT_EQ(lo, (0.299f * 0.25f + 0.587f * 0.5f) + 0.114f * 1.0f);
    EXPECT_EQ(hi, lo);
}

TEST(TextureMinMaxTest, WrapsBothAxes) {
    StubImage image;
    image.width = 4;
    image.height = 4;
    image.paint = [](int x, int y) { return Color(0, 0, 0, float(x + 10 * y)); };
    FloatChain chain(image);
    SimpleTexture texture(chain.first);
    float lo, hi;
    // Columns 3 and 0, rows 3 and 0.
    texture.getMinMax(Vec2<float>(0.8f, 0.8f), Vec2<float>(1.1f, 1.1f), lo, hi, true);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 33.0f);
    texture.getMinMax(Vec2<float>(0.3f, 0.3f), Vec2<float>(0.6f, 0.6f), lo, hi, true);
    // 0.3 * 4 = 1.2 and 0.6 * 4 = 2.4 select columns and rows 1 to 2, from 1 + 10 to 2 + 20.
    EXPECT_EQ(lo, 11.0f);
    EXPECT_EQ(hi, 22.0f);
}

TEST(TextureLookupTest, NonFiniteAndHugeInputsGiveFiniteColours) {
    StubImage image;
    image.width = 8;
    image.height = 5;
    image.paint = [](int x, int y) { return Color(float(x), float(y), 1, 1); };
    FloatChain chain(image);
    // Declared after the chain, so the textures are destroyed while its levels still exist.
    std::vector<std::unique_ptr<ZRTexture>> textures;
    textures.emplace_back(new SimpleTexture(chain.first));
    textures.emplace_back(new EWATexture(chain.first));
    textures.emplace_back(new MipMapTexture(chain.first));
    textures.emplace_back(new AnisoTexture(chain.first));
    textures.emplace_back(new PrepassMipMapTexture(chain.first));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3e9 and -2.5e9 are finite but outside the range of a 32-bit int, so a plain conversion of
    // the coordinate would be undefined. 0.3 pairs an ordinary value with each bad one.
    const float values[] = {nan, 1e30f, -1e30f, INFINITY, -INFINITY, 3e9f, -2.5e9f, 0.3f};
    for (size_t t = 0; t < textures.size(); ++t)
        for (float u : values)
            for (float d : values) {
                const Color c = textures[t]->lookup(Vec2<float>(u, -u), Vec2<float>(d, 0.01f),
                                                    Vec2<float>(0.02f, d));
                EXPECT_TRUE(isFinite(c)) << "kind " << t << " u " << u << " d " << d;
            }
    // A non-finite coordinate counts as 0.
    EXPECT_EQ(textures[0]->lookup(Vec2<float>(nan, 0.5f), ZERO, ZERO),
              textures[0]->lookup(Vec2<float>(0.0f, 0.5f), ZERO, ZERO));
}

TEST(BlackTextureTest, IsConstant) {
    BlackTexture black;
    EXPECT_EQ(black.lookup(Vec2<float>(0.3f, 7.0f), Vec2<float>(1, 1), ZERO), Color(0, 0, 0, 1));
    // Starting from 1 shows that both results are overwritten. The texture has no chain behind it,
    // hence the 0 x 0 resolution.
    float lo = 1, hi = 1;
    EXPECT_TRUE(black.getMinMax(Vec2<float>(0, 0), Vec2<float>(1, 1), lo, hi, false));
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(black.getResolution(), Vec2<int>(0, 0));
    EXPECT_TRUE(black.isHDR());
}
