/*
 * Checks the two parts beneath a tiled layer: a store that lays whole tiles one after another in a
 * block, and a cache of tile buffers in front of a store. The cache reads a tile on request,
 * evicts the one that came in first, and writes tiles back both on eviction and at its own
 * destruction. A fake store logs these calls, so the tests can check when and in what order they
 * happen. The cache's keys keep 16 bits for each tile coordinate, which is why the store refuses
 * larger grids.
 */
#include "frame/tilestorage.h"

#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "faketilestorage.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::FakeTileStorage;
using zrtest::StdoutCapture;
using zrtest::TileCall;

TEST(TileStorageTest, BlockLayout) {
    MMFileTiledStorageT<float> storage(Vec2<int>(100, 70), Vec2<int>(64, 64));
    ASSERT_TRUE(storage.hasBlock());
    // 100 x 70 is rounded up to 2 x 2 tiles of 4096 elements. Tiles are numbered row by row, so
    // tile (1, 1) is 1 * 2 + 1 = 3 and starts at 3 * 4096 = 12288.
    EXPECT_EQ(storage.getElementCount(), 128u * 128u);
    EXPECT_EQ(storage.getTilesPerRow(), 2);
    EXPECT_EQ(storage.tileStart(1, 1), 12288);
    EXPECT_EQ(storage.tileStart(1, 0), 4096);
    EXPECT_EQ(storage.getTileSize(), Vec2<int>(64, 64));

    // Each tile keeps its own elements, the last one too.
    std::vector<float> tile(4096), back(4096);
    // All four tiles are written before the first is read, so overlapping tiles would spoil each
    // other's values. The values differ between tiles because i stays below 10000.
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 4096; ++i)
            tile[i] = float(t * 10000 + i);
        storage.writeTile("l", t % 2, t / 2, tile.data());
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_TRUE(storage.readTile("l", t % 2, t / 2, back.data()));
        EXPECT_EQ(back[0], float(t * 10000));
        EXPECT_EQ(back[4095], float(t * 10000 + 4095));
    }
}

TEST(TileStorageTest, RefusedGrids) {
    struct Case {
        Vec2<int> resolution, tileSize;
        bool ok;
    };
    // The limit applies to tiles, not pixels: 65535 columns pass, while 64 * 65536 pixels over
    // tiles of 64 give 65536 columns and fail. Rows are limited likewise, and a tile side of 0 or
    // less is refused too.
    const Case cases[] = {
        {Vec2<int>(65535, 1), Vec2<int>(1, 1), true},
        {Vec2<int>(65536, 1), Vec2<int>(1, 1), false},  // tile keys would alias
        {Vec2<int>(2, 65537), Vec2<int>(2, 1), false},
        {Vec2<int>(64 * 65536, 64), Vec2<int>(64, 64), false},
        {Vec2<int>(10, 10), Vec2<int>(0, 64), false},
        {Vec2<int>(10, 10), Vec2<int>(64, -1), false},
    };
    for (const Case& c : cases) {
        StdoutCapture out;
        MMFileTiledStorageT<bool> storage(c.resolution, c.tileSize);
        EXPECT_EQ(storage.hasBlock(), c.ok) << c.resolution.x << " x " << c.resolution.y;
        EXPECT_EQ(out.text(), c.ok ? "" : "[ERROR]    Failed to initialize Tiled memory layer\n");
        // A refused store can still be called: the write has no block to go to, and the read
        // returns false.
        if (!c.ok) {
            bool tile[1] = {true};
            storage.writeTile("b", 0, 0, tile);
            EXPECT_FALSE(storage.readTile("b", 0, 0, tile));
        }
    }
}

// Tiles named by their number n = (tx, 0).
TEST(TileCacheTest, FirstInFirstOutWithWriteBack) {
    FakeTileStorage<float> storage(Vec2<int>(2, 2));
    TileStorageCacheT<float> cache("layer", &storage, 30);
    // Thirty different tiles fill the cache to its limit of 30 without an eviction. Element i of
    // tile t gets t * 10 + i.
    for (int t = 1; t <= 30; ++t) {
        float* buffer = cache.getTile(t, 0, true);
        for (int i = 0; i < 4; ++i)
            buffer[i] = float(t * 10 + i);
    }
    EXPECT_EQ(storage.calls.size(), 30u); // thirty reads, no write
    EXPECT_EQ(cache.size(), 30u);
    storage.calls.clear();

    float* t1 = cache.getTile(1, 0, true); // hit: no storage call
    EXPECT_TRUE(storage.calls.empty());
    EXPECT_EQ(t1[3], 13.0f);

    cache.getTile(31, 0, true); // evicts T1, the first in, though used last
    ASSERT_EQ(storage.calls.size(), 2u);
    EXPECT_EQ(storage.calls[0], (TileCall{'w', 1, 0}));
    EXPECT_EQ(storage.calls[1], (TileCall{'r', 31, 0}));
    storage.calls.clear();

    float* again = cache.getTile(1, 0, true); // evicts T2, reads T1 back
    ASSERT_EQ(storage.calls.size(), 2u);
    EXPECT_EQ(storage.calls[0], (TileCall{'w', 2, 0}));
    EXPECT_EQ(storage.calls[1], (TileCall{'r', 1, 0}));
    // The values 10 to 13 were put into the buffer before the eviction, so they have gone to the
    // store and come back.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(again[i], float(10 + i));
    EXPECT_EQ(storage.layerNames.count("layer"), 1u);
    EXPECT_EQ(storage.layerNames.size(), 1u);
}

TEST(TileCacheTest, UnloadedTilesSkipTheRead_DestructorWritesBackNewestFirst) {
    // The store stands outside the block because the cache's destructor still writes to it.
    FakeTileStorage<float> storage(Vec2<int>(4, 1));
    {
        // Three tiles fit exactly, so nothing is evicted, and only the tile requested with true is
        // read.
        TileStorageCacheT<float> cache("l", &storage, 3);
        cache.getTile(0, 0, false);
        cache.getTile(0, 1, true); // only read, still written back
        cache.getTile(5, 7, false);
        ASSERT_EQ(storage.calls.size(), 1u);
        EXPECT_EQ(storage.calls[0], (TileCall{'r', 0, 1}));
        storage.calls.clear();
    }
    const std::vector<TileCall> expected = {{'w', 5, 7}, {'w', 0, 1}, {'w', 0, 0}};
    EXPECT_EQ(storage.calls, expected);
}

TEST(TileCacheTest, KeysKeepTheLowSixteenBits) {
    FakeTileStorage<float> storage(Vec2<int>(1, 1));
    TileStorageCacheT<float> cache("l", &storage, 4);
    float* a = cache.getTile(3, 1, true);
    // The low 16 bits of 3 + 65536 are 3, so both columns share one key and one buffer.
    EXPECT_EQ(cache.getTile(3 + 65536, 1, true), a);
    EXPECT_NE(cache.getTile(3, 2, true), a);
}

} // namespace
} // namespace zr
