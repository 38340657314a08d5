/*
 * Exercises texel storage from single conversions up to whole mip chains. Colours go through a
 * serializer sink into a typed texel and come back as floats; above that, a buffer pulls its image
 * from a stub reader on first access, and coarser levels are filtered from finer ones. The stub
 * counts its reads, which lets the tests prove lazy loading, reloading after a purge, a single
 * load under two threads and no retry after a failed allocation. Tests that check messages start
 * capturing stdout before the step that prints them.
 */
#include "texture/simpletexelbuffer.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "imageio/colorserializer.h"
#include "texture/mipmapreader.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// Owns a chain (or a single level) through one reference.
struct Chain {
    explicit Chain(TexelBuffer* first) : first(first) { first->addRef(); }
    ~Chain() { first->release(); }
    // Walks i links down the chain; i must not exceed the number of levels, since the step past
    // the last one yields null.
    TexelBuffer* level(int i) const {
        TexelBuffer* b = first;
        while (i-- > 0)
            b = b->getNextLevel();
        return b;
    }
    TexelBuffer* first;
};

// Holds the buffer's lock around the read and returns a copy, so the result stays valid after
// later purges.
Color texel(TexelBuffer& b, int x, int y) {
    Color c;
    b.lock();
    b.getTexel(c, Vec2<int>(x, y));
    b.unlock();
    return c;
}

// One texel stored through the sink of ColorT<T, N> and read back.
template <typename T, int N>
Color roundTrip(const Color& c) {
    ColorT<T, N> t;
    ColorSerializerT<T, N> sink;
    sink.fromColor(c, &t);
    return texelToColor(t);
}

} // namespace

TEST(TexelConversionTest, ReadsEveryComponentTypeAsFloat) {
    // A one-channel texel spreads its value over all four components, alpha included.
    const Color grey = (roundTrip<uint8_t, 1>)(Color(128 / 255.0f, 0, 0, 0));
    EXPECT_EQ(grey, Color(0.50196081f, 0.50196081f, 0.50196081f, 0.50196081f));
    // With three channels there is no stored alpha, so it reads back as the luminance: pure red
    // gives 0.299.
    EXPECT_EQ((roundTrip<uint8_t, 3>)(Color(1, 0, 0, 0)), Color(1, 0, 0, 0.299f));
    EXPECT_EQ((roundTrip<uint8_t, 2>)(Color(1, 0.5f, 0.5f, 0.25f)).g, 1.0f); // grey takes red
    ColorT<uint16_t, 1> u16{{65535}};
    ColorT<uint32_t, 1> u32{{4294967295u}};
    EXPECT_EQ(texelToColor(u16).r, 1.0f);
    EXPECT_EQ(texelToColor(u32).r, 1.0f);
    EXPECT_EQ((roundTrip<half, 4>)(Color(0.25f, -3.0f, 1024.0f, 0.5f)), Color(0.25f, -3.0f, 1024.0f, 0.5f));
    // Two channels are grey and alpha: 7.5 fills red, green and blue, while -2 comes back
    // unclamped because the storage is float.
    EXPECT_EQ((roundTrip<float, 2>)(Color(7.5f, 0, 0, -2.0f)), Color(7.5f, 7.5f, 7.5f, -2.0f));
}

TEST(TexelConversionTest, SinkStoresIntegersTruncatedAndClamped) {
    struct Case {
        float in;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 * 255 = 127.5 is cut to 127 and 0.5 * 65535 = 32767.5 to 32767. For 32 bits the exact
    // product 2147483647.5 has no float of its own; the nearest is 2147483648. NaN and negatives
    // become 0, and values above 1 the maximum.
    const Case cases[] = {
        {0.5f, 127, 32767, 2147483648u},
        {1.0f, 255, 65535, 4294967295u},
        {-0.5f, 0, 0, 0},
        {nan, 0, 0, 0},
        {3.0f, 255, 65535, 4294967295u},
    };
    for (const Case& c : cases) {
        ColorT<uint8_t, 1> a;
        ColorT<uint16_t, 1> b;
        ColorT<uint32_t, 1> d;
        ColorSerializerT<uint8_t, 1>().fromColor(Color(c.in, 0, 0, 0), &a);
        ColorSerializerT<uint16_t, 1>().fromColor(Color(c.in, 0, 0, 0), &b);
        ColorSerializerT<uint32_t, 1>().fromColor(Color(c.in, 0, 0, 0), &d);
        EXPECT_EQ(a[0], c.u8) << c.in;
        EXPECT_EQ(b[0], c.u16) << c.in;
        EXPECT_EQ(d[0], c.u32) << c.in;
    }
    StdoutCapture out;
    // 65504 is the largest finite half, so 70000 is clamped to it and reported.
    EXPECT_EQ(float((roundTrip<half, 1>)(Color(70000.0f, 0, 0, 0)).r), 65504.0f);
    // 65502 is within range and takes the ordinary rounding to the nearest half instead of the
    // clamp.
    EXPECT_EQ(float((roundTrip<half, 1>)(Color(65502.0f, 0, 0, 0)).r), float(half(65502.0f)));
    EXPECT_NE(out.text().find("Clamping value of 70000.000000"), std::string::npos);
}

TEST(SimpleTexelBufferTest, ChoosesTheLayoutFromBitsFlagsAndHdr) {
    struct Case {
        int bits;
        bool grey, alpha, hdr;
        // Bits per channel, then number of channels. Integer and floating layouts of one width
        // share the same pair, which is why floating is checked separately.
        Vec2<int> format;
        bool floating;
    };
    // The HDR flag matters for 16 bits alone: 8-bit texels stay integers even with it set, and
    // 32-bit ones are floating without it.
    const Case cases[] = {
        {8, true, false, true, {8, 1}, false},  {8, false, true, false, {8, 4}, false},
        {16, false, true, false, {16, 4}, false}, {16, false, true, true, {16, 4}, true},
        {16, true, true, true, {16, 2}, true},  {32, false, false, false, {32, 3}, false},
        {32, true, false, true, {32, 1}, true},
    };
    for (const Case& c : cases) {
        StubImage image;
        image.hdr = c.hdr;
        // 1.5 survives only in a floating-point layout.
        image.paint = [](int, int) { return Color(1.5f, 1.5f, 1.5f, 1.5f); };
        Chain level(createSimpleTexelBuffer(c.bits, c.grey, c.alpha, new StubReader(image, "s")));
        EXPECT_EQ(level.first->getFormat(), c.format) << c.bits;
        const float r = texel(*level.first, 0, 0).r;
        // Integer layouts clamp 1.5 to 1, so reading exactly 1.5 back identifies a floating-point
        // one.
        EXPECT_EQ(c.floating, r == 1.5f) << c.bits << c.hdr;
    }
}

TEST(SimpleTexelBufferTest, UnsupportedBitsFallBackToEightBitRgba) {
    StubImage image;
    StdoutCapture out;
    // Grey without alpha was asked for, yet the fallback ignores both flags and has four channels.
    Chain level(createSimpleTexelBuffer(24, true, false, new StubReader(image, "s")));
    EXPECT_NE(out.text().find("[ERROR]    Could not create appropriate texelbuffer for 24, 1. "
                              "Defaulting to 8, 4\n"),
              std::string::npos);
    EXPECT_EQ(level.first->getFormat(), Vec2<int>(8, 4));
}

TEST(SimpleTexelBufferTest, WrapsEveryRead) {
    StubImage image; // 4 x 4, texel (x, y) holds (x, y) / 255
    Chain level(createSimpleTexelBuffer(8, false, true, new StubReader(image, "s")));
    struct Case {
        int x, y, rx, ry;
    };
    // Negative coordinates wrap as a true modulo: -5 + 8 = 3 on a side of 4, where C++'s % would
    // leave -1.
    const Case cases[] = {{-1, 0, 3, 0}, {4, 5, 0, 1}, {-4, -8, 0, 0}, {-5, 2, 3, 2}, {2, 3, 2, 3}};
    for (const Case& c : cases) {
        const Color t = texel(*level.first, c.x, c.y);
        EXPECT_EQ(t.r, c.rx / 255.0f) << c.x << ", " << c.y;
        EXPECT_EQ(t.g, c.ry / 255.0f) << c.x << ", " << c.y;
    }
    Color row[4];
    // Both corners are inclusive and texels arrive row by row: (1, 1), (2, 1), (1, 2), (2, 2), so
    // the target needs room for four.
    level.first->getTexels(Vec2<int>(1, 1), Vec2<int>(2, 2), row);
    EXPECT_EQ(row[0].r * 255.0f, 1.0f);
    EXPECT_EQ(row[1].r * 255.0f, 2.0f);
    EXPECT_EQ(row[2].g * 255.0f, 2.0f);
    // Outside the level, too, getTexels and getMinMax read the wrapped texels.
    level.first->getTexels(Vec2<int>(3, -1), Vec2<int>(4, -1), row);
    // Row -1 wraps to row 3, and column 4 of the second texel to column 0.
    EXPECT_EQ(row[0].r * 255.0f, 3.0f);
    EXPECT_EQ(row[0].g * 255.0f, 3.0f);
    EXPECT_EQ(row[1].r, 0.0f);
    float lo, hi;
    EXPECT_TRUE(level.first->getMinMax(Vec2<int>(-1, 0), Vec2<int>(0, 0), lo, hi, false));
    EXPECT_FLOAT_EQ(lo, 0.0f);
    // The false argument asks for luminance: columns 3 and 0 of row 0 hold red 3/255 and 0,
    // weighted by 0.299.
    EXPECT_FLOAT_EQ(hi, 0.299f * 3.0f / 255.0f);
}

TEST(SimpleTexelBufferTest, MinMaxOfAlphaOrLuminance) {
    StubImage image;
    image.width = 2;
    image.height = 1;
    image.paint = [](int x, int) { return Color(0.5f, 0.5f, 0.5f, x ? 0.75f : 0.25f); };
    image.hdr = true;
    Chain level(createSimpleTexelBuffer(32, false, true, new StubReader(image, "s")));
    float lo, hi;
    EXPECT_TRUE(level.first->getMinMax(Vec2<int>(0, 0), Vec2<int>(1, 0), lo, hi, true));
    EXPECT_EQ(lo, 0.25f);
    EXPECT_EQ(hi, 0.75f);
    // The first corner lies below the second, so no texel is visited. The call still returns true
    // and leaves the inverted start values, which callers must expect from an empty range.
    EXPECT_TRUE(level.first->getMinMax(Vec2<int>(0, 1), Vec2<int>(1, 0), lo, hi, true));
    EXPECT_EQ(lo, FLT_MAX);
    EXPECT_EQ(hi, -FLT_MAX);
}

TEST(SimpleTexelBufferTest, ChainsHalveRoundingUpDownToOneTexel) {
    struct Case {
        int w, h;
        std::vector<Vec2<int>> sizes;
    };
    // A side n becomes (n + 1) / 2, so 5 goes to 3, 2 and 1; a side already at 1 stays there while
    // the other shrinks.
    const Case cases[] = {
        {3, 3, {{3, 3}, {2, 2}, {1, 1}}},
        {1, 5, {{1, 5}, {1, 3}, {1, 2}, {1, 1}}},
        {5, 1, {{5, 1}, {3, 1}, {2, 1}, {1, 1}}},
        {1, 1, {{1, 1}}},
    };
    for (const Case& c : cases) {
        StubImage image;
        image.width = c.w;
        image.height = c.h;
        Chain chain(createMipChain(8, false, false, new StubReader(image, "s")));
        std::vector<Vec2<int>> sizes;
        for (TexelBuffer* b = chain.first; b; b = b->getNextLevel())
            sizes.push_back(b->getResolution());
        EXPECT_EQ(sizes, c.sizes) << c.w << " x " << c.h;
        EXPECT_EQ(image.reads, 0) << "nothing is read while the chain is built";
    }
}

TEST(SimpleTexelBufferTest, CoarserLevelsOfIntegerChainsAreFloatingPoint) {
    struct Case {
        int bits;
        Vec2<int> coarse;
    };
    for (const Case& c : {Case{16, {16, 4}}, Case{32, {32, 4}}, Case{8, {8, 4}}}) {
        StubImage image;
        Chain chain(createMipChain(c.bits, false, true, new StubReader(image, "s")));
        // The format pair cannot tell an integer level from a floating one, so the stored mean
        // below decides.
        EXPECT_EQ(chain.level(1)->getFormat(), c.coarse);
        // The 2 x 2 box of reds 0 and 1/255 as stored by each layout: 0.5/255
        // truncates to 0 in a byte; a 16-bit integer would hold 128/65535.
        const float mean = 0.5f / 255.0f;
        const float expected = c.bits == 8 ? 0.0f : (c.bits == 16 ? float(half(mean)) : mean);
        EXPECT_EQ(texel(*chain.level(1), 0, 0).r, expected) << c.bits;
    }
}

TEST(MipMapReaderTest, FiltersOddSidesKeepingTheEnds) {
    StubImage image;
    image.width = 5;
    image.height = 1;
    const float source[5] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    image.paint = [&](int x, int) { return Color(source[x], 0, 0, 1); };
    image.hdr = true;
    Chain level(createSimpleTexelBuffer(32, false, true, new StubReader(image, "s")));
    MipMapReader reader(level.first);
    ASSERT_EQ(reader.getWidth(), 3);
    ASSERT_EQ(reader.getHeight(), 1);
    EXPECT_EQ(reader.getFileName(), "MipMapReader");
    std::vector<Color> out(3);
    ColorSerializerT<float, 4> sink;
    // Both ranges are given as (0, 0), yet the whole 3 x 1 result is written, so out must already
    // have three entries.
    reader.readPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), out.data(), sink);
    // An output column spans 5/3 source columns. At the ends both weights fall on the end column,
    // so out[0] stays 1 instead of 0.6 * 1 + 0.4 * 2 = 1.4.
    EXPECT_FLOAT_EQ(out[0].r, 0.4f * 1 + 0.6f * 1);
    // The middle column covers source columns 1 to 3 by 1/3, 1 and 1/3, which normalise to 0.2,
    // 0.6 and 0.2: 0.4 + 2.4 + 1.6 = 4.4.
    EXPECT_FLOAT_EQ(out[1].r, 0.2f * 2 + 0.6f * 4 + 0.2f * 8);
    EXPECT_FLOAT_EQ(out[2].r, 0.6f * 16 + 0.4f * 16);
    EXPECT_FLOAT_EQ(out[1].a, 1.0f);

    // 4 x 4: the 2 x 2 box averages.
    StubImage square;
    square.hdr = true;
    square.paint = [](int x, int y) { return Color(float(x + 4 * y), 0, 0, 1); };
    Chain big(createSimpleTexelBuffer(32, false, true, new StubReader(square, "s")));
    MipMapReader boxes(big.first);
    out.resize(4);
    boxes.readPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), out.data(), sink);
    EXPECT_FLOAT_EQ(out[0].r, (0 + 1 + 4 + 5) / 4.0f);
    EXPECT_FLOAT_EQ(out[3].r, (10 + 11 + 14 + 15) / 4.0f);
}

TEST(SimpleTexelBufferTest, MemoryUsageCountsLoadedLevels) {
    StubImage image;
    Chain chain(createMipChain(8, false, true, new StubReader(image, "s")));
    EXPECT_EQ(chain.first->getMemoryUsage(), 0u);
    texel(*chain.first, 0, 0);
    // 4 x 4 texels of 4 bytes. The coarser levels have not been touched and add nothing.
    EXPECT_EQ(chain.first->getMemoryUsage(), 64u);

    StubImage other;
    Chain fresh(createMipChain(8, false, true, new StubReader(other, "s")));
    texel(*fresh.level(2), 0, 0); // the coarsest loads every level
    // Each level is filtered from the one before it, so the coarsest pulls in all three: 64 + 16 +
    // 4 bytes, from one read of the image.
    EXPECT_EQ(fresh.first->getMemoryUsage(), 84u);
    EXPECT_EQ(other.reads, 1);
}

TEST(SimpleTexelBufferTest, AgesAndPurgesLargeLevelsThenReloads) {
    StubImage image;
    image.width = 32;
    image.height = 16; // 2048 bytes of RGBA8
    Chain chain(createMipChain(8, false, true, new StubReader(image, "s")));
    // Reading level 1 loads level 0 as well: 32 x 16 x 4 = 2048 bytes plus 16 x 8 x 4 = 512.
    texel(*chain.level(1), 0, 0);
    EXPECT_EQ(chain.first->getMemoryUsage(), 2048u + 512u);
    chain.first->addAge(3);
    chain.level(2)->addAge(6);
    // The age asked of the first level takes in what was added at a coarser one: 3 + 6 = 9.
    EXPECT_EQ(chain.first->getAge(), 9u);
    chain.first->purge(9); // nothing older than 9
    EXPECT_EQ(chain.first->getMemoryUsage(), 2048u + 512u);

    // The age must exceed the limit, so a level exactly 3 old survives purge(3).
    chain.first->purge(3); // level 0 is 3 old: kept; level 1 is only 512 bytes: stops there
    EXPECT_EQ(chain.first->getMemoryUsage(), 2048u + 512u);
    chain.first->addAge(1);
    chain.first->purge(3); // level 0 is 4 old
    EXPECT_EQ(chain.first->getMemoryUsage(), 512u);
    EXPECT_EQ(image.reads, 1);
    // Level 0 was dropped, so this read goes back to the source and raises the read count to 2;
    // level 1 was still in memory.
    EXPECT_EQ(texel(*chain.first, 5, 6).r * 255.0f, 5.0f);
    EXPECT_EQ(image.reads, 2);
    EXPECT_EQ(chain.first->getMemoryUsage(), 2048u + 512u);

    StubImage small;
    small.width = 31;
    small.height = 16; // 1984 bytes
    Chain other(createMipChain(8, false, true, new StubReader(small, "s")));
    texel(*other.level(1), 0, 0);
    other.first->addAge(10);
    other.first->purge(0);
    // At 1984 bytes the finest level is too small to be purged even at age 10 with limit 0,
    // whereas the 2048-byte level above was dropped.
    EXPECT_EQ(other.first->getMemoryUsage(), 1984u + 512u);
}

TEST(SimpleTexelBufferTest, TwoRacingThreadsLoadOnce) {
    for (int round = 0; round < 20; ++round) {
        StubImage image;
        std::atomic<bool> secondStarted{false};
        // The first load waits until the second reader is about to read, so
        // both really race for the level.
        image.onRead = [&] {
            while (!secondStarted.load())
                std::this_thread::yield();
        };
        Chain level(createSimpleTexelBuffer(8, false, true, new StubReader(image, "s")));
        Color a, b;
        std::thread first([&] { level.first->getTexel(a, Vec2<int>(1, 2)); });
        std::thread second([&] {
            // The flag has to be set before the read. Set afterwards, this thread could wait for
            // the load while the loading thread waits for the flag, and neither would finish.
            secondStarted = true;
            level.first->getTexel(b, Vec2<int>(1, 2));
        });
        first.join();
        second.join();
        // Checked after both joins, so neither the counter nor the two colours are still being
        // written.
        EXPECT_EQ(image.reads, 1);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a.g * 255.0f, 2.0f);
    }
}

TEST(SimpleTexelBufferTest, UnwrittenTexelsAreZero) {
    StubImage image;
    // The reader delivers the first two rows and leaves the others alone, so rows 2 and 3 show
    // what the buffer held before the read: zero, alpha included.
    image.rows = 2; // of 4
    image.paint = [](int, int) { return Color(1, 1, 1, 1); };
    Chain level(createSimpleTexelBuffer(16, false, true, new StubReader(image, "s")));
    EXPECT_EQ(texel(*level.first, 0, 1), Color(1, 1, 1, 1));
    EXPECT_EQ(texel(*level.first, 0, 2), Color(0, 0, 0, 0));
    EXPECT_EQ(texel(*level.first, 3, 3), Color(0, 0, 0, 0));
}

TEST(SimpleTexelBufferTest, FailedAllocationReadsOpaqueBlack) {
    StubImage image;
    image.failAllocation = true;
    Chain level(createSimpleTexelBuffer(8, false, true, new StubReader(image, "big.tga")));
    // Capturing can start after creation because the allocation is not attempted until the first
    // texel is read.
    StdoutCapture out;
    EXPECT_EQ(texel(*level.first, 1, 1), Color(0, 0, 0, 1));
    EXPECT_NE(out.text().find("[ERROR]    Failed to allocate memory for texture big.tga"),
              std::string::npos);
    EXPECT_EQ(texel(*level.first, 2, 1), Color(0, 0, 0, 1));
    EXPECT_EQ(image.reads, 1) << "a failed level is not loaded again";
    float lo = -1, hi = -1;
    // On a failed level getMinMax reports 0 to 0 even for alpha, although getTexel returns alpha
    // 1. Starting from -1 shows that both results are written.
    EXPECT_TRUE(level.first->getMinMax(Vec2<int>(0, 0), Vec2<int>(3, 3), lo, hi, true));
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(level.first->getMemoryUsage(), 0u);
}
