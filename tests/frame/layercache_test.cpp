#include "frame/layercache.h"

#include <algorithm>
#include <new>

#include <gtest/gtest.h>

#include "fakelayers.h"

namespace zr {
namespace {

using zrtest::VectorLayerCF;
using zrtest::VectorLayerT;

constexpr uint32_t floatBlockBytes(uint32_t shift) { return (1u << (2 * shift)) * 4; }

TEST(LayerCacheTest, CapacityAndKeepCount) {
    VectorLayerT<float> layer("f", 1, 1);
    const uint32_t capacities[] = {1, 2, 3, 10, 76, 610, 1525, 6103};
    const uint32_t keeps[] = {0, 1, 2, 7, 53, 427, 1067, 4272};
    for (int i = 0; i < 8; ++i) {
        LayerCacheGCT<float, 0> cache(&layer, capacities[i] * floatBlockBytes(2), 2);
        EXPECT_EQ(cache.getCapacity(), capacities[i]);
        EXPECT_EQ(cache.getKeepCount(), keeps[i]) << "capacity " << capacities[i];
    }
    // Less than one block, 0 included, still holds one block.
    for (uint32_t budget : {0u, floatBlockBytes(6) - 1}) {
        LayerCacheGCT<float, 0> cache(&layer, budget, 6);
        EXPECT_EQ(cache.getCapacity(), 1u);
        EXPECT_EQ(cache.getKeepCount(), 0u);
    }
    // Colour pixels count 16 bytes; custom-float pixels 4 whatever N is.
    VectorLayerT<Color> color("c", 1, 1);
    VectorLayerCF cf("cf", 1, 1, 5);
    EXPECT_EQ((LayerCacheGCT<Color, 0>(&color, 3 * 16 * 16, 2).getCapacity()), 3u);
    EXPECT_EQ(LayerCacheGCCFT<0>(&cf, 3 * 4 * 16, 2).getCapacity(), 3u);
}

TEST(LayerCacheTest, BlockTableAndClippedBlocks) {
    struct Case {
        uint32_t width, height, shift, blocksPerRow;
        Region secondBlock;
    };
    const Case cases[] = {
        {100, 10, 6, 2, Region(64, 0, 100, 10, true)},
        {128, 64, 6, 3, Region(64, 0, 128, 64, true)},
        {5, 5, 2, 2, Region(4, 0, 5, 4, true)},
    };
    for (const Case& c : cases) {
        VectorLayerT<float> layer("f", c.width, c.height);
        LayerCacheGCT<float, 0> cache(&layer, 1 << 20, c.shift);
        EXPECT_EQ(cache.getBlocksPerRow(), c.blocksPerRow);
        EXPECT_EQ(cache.blockRegion(1, 0), c.secondBlock);
    }
    // Touching the clipped block reads exactly its rectangle, stride B.
    VectorLayerT<float> layer("f", 100, 10);
    layer.at(99, 9) = 5.0f;
    LayerCacheGCT<float, 0> cache(&layer, 1 << 20, 6);
    EXPECT_EQ(cache.getPixel(99, 9), 5.0f);
    ASSERT_EQ(layer.transfers.size(), 1u);
    EXPECT_EQ(layer.transfers[0].region, Region(64, 0, 100, 10, true));
    EXPECT_EQ(layer.transfers[0].stride, 64);
}

// 16 blocks of 4 x 4 pixels in one row; capacity 10.
TEST(LayerCacheTest, EvictsLeastRecentlyTouchedOldestFirst) {
    VectorLayerT<float> layer("f", 64, 4);
    {
        LayerCacheGCT<float, 2> cache(&layer, 10 * floatBlockBytes(2), 2);
        for (int b = 0; b < 10; ++b)
            cache.getPixel(4 * b, 0) = float(b);
        cache.getPixel(0, 1);  // blocks 0 and 1 touched again survive
        cache.getPixel(5, 2);
        EXPECT_EQ(cache.getResidentCount(), 10u);
        layer.transfers.clear();
        cache.getPixel(40, 0); // the eleventh block
        // Blocks 2, 3, 4 written back, oldest first, then block 10 read.
        ASSERT_EQ(layer.transfers.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(layer.transfers[i].paste);
            EXPECT_EQ(layer.transfers[i].region.minX, 4 * (i + 2));
        }
        EXPECT_FALSE(layer.transfers[3].paste);
        EXPECT_EQ(layer.transfers[3].region.minX, 40);
        EXPECT_EQ(cache.getResidentCount(), 8u);
        EXPECT_EQ(layer.at(8, 0), 2.0f);
        EXPECT_EQ(layer.at(0, 0), 0.0f);
        // Block 0 is still resident: no transfer.
        layer.transfers.clear();
        cache.getPixel(1, 1);
        EXPECT_TRUE(layer.transfers.empty());
    }
    // The destructor wrote the rest back.
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(layer.at(4 * b, 0), float(b));
}

TEST(LayerCacheTest, CapacityOneReloadsOnEverySwitch) {
    VectorLayerT<float> layer("f", 8, 4);
    LayerCacheGCT<float, 2> cache(&layer, 0, 2);
    for (int i = 0; i < 4; ++i)
        cache.getPixel((i % 2) * 4, 0) += 1.0f;
    // Four loads, and a write-back before each of the last three.
    ASSERT_EQ(layer.transfers.size(), 7u);
    const bool pastes[] = {false, true, false, true, false, true, false};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(layer.transfers[i].paste, pastes[i]) << i;
    cache.flush();
    EXPECT_EQ(layer.at(0, 0), 2.0f);
    EXPECT_EQ(layer.at(4, 0), 2.0f);
}

TEST(LayerCacheTest, ReadOnlyWritesNeverReachTheLayer) {
    VectorLayerT<float> layer("f", 16, 16);
    layer.at(3, 3) = 7.0f;
    {
        LayerCacheGCT<float, 0> cache(&layer, floatBlockBytes(2), 2);
        EXPECT_EQ(cache.getPixel(3, 3), 7.0f);
        cache.getPixel(3, 3) = 1.0f;
        cache.getPixel(8, 8) = 1.0f; // evicts the first block
        EXPECT_EQ(cache.getPixel(3, 3), 7.0f);
        cache.getPixel(3, 3) = 2.0f;
        cache.clear();
        EXPECT_EQ(cache.getResidentCount(), 0u);
        EXPECT_EQ(cache.getPixel(3, 3), 7.0f); // read again after clear
        cache.getPixel(3, 3) = 3.0f;
    }
    for (const auto& t : layer.transfers)
        EXPECT_FALSE(t.paste);
    EXPECT_EQ(layer.at(3, 3), 7.0f);
}

TEST(LayerCacheTest, ReadWriteChangesOnlyTheTouchedPixel) {
    VectorLayerT<Color> layer("c", 20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            layer.at(x, y) = Color(float(x), float(y), 0, 1);
    const std::vector<Color> before = layer.pixels;
    {
        LayerCacheGCT<Color, 2> cache(&layer, 1 << 20, 3);
        cache.getPixel(17, 18).b = 9.0f;
        cache.flush();
        EXPECT_EQ(layer.at(17, 18), Color(17, 18, 9, 1));
        size_t reads = 0;
        for (const auto& t : layer.transfers)
            reads += !t.paste;
        cache.getPixel(17, 18); // read again after flush
        EXPECT_EQ(layer.transfers.back().paste, false);
        EXPECT_EQ(reads + 1, layer.transfers.size() - 1);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x != 17 || y != 18) {
                EXPECT_EQ(layer.at(x, y), before[y * 20 + x]);
            }
}

TEST(LayerCacheTest, WriteOnlyFillReachesEveryPixel) {
    VectorLayerT<float> layer("f", 70, 37);
    {
        // Room for 3 blocks of 16 x 16, so blocks are evicted on the way.
        LayerCacheGCT<float, 1> cache(&layer, 3 * floatBlockBytes(4), 4);
        // Block by block, as users of write-only caches must: a block that
        // comes back after eviction starts at zero again.
        for (int by = 0; by < 37; by += 16)
            for (int bx = 0; bx < 70; bx += 16)
                for (int y = by; y < std::min(by + 16, 37); ++y)
                    for (int x = bx; x < std::min(bx + 16, 70); ++x) {
                        float& px = cache.getPixel(x, y);
                        EXPECT_EQ(px, 0.0f); // new write-only blocks start at zero
                        px = float(y * 1000 + x);
                    }
    }
    for (const auto& t : layer.transfers)
        EXPECT_TRUE(t.paste);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 70; ++x)
            ASSERT_EQ(layer.at(x, y), float(y * 1000 + x)) << x << ", " << y;
}

TEST(LayerCacheTest, CustomFloatPixelsAreInterleaved) {
    VectorLayerCF layer("cf", 8, 8, 3);
    for (int c = 0; c < 3; ++c)
        layer.at(5, 6, c) = float(10 + c);
    {
        LayerCacheGCCFT<0> cache(&layer, 1 << 20, 2);
        const float* p = cache.getPixel(5, 6);
        EXPECT_EQ(p[0], 10.0f);
        EXPECT_EQ(p[2], 12.0f);
        // In-block index i = (2 << 2) + 1 = 9: floats 27 to 29 of the block.
        const float* blockStart = cache.getPixel(4, 4);
        EXPECT_EQ(p - blockStart, 27);
    }
    {
        LayerCacheGCCFT<1> cache(&layer, 0, 2);
        float* p = cache.getPixel(1, 1);
        p[0] = 1.0f;
        p[1] = 2.0f;
        p[2] = 3.0f;
        cache.flush();
    }
    EXPECT_EQ(layer.at(1, 1, 0), 1.0f);
    EXPECT_EQ(layer.at(1, 1, 2), 3.0f);
}

// A layer whose n-th paste runs out of memory, as a tiled layer's storage
// can when it makes a tile.
class FailingPasteLayer : public VectorLayerT<float> {
public:
    FailingPasteLayer(uint32_t w, uint32_t h, int failAt) : VectorLayerT<float>("f", w, h), failAt(failAt) {}
    void pasteRegion(const Region& r, const float* data, int32_t stride) override {
        if (++pastes == failAt)
            throw std::bad_alloc();
        VectorLayerT<float>::pasteRegion(r, data, stride);
    }
    int failAt;
    int pastes = 0;
};

// A write-back that throws part-way through a flush or an eviction leaves
// every block resident and alive: the blocks written before it are not
// freed while still listed, and a later flush (or the destructor) writes
// each of them.
TEST(LayerCacheTest, FailedWriteBackKeepsEveryBlock) {
    struct Case {
        const char* name;
        bool evict;
    };
    for (const Case& c : {Case{"flush", false}, Case{"eviction", true}}) {
        SCOPED_TRACE(c.name);
        // 8 blocks of 4 x 4 pixels in one row; capacity 4, keeping 2.
        FailingPasteLayer layer(32, 4, 2);
        {
            LayerCacheGCT<float, 1> cache(&layer, 4 * floatBlockBytes(2), 2);
            for (int b = 0; b < 4; ++b)
                cache.getPixel(4 * b, 0) = float(b + 1);
            if (c.evict)
                EXPECT_THROW(cache.getPixel(16, 0), std::bad_alloc);
            else
                EXPECT_THROW(cache.flush(), std::bad_alloc);
            EXPECT_EQ(cache.getResidentCount(), 4u);
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(cache.getPixel(4 * b + 1, 1), 0.0f) << "block " << b << " is still the cache's";
            cache.getPixel(4 * 3, 0) = 4.0f;
            cache.flush();
            EXPECT_EQ(cache.getResidentCount(), 0u);
            cache.getPixel(16, 0) = 5.0f;
        }
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(layer.at(4 * b, 0), float(b + 1)) << "block " << b;
    }
}

} // namespace
} // namespace zr
