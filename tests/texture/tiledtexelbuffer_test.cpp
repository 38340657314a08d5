/*
 * Checks texel buffers that load an image tile by tile into memory from a TileMemoryPool. The
 * first access to a tile sends its whole rectangle to the reader, and later accesses use the
 * stored texels. StubReader counts these reads and keeps the last rectangle, so the tests see when
 * loading happens as well as which colours come back. Images are declared before the levels that
 * read them.
 */
#include "texture/tiledtexelbuffer.h"

#include <cfloat>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "texture/texturecache.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

struct Pool {
    explicit Pool(uint32_t tile = 8) {
        TileMemoryPool::Options o;
        o.tileWidth = tile;
        o.tileHeight = tile;
        o.chunkBytes = 65536;
        pool = new TileMemoryPool(o);
    }
    ~Pool() { pool->release(); }
    TileMemoryPool* pool;
};

// Holds one reference to the buffer for its lifetime. The tests give it the same tile size as its
// Pool.
struct Level {
    Level(StubImage& image, int bits, bool grey, bool alpha, Pool& pool, uint32_t tile = 8)
        : b(createTiledTexelBuffer(bits, grey, alpha, new StubReader(image, "cache.exr"), tile, tile,
                                   pool.pool)) {
        b->addRef();
    }
    ~Level() { b->release(); }
    Color at(int x, int y) {
        Color c;
        b->lock();
        b->getTexel(c, Vec2<int>(x, y));
        b->unlock();
        return c;
    }
    TexelBuffer* b;
};

} // namespace

TEST(TiledTexelBufferTest, LoadsEachTileOnceOnFirstUse) {
    Pool pool;
    StubImage image;
    image.width = 20; // not a multiple of the tile width
    image.height = 9;
    image.paint = [](int x, int y) { return Color(x / 255.0f, y / 255.0f, 0, 1); };
    Level level(image, 8, false, true, pool);
    EXPECT_EQ(level.b->getResolution(), Vec2<int>(20, 9));
    EXPECT_EQ(image.reads, 0);
    // Tile column 19 / 8 = 2 and row 8 / 8 = 1 give a read from (16, 8) to (23, 15), past the
    // image edge.
    EXPECT_EQ(level.at(19, 8), Color(19 / 255.0f, 8 / 255.0f, 0, 1));
    EXPECT_EQ(image.lastMin, Vec2<int>(16, 8));
    EXPECT_EQ(image.lastMax, Vec2<int>(23, 15)) << "always one whole tile";
    // Row 17 wraps to 17 - 9 = 8, in the loaded tile. Column -1 wraps to 19 in row 0, whose tile
    // needs the second read.
    EXPECT_EQ(level.at(18, 9 + 8), Color(18 / 255.0f, 8 / 255.0f, 0, 1)) << "wraps";
    EXPECT_EQ(level.at(-1, 0), Color(19 / 255.0f, 0, 0, 1));
    EXPECT_EQ(image.reads, 2);
    EXPECT_EQ(level.at(3, 4), Color(3 / 255.0f, 4 / 255.0f, 0, 1));
    EXPECT_EQ(level.at(3, 4), Color(3 / 255.0f, 4 / 255.0f, 0, 1));
    EXPECT_EQ(image.reads, 3) << "a texel read twice reads its tile once";
    // Usage stays 0 with three tiles loaded, and below the age stays 0 even after addAge(5).
    EXPECT_EQ(level.b->getMemoryUsage(), 0u);
    EXPECT_EQ(level.b->getAge(), 0u);
    level.b->addAge(5);
    level.b->purge(0);
    EXPECT_EQ(level.b->getAge(), 0u);
    EXPECT_EQ(level.at(3, 4).r, 3 / 255.0f);
    EXPECT_EQ(image.reads, 3) << "purge frees nothing";
    Color untouched(-1, -1, -1, -1);
    level.b->getTexels(Vec2<int>(0, 0), Vec2<int>(0, 0), &untouched);
    EXPECT_EQ(untouched, Color(-1, -1, -1, -1));
}

TEST(TiledTexelBufferTest, OneTexelLevelHasOneTile) {
    Pool pool(64);
    StubImage image;
    image.width = 1;
    image.height = 1;
    Level level(image, 8, false, false, pool, 64);
    level.at(0, 0);
    EXPECT_EQ(image.lastMin, Vec2<int>(0, 0));
    EXPECT_EQ(image.lastMax, Vec2<int>(63, 63));
}

TEST(TiledTexelBufferTest, LayoutsAndColoursAsWholeImageLevels) {
    Pool pool;
    struct Case {
        int bits;
        bool grey, alpha, hdr;
        Vec2<int> format;
        Color expected;
    };
    const Color in(0.25f, 0.5f, 1.0f, 0.75f);
    const float lum = (0.299f * 0.25f + 0.587f * 0.5f) + 0.114f * 1.0f;
    // Grey keeps red, not luminance, and repeats it in alpha if there is none. Three channels
    // return luminance as alpha: 0.07475 + 0.2935 + 0.114 = 0.48225. At 16 bits HDR values stay
    // exact, while others are truncated: 0.25 * 65535 = 16383.75 gives 16383. 24 bits becomes 8
    // with four channels, even for grey, and 0.25 * 255 = 63.75 gives 63.
    const Case cases[] = {
        {32, true, false, true, {32, 1}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {32, true, true, true, {32, 2}, {0.25f, 0.25f, 0.25f, 0.75f}},
        {32, false, false, true, {32, 3}, {0.25f, 0.5f, 1.0f, lum}},
        {32, false, true, false, {32, 4}, in},
        {16, false, true, true, {16, 4}, in},
        {16, false, true, false, {16, 4}, {16383 * USHORT_SCALE, 32767 * USHORT_SCALE, 1.0f, 49151 * USHORT_SCALE}},
        {24, true, false, true, {8, 4}, {63 / 255.0f, 127 / 255.0f, 1.0f, 191 / 255.0f}},
    };
    for (const Case& c : cases) {
        StubImage image;
        image.hdr = c.hdr;
        image.paint = [&](int, int) { return in; };
        StdoutCapture out;
        Level level(image, c.bits, c.grey, c.alpha, pool);
        EXPECT_EQ(out.text(), "") << "no message, also for 24 bits";
        EXPECT_EQ(level.b->getFormat(), c.format) << c.bits;
        const Color got = level.at(1, 2);
        if (c.format == Vec2<int>(32, 3))
            EXPECT_FLOAT_EQ(got.a, lum);
        else
            EXPECT_EQ(got, c.expected) << c.bits << c.grey << c.alpha << c.hdr;
    }
}

TEST(TiledTexelBufferTest, MinMaxOverTexelRectangles) {
    Pool pool;
    StubImage image;
    image.width = 12;
    image.height = 12;
    image.hdr = true;
    // Alpha encodes the position: the corners (6, 1) and (9, 10), both included, give 106 and
    // 1009. The rectangle spans four tiles.
    image.paint = [](int x, int y) { return Color(0, 0, 0, float(x + 100 * y)); };
    Level level(image, 32, false, true, pool);
    float lo, hi;
    EXPECT_TRUE(level.b->getMinMax(Vec2<int>(6, 1), Vec2<int>(9, 10), lo, hi, true));
    EXPECT_EQ(lo, 106.0f);
    EXPECT_EQ(hi, 1009.0f);
    // Inside a caller's lock the shared lock nests.
    level.b->lock();
    // The maximum x lies left of the minimum, so the rectangle is empty: the call succeeds with lo
    // above hi.
    EXPECT_TRUE(level.b->getMinMax(Vec2<int>(3, 5), Vec2<int>(2, 5), lo, hi, true));
    level.b->unlock();
    EXPECT_EQ(lo, FLT_MAX);
    EXPECT_EQ(hi, -FLT_MAX);
}

TEST(TiledTexelBufferTest, LevelsKeepThePoolAliveAfterTheCache) {
    StubImage image;
    image.width = 70;
    image.height = 3;
    TexelBuffer* level = nullptr;
    {
        std::unique_ptr<TextureCache> cache(TextureCache::create("/nowhere/", 0, true, false));
        level = createTiledTexelBuffer(8, false, false, new StubReader(image, "c"), 64, 64,
                                       cache->getTilePool());
        level->addRef();
    }
    // The first tile is loaded only now, after the cache is gone, so the level itself must keep
    // the pool alive. Column 69 lies in the second tile.
    Color c;
    level->lock();
    level->getTexel(c, Vec2<int>(69, 2));
    level->unlock();
    EXPECT_EQ(c.r, 69 / 255.0f);
    level->release();
}

TEST(TiledTexelBufferTest, ThreadsReadTilesTogether) {
    Pool pool;
    StubImage image;
    image.width = 64;
    image.height = 64;
    image.hdr = true;
    image.paint = [](int x, int y) { return Color(float(x), float(y), 0, 1); };
    Level level(image, 32, false, true, pool);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4096; ++i) {
                // Each thread visits all 64 * 64 texels from its own start, thread 1 at (5, 9), so
                // threads compete for the same 8 * 8 tiles.
                const int x = (i + 5 * t) % 64, y = (i / 64 + 9 * t) % 64;
                if (level.at(x, y) != Color(float(x), float(y), 0, 1))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(image.reads, 64) << "every tile read once";
}
