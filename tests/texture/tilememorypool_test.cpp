/*
 * Exercises a pool that hands memory to texture tiles, grouping them by the power of two their
 * size rounds up to. Fake tiles record the pointer they are given, so placement is read from that
 * pointer and from the pool's chunk accessors. The tests follow a tile from size class to open
 * chunk to block, then cover a full chunk, the callback at the chunk limit and the option check
 * behind texture cache creation.
 */
#include "texture/tilememorypool.h"

#include <memory>

#include <gtest/gtest.h>

#include "texture/texturecache.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// A tile of a given byte size.
class FakeTile : public TextureTileBase {
public:
    explicit FakeTile(uint32_t bytes) : bytes(bytes) {}
    void setData(void* m) override { memory = m; }
    void clearData() override { memory = nullptr; }
    uint32_t getByteSize() const override { return bytes; }
    // The pointer doubles as the loaded flag, which is how a tile that already has a block is
    // recognised when it is allocated again.
    bool isLoaded() const override { return memory != nullptr; }
    uint32_t bytes;
    void* memory = nullptr;
};

// Holds the creator's reference.
struct Pool {
    explicit Pool(const TileMemoryPool::Options& o) : pool(new TileMemoryPool(o)) {}
    ~Pool() { pool->release(); }
    TileMemoryPool* operator->() { return pool; }
    TileMemoryPool* pool;
};

} // namespace

TEST(TileMemoryPoolTest, SizeClassesArePowersOfTwo) {
    // The class is the exponent of the block size: 64 * 64 * 3 = 12288 bytes rounds up to 16384 =
    // 2^14, and one byte over 4096 already moves to 2^13.
    EXPECT_EQ(TileMemoryPool::sizeClass(64 * 64 * 1), 12);
    EXPECT_EQ(TileMemoryPool::sizeClass(64 * 64 * 3), 14);
    EXPECT_EQ(TileMemoryPool::sizeClass(4097), 13);
    EXPECT_EQ(TileMemoryPool::sizeClass(1), 0);
    EXPECT_EQ(TileMemoryPool::sizeClass(uint64_t(1) << 30), 30);
    // Above 2^30 the result drops to 0, the same value a single byte gets.
    EXPECT_EQ(TileMemoryPool::sizeClass((uint64_t(1) << 30) + 1), 0);
}

TEST(TileMemoryPoolTest, PlacesTilesInBlocksOfTheirClass) {
    Pool pool(TileMemoryPool::Options{});
    FakeTile grey(64 * 64), rgb(64 * 64 * 3), rgb2(64 * 64 * 3);
    EXPECT_TRUE(pool->allocateTile(&grey));
    EXPECT_TRUE(pool->allocateTile(&rgb));
    EXPECT_TRUE(pool->allocateTile(&rgb2));
    ASSERT_EQ(pool->getChunkCount(), 2u);
    EXPECT_EQ(pool->getChunk(0).getBlockSize(), 4096u);
    EXPECT_EQ(pool->getOpenChunk(12), &pool->getChunk(0));
    EXPECT_EQ(pool->getChunk(1).getBlockSize(), 16384u);
    EXPECT_EQ(pool->getOpenChunk(14), &pool->getChunk(1));
    // Neighbours lie one block apart, 16384 bytes, not the 12288 bytes of their data.
    EXPECT_EQ(static_cast<char*>(rgb2.memory) - static_cast<char*>(rgb.memory), 16384);
    EXPECT_EQ(pool->getChunk(1).getTiles(), (std::vector<TextureTileBase*>{&rgb, &rgb2}));
    // A default chunk of 4 MiB holds 256 such blocks, so two tiles leave 254.
    EXPECT_EQ(pool->getChunk(1).getFreeBlockCount(), (4u << 20) / 16384 - 2);

    // A loaded tile is left as it is.
    void* before = rgb.memory;
    EXPECT_TRUE(pool->allocateTile(&rgb));
    EXPECT_EQ(rgb.memory, before);
    EXPECT_EQ(pool->getChunk(1).getTiles().size(), 2u);
}

TEST(TileMemoryPoolTest, AFullChunkClosesAndTheNextTileOpensAnother) {
    TileMemoryPool::Options o;
    // 65536 / 16384 gives four blocks per chunk, so the fifth tile needs a second one.
    o.chunkBytes = 65536;
    Pool pool(o);
    std::vector<FakeTile> tiles(5, FakeTile(64 * 64 * 3));
    for (int i = 0; i < 4; ++i)
        pool->allocateTile(&tiles[size_t(i)]);
    EXPECT_EQ(pool->getChunkCount(), 1u);
    EXPECT_EQ(pool->getOpenChunk(14), nullptr) << "the fourth tile empties the open chunk";
    pool->allocateTile(&tiles[4]);
    EXPECT_EQ(pool->getChunkCount(), 2u);
    EXPECT_EQ(pool->getOpenChunk(14), &pool->getChunk(1));
}

TEST(TileMemoryPoolTest, CallsTheEvictCallbackAtTheChunkLimit) {
    TileMemoryPool::Options o;
    // A chunk is exactly one tile long, so the number of chunks equals the number of loaded tiles.
    o.chunkBytes = 64 * 64 * 16;
    o.chunkLimit = 2;
    int evictions = 0;
    o.evict = [&] { ++evictions; };
    Pool pool(o);
    std::vector<FakeTile> tiles(6, FakeTile(64 * 64 * 16));
    pool->allocateTile(&tiles[0]);
    pool->allocateTile(&tiles[1]);
    EXPECT_EQ(evictions, 0);
    for (size_t i = 2; i < tiles.size(); ++i) {
        pool->allocateTile(&tiles[i]);
        // Tile i finds i chunks in place, so from i = 2 on each new tile meets the limit and adds
        // one call: 1 for tile 2, 4 for tile 5.
        EXPECT_EQ(evictions, int(i) - 1);
    }
    pool->allocateTile(&tiles[0]); // already loaded: no call
    EXPECT_EQ(evictions, 4);
    EXPECT_EQ(pool->getChunkCount(), 6u) << "allocation goes on whatever the callback did";
}

TEST(TileMemoryPoolTest, RefusesUnusableOptions) {
    struct Case {
        uint32_t w, h;
        uint64_t chunk;
        bool valid;
    };
    // The accepted minimum is sixteen bytes per texel: 64 * 64 * 16 = 65536 passes and 65535
    // fails. 8192 * 8192 * 16 is exactly 2^30, the largest chunk allowed, so the next larger tile
    // fits no chunk.
    const Case cases[] = {
        {64, 64, 4u << 20, true},      {64, 64, 65536, true},  {1, 1, 16, true},
        {48, 64, 4u << 20, false},     {0, 64, 4u << 20, false}, {64, 64, 65535, false},
        {64, 64, (1u << 30) + 1, false}, {8192, 8192, 1u << 30, true}, {16384, 8192, 1u << 30, false},
    };
    for (const Case& c : cases) {
        TileMemoryPool::Options o;
        o.tileWidth = c.w;
        o.tileHeight = c.h;
        o.chunkBytes = c.chunk;
        StdoutCapture out;
        std::unique_ptr<TextureCache> cache(TextureCache::create("/tmp/", 0, true, false, o));
        EXPECT_EQ(bool(cache), c.valid) << c.w << " x " << c.h << ", " << c.chunk;
        const std::string expected = "[ERROR]    Invalid texture cache options: tiles " +
                                     std::to_string(c.w) + "x" + std::to_string(c.h) + ", chunk " +
                                     std::to_string(c.chunk) + " bytes\n";
        EXPECT_EQ(out.text(), c.valid ? "" : expected);
    }
}
