/*
 * Checks layers that keep their pixels in tiles, which they fetch from a tile store through a
 * cache. The fake store logs reads as 'r' and writes as 'w', with the tile's column and row, in a
 * record the test owns, so a cache hit can be told from a call to the store. A paste splits its
 * region at the tile borders, reads beforehand only tiles it covers in part, and notifies once for
 * the whole region. Cached tiles reach the store when they are evicted or when the layer is
 * destroyed. Other tests run over the real store, its size calculation and the cases it refuses.
 */
#include "frame/tiledlayer.h"

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "faketilestorage.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::FakeTileStorage;
using zrtest::RecordingObserver;
using zrtest::StdoutCapture;
using zrtest::TileCall;
using zrtest::TileRecord;

// A float layer of 100 x 100 over a recording store of 64 x 64 tiles.
struct RecordedLayer : ::testing::Test {
    RecordedLayer()
        : layer("t", Resolution(100, 100),
                new FakeTileStorage<float>(Vec2<int>(64, 64), &record)) {}
    // The record must stay declared before the layer. Members are destroyed in reverse order, and
    // the layer's end still writes its cached tiles into the record.
    TileRecord<float> record;
    TiledMemoryLayerT<float> layer;
};

TEST_F(RecordedLayer, WholeLayerPasteVisitsTilesInOrderAndReadsOnlyPartialOnes) {
    std::vector<float> in(100 * 100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i);
    layer.pasteRegion(Region(0, 0, 100, 100, true), in.data(), -1);
    // Tile (0, 0) is covered whole and fetched without a read.
    const std::vector<TileCall> reads = {{'r', 1, 0}, {'r', 0, 1}, {'r', 1, 1}};
    EXPECT_EQ(record.calls, reads);
    std::vector<float> back(100 * 100, -1.0f);
    layer.readRegion(Region(0, 0, 100, 100, true), back.data(), -1);
    EXPECT_EQ(back, in);
}

TEST(TiledLayerTest, ExactTileOverwritesAllItsPixelsWithoutRead) {
    TileRecord<float> record;
    // The stored tile holds 9, so if any old content came through, the read-back would differ from
    // the pasted 3.
    record.tiles[{1, 1}].assign(64 * 64, 9.0f);
    std::vector<float> in(64 * 64, 3.0f);
    TiledMemoryLayerT<float> big("big", Resolution(128, 128),
                                 new FakeTileStorage<float>(Vec2<int>(64, 64), &record));
    // In a layer of 128 x 128, tile (1, 1) lies wholly inside, and this region covers it exactly.
    big.pasteRegion(Region(64, 64, 128, 128, true), in.data(), -1);
    EXPECT_TRUE(record.calls.empty());
    std::vector<float> back(64 * 64);
    big.readRegion(Region(64, 64, 128, 128, true), back.data(), -1);
    EXPECT_EQ(back, in);
    EXPECT_TRUE(record.calls.empty()); // the read hit the cache
}

TEST_F(RecordedLayer, StridesAndNotification) {
    RecordingObserver obs;
    layer.addObservers({&obs});
    // Rows 30 floats apart; the surplus 10 of each row is skipped.
    std::vector<float> in(30 * 5, -7.0f);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            in[y * 30 + x] = float(y * 20 + x);
    // The borders at x = 64 and y = 64 cut the region into columns 55 to 63 and 64 to 74, and rows
    // 60 to 63 and 64. Each piece must start at its own offset in the input, or the numbering 0 to
    // 99 would not come back in order.
    layer.pasteRegion(Region(55, 60, 75, 65, true), in.data(), 30); // crosses four tiles
    std::vector<float> back(20 * 5);
    layer.readRegion(Region(55, 60, 75, 65, true), back.data(), -1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(back[i], float(i));
    layer.pasteRegion(Region(10, 20, 30, 25, true), back.data(), -1);
    // A region whose last row lies before its tile row touches no tile.
    record.calls.clear();
    // The first row, 64, is in tile row 1, while the last, 64 - 1 = 63, is in tile row 0. The
    // range of tile rows is empty, so the null buffer is not used.
    layer.pasteRegion(Region(0, 64, 10, 64, true), nullptr, -1);
    EXPECT_TRUE(record.calls.empty());
    ASSERT_EQ(obs.calls.size(), 3u);
    // Observers see resolved strides: 30 as given, then 20 and 10 for the two pastes with -1. The
    // third call comes from the empty region.
    EXPECT_EQ(obs.calls[0].stride, 30);
    EXPECT_EQ(obs.calls[0].pixels, in.data());
    EXPECT_EQ(obs.calls[1].stride, 20);
    EXPECT_EQ(obs.calls[1].region, Region(10, 20, 30, 25, true));
    EXPECT_EQ(obs.calls[2].stride, 10);
}

TEST(TiledLayerTest, EvictedTilesReadBackAndDestructionWritesTilesBack) {
    TileRecord<float> record;
    {
        // 32 x 1 tiles of 4 x 4; 31 pastes into 31 tiles evict the first.
        TiledMemoryLayerT<float> layer("t", Resolution(128, 4),
                                       new FakeTileStorage<float>(Vec2<int>(4, 4), &record));
        // Each paste covers its tile whole, so no read is logged. The cache holds 30 tiles, and
        // the only write comes when the paste into tile 30 needs room and pushes out tile 0.
        for (int t = 0; t < 31; ++t) {
            const float v[16] = {float(t), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, float(t)};
            layer.pasteRegion(Region(4 * t, 0, 4 * t + 4, 4, true), v, -1);
        }
        EXPECT_EQ(record.calls, (std::vector<TileCall>{{'w', 0, 0}}));
        float back[16];
        // Fetching tile 0 again pushes out tile 1, now the oldest. Tile 30 is still cached for the
        // read after it.
        layer.readRegion(Region(0, 0, 4, 4, true), back, -1);
        EXPECT_EQ(back[15], 0.0f);
        layer.readRegion(Region(120, 0, 124, 4, true), back, -1);
        EXPECT_EQ(back[15], 30.0f);
        // The log is cleared just before the layer goes, so that only the writes made by its
        // destruction are counted.
        record.calls.clear();
    }
    // The cache's 30 tiles reached the store as the layer went.
    EXPECT_EQ(record.calls.size(), 30u);
    // Tile 0 and tiles 2 to 30 were written at the end, and tile 1 when it was evicted, so all 31
    // are in the record. Element 15 is the tile's last pixel.
    for (int t = 0; t < 31; ++t)
        EXPECT_EQ((record.tiles[{t, 0}][15]), float(t)) << t;
}

TEST(TiledLayerTest, RealStorageRoundTripForEveryKind) {
    // 70 pixels over tiles of 32 make a 3 x 3 grid whose last row and column have just 6 pixels
    // inside the layer, so both whole and partial tiles occur.
    TiledMemoryLayerT<bool> b("b", Resolution(70, 70), Vec2<int>(32, 32));
    TiledMemoryLayerT<Color> c("c", Resolution(70, 70), Vec2<int>(32, 32));
    EXPECT_EQ(b.type, uint32_t(LAYER_BOOL));
    EXPECT_EQ(c.type, uint32_t(LAYER_COLOR));
    EXPECT_EQ(c.getTileSize(), Vec2<int>(32, 32));
    // std::vector<bool> packs its elements and offers no bool array to point to, so bytes of 0 and
    // 1 are used through a cast.
    std::vector<unsigned char> bits(70 * 70);
    std::vector<Color> colors(70 * 70);
    for (int i = 0; i < 70 * 70; ++i) {
        bits[i] = (i % 3) == 0;
        colors[i] = Color(float(i), 1, 2, 3);
    }
    const Region all(Resolution(70, 70));
    b.pasteRegion(all, reinterpret_cast<const bool*>(bits.data()), -1);
    c.pasteRegion(all, colors.data(), -1);
    // The 2 equals neither bool value, so a pixel left unread fails the comparison.
    std::vector<unsigned char> bitsBack(70 * 70, 2);
    std::vector<Color> colorsBack(70 * 70);
    b.readRegion(all, reinterpret_cast<bool*>(bitsBack.data()), -1);
    c.readRegion(all, colorsBack.data(), -1);
    EXPECT_EQ(bitsBack, bits);
    EXPECT_EQ(colorsBack, colors);
    // Never-pasted pixels of a fresh layer read as zero.
    TiledMemoryLayerT<float> f("f", Resolution(70, 70), Vec2<int>(32, 32));
    float px[4] = {1, 1, 1, 1};
    f.readRegion(Region(66, 66, 68, 68, true), px, -1);
    EXPECT_EQ(px[3], 0.0f);
}

// The size a layer is said to need is the block its store asks for.
TEST(TiledLayerTest, StorageBytesAreTheBlockOfTheStore) {
    // Sizes are rounded up to whole tiles: 100 x 70 takes 2 x 2 tiles or 128 * 128 = 16384
    // elements, and 300 x 5 takes 19 x 1 tiles of 16 * 8, or 2432 elements. A single pixel still
    // costs a full tile.
    const struct {
        Vec2<int> resolution, tileSize;
    } cases[] = {
        {Vec2<int>(100, 70), Vec2<int>(64, 64)},
        {Vec2<int>(128, 64), Vec2<int>(64, 64)},
        {Vec2<int>(1, 1), Vec2<int>(64, 64)},
        {Vec2<int>(300, 5), Vec2<int>(16, 8)},
    };
    for (const auto& c : cases) {
        MMFileTiledStorageT<Color> colour(c.resolution, c.tileSize);
        MMFileTiledStorageT<float> single(c.resolution, c.tileSize);
        // The result is a double because it can pass 64 bits. In the large case below, 2147483647
        // is rounded up to 2^31 a side, which makes 2^62 pixels of 16 bytes, or 2^66 bytes.
        EXPECT_EQ(TiledMemoryLayerT<Color>::storageBytes(Resolution(c.resolution), c.tileSize),
                  double(colour.getElementCount() * sizeof(Color)))
            << c.resolution.x << " x " << c.resolution.y;
        EXPECT_EQ(TiledMemoryLayerT<float>::storageBytes(Resolution(c.resolution), c.tileSize),
                  double(single.getElementCount() * sizeof(float)))
            << c.resolution.x << " x " << c.resolution.y;
    }
    // Sizes whose bytes pass 64 bits, and a tile size that is no size.
    EXPECT_EQ(TiledMemoryLayerT<Color>::storageBytes(Resolution(2147483647u, 2147483647u), Vec2<int>(64, 64)),
              0x1p66);
    EXPECT_EQ(TiledMemoryLayerT<Color>::storageBytes(Resolution(10, 10), Vec2<int>(0, 64)), 0.0);
}

TEST(TiledLayerTest, RegionOutsideAndMissingStorageCopyNothing) {
    TileRecord<float> record;
    TiledMemoryLayerT<float> layer("t", Resolution(100, 100),
                                   new FakeTileStorage<float>(Vec2<int>(64, 64), &record));
    RecordingObserver obs;
    layer.addObservers({&obs});
    float px[64] = {};
    {
        StdoutCapture out;
        // The paste starts above row 0 and the read ends after row 100. Both are refused before a
        // tile is fetched or an observer told.
        layer.pasteRegion(Region(90, -1, 100, 2, true), px, -1);
        layer.readRegion(Region(0, 99, 1, 101, true), px, -1);
        EXPECT_EQ(out.text(), "[ERROR]    Region (90, -1)-(100, 2) lies outside layer t\n"
                              "[ERROR]    Region (0, 99)-(1, 101) lies outside layer t\n");
    }
    EXPECT_TRUE(obs.calls.empty());
    EXPECT_TRUE(record.calls.empty());

    // A grid the tile keys cannot address: no storage, nothing copied.
    StdoutCapture out;
    // Tiles of one pixel make 65536 columns, one more than is accepted. The error is printed
    // during construction.
    TiledMemoryLayerT<float> huge("h", Resolution(65536, 1), Vec2<int>(1, 1));
    huge.addObservers({&obs});
    EXPECT_FALSE(huge.hasStorage());
    // Without storage both calls return silently, so the captured text holds the construction
    // error alone.
    huge.pasteRegion(Region(0, 0, 1, 1, true), px, -1);
    huge.readRegion(Region(0, 0, 1, 1, true), px, -1);
    EXPECT_EQ(out.text(), "[ERROR]    Failed to initialize Tiled memory layer\n");
    EXPECT_TRUE(obs.calls.empty());
}

} // namespace
} // namespace zr
