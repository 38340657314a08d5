/*
 * Checks the tiled EXR reader against cache files that writeCache makes with OpenEXR itself. The
 * files hold known texel values on their levels; openCache opens level 0 and keeps the results and
 * the log, and readTile fetches one 32 x 32 block into a marked buffer. Texture rows count from
 * the bottom and scanlines from the top, so expected values are looked up at scanline height - 1 -
 * row. Readers for further levels are built from the first one's handle, which they share and
 * which outlives that first reader.
 */
#include "imageio/tiledexrreader.h"

#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include "testlayers.h"
#include "testsupport.h"

using namespace zr;

namespace {

// Distinct half-exact values: level l, pixel (x, scanline y), channel c.
float texel(int l, int x, int y, int c) {
    // A half holds quarters exactly below 512. The values compared one by one come from levels 0
    // and 1 and are at most 200 + 31 * 4 + 3 + 0.75 = 327.75, so they can be tested with ==.
    return float(l * 200 + (y % 32) * 4 + (x % 4)) + 0.25f * c;
}

// The defaults describe a file that the reader accepts, and HeaderVariants changes parts of it.
// The position of a channel in the list is the c that texel gets.
struct CacheSpec {
    int width = 100, height = 70;
    Imf::LevelMode mode = Imf::MIPMAP_LEVELS;
    std::vector<std::string> channels = {"R", "G", "B", "A"};
    // Integer attributes put in the header. Leaving out TCSourceHDR at version 2 makes the open
    // fail, as the noHdr case shows.
    std::vector<std::pair<std::string, int>> ints = {{"TCVersion", 2}, {"TCSourceBPC", 8}, {"TCSourceHDR", 1}};
};

void writeCache(const std::string& path, const CacheSpec& spec) {
    Imf::Header header(spec.width, spec.height);
    // ROUND_UP rounds halved sizes up: 100 x 70, 50 x 35, 25 x 18 and so on to 1 x 1, eight
    // levels. ONE_LEVEL leaves just level 0.
    header.setTileDescription(Imf::TileDescription(32, 32, spec.mode, Imf::ROUND_UP));
    for (const auto& c : spec.channels)
        header.channels().insert(c, Imf::Channel(Imf::HALF));
    for (const auto& a : spec.ints)
        header.insert(a.first, Imf::IntAttribute(a.second));
    Imf::TiledOutputFile file(path.c_str(), header);
    for (int l = 0; l < file.numLevels(); ++l) {
        const Imath::Box2i dw = file.dataWindowForLevel(l);
        // The window starts at 0 and its max is inclusive, hence the + 1.
        const int w = dw.max.x + 1, h = dw.max.y + 1;
        // The frame buffer keeps pointers into these planes, so they must stay alive and unresized
        // until writeTiles returns.
        std::vector<std::vector<half>> planes(spec.channels.size(), std::vector<half>(size_t(w) * h));
        Imf::FrameBuffer fb;
        for (size_t c = 0; c < spec.channels.size(); ++c) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    planes[c][size_t(y) * w + x] = half(texel(l, x, y, int(c)));
            // Strides are in bytes: 2 from one half to the next, 2 * w from one row to the next.
            fb.insert(spec.channels[c], Imf::Slice(Imf::HALF, (char*)planes[c].data(), 2, 2 * size_t(w)));
        }
        file.setFrameBuffer(fb);
        // Tile ranges are inclusive. The file is closed when `file` goes out of scope, so a caller
        // may open it or read its bytes once this function has returned.
        file.writeTiles(0, file.numXTiles(l) - 1, 0, file.numYTiles(l) - 1, l);
    }
}

// What one open returned. The reader object exists even when ok is false, so ok has to be tested
// before the reader is used.
struct Opened {
    std::unique_ptr<TiledExrReader> reader;
    bool ok = false;
    uint32_t bits = 0;
    bool grey = true, alpha = false;
    std::string log;
};

Opened openCache(const std::string& path, int expected = 2) {
    Opened o;
    // Starts before the constructor runs, since the messages of the open are written there.
    zrtest::StdoutCapture out;
    o.reader.reset(new TiledExrReader(path, o.ok, o.bits, o.grey, o.alpha, expected, 0));
    o.log = out.text();
    return o;
}

// One 32 x 32 destination tile of float RGBA, prefilled with a marker.
std::vector<Color> readTile(TiledExrReader& reader, int minX, int minY) {
    // No texel is negative, so -9 tells a pixel the reader left alone from one it set to zero.
    std::vector<Color> tile(32 * 32, Color(-9, -9, -9, -9));
    ColorSerializerT<float, 4> sink;
    reader.readPixels(Vec2<int>(minX, minY), Vec2<int>(minX + 31, minY + 31), tile.data(), sink);
    return tile;
}

} // namespace

TEST(TiledExrReaderTest, ReadsTextureTilesBottomUp) {
    zrtest::TempDir dir;
    const std::string path = dir.file("cache.exr");
    writeCache(path, CacheSpec());
    Opened o = openCache(path);
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.bits, 8u);
    EXPECT_FALSE(o.grey);
    EXPECT_TRUE(o.alpha);
    EXPECT_TRUE(o.reader->isHDR());
    EXPECT_EQ(o.reader->getWidth(), 100);
    EXPECT_EQ(o.reader->getHeight(), 70);
    EXPECT_EQ(o.reader->getFileName(), path);

    // Texture rows 64..95 cover scanlines 5..0: destination rows 0..5.
    std::vector<Color> top = readTile(*o.reader, 0, 64);
    // Row 64 is scanline 69 - 64 = 5 and row 69 is scanline 0; above that the level has no rows.
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(top[row * 32 + 3], Color(texel(0, 3, 5 - row, 0), texel(0, 3, 5 - row, 1),
                                           texel(0, 3, 5 - row, 2), texel(0, 3, 5 - row, 3)));
    EXPECT_EQ(top[6 * 32].r, -9.0f); // above the level: untouched
    // Rows 32..63 are scanlines 37..6; scanline 37 lands in row 0.
    std::vector<Color> mid = readTile(*o.reader, 96, 32);
    // Scanline 37 lies in the second row of file tiles (32 to 63) and scanline 6 in the first, so
    // one destination tile is put together from two file tiles. Index 31 * 32 + 3 is the last row
    // at x = 96 + 3.
    EXPECT_EQ(mid[0].g, texel(0, 96, 37, 1));
    EXPECT_EQ(mid[31 * 32 + 3].b, texel(0, 99, 6, 2));
    EXPECT_EQ(mid[4], Color(0, 0, 0, 0)); // right of the level: zeros

    // A further level shares the handle.
    bool ok = false;
    uint32_t bits = 0;
    bool grey = true, alpha = false;
    TiledExrReader level1(o.reader->getHandle(), ok, bits, grey, alpha, 2, 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(level1.getWidth(), 50);
    EXPECT_EQ(level1.getHeight(), 35);
    std::vector<Color> l1 = readTile(level1, 0, 0);
    EXPECT_EQ(l1[0].r, texel(1, 0, 34, 0)); // bottom row of level 1
    // One reference for each reader. Dropping the first must not close the file under level1.
    EXPECT_EQ(o.reader->getHandle()->refCount.load(), 2);
    o.reader.reset();
    // Index 1 is x = 33 and row 0 is scanline 34, so the value is 200 + 2 * 4 + 1 + 0.75 = 209.75.
    EXPECT_EQ(readTile(level1, 32, 0)[1].a, texel(1, 33, 34, 3)); // still open
}

TEST(TiledExrReaderTest, ReadersOfOneFileShareItAcrossThreads) {
    zrtest::TempDir dir;
    writeCache(dir.file("cache.exr"), CacheSpec());
    Opened o = openCache(dir.file("cache.exr"));
    ASSERT_TRUE(o.ok);
    bool ok = false, grey, alpha;
    uint32_t bits;
    TiledExrReader level1(o.reader->getHandle(), ok, bits, grey, alpha, 2, 1);
    ASSERT_TRUE(ok);
    TiledExrReader* readers[2] = {o.reader.get(), &level1};
    // Every tile of both levels, read once alone and then by four threads
    // at a time through the shared file.
    std::vector<std::vector<Color>> expected;
    // Level 0 gives 4 x 3 tiles and level 1 gives 2 x 2, so 16 entries. The threads must walk in
    // this same order, because i alone ties a tile to its entry.
    for (TiledExrReader* r : readers)
        for (int y = 0; y < r->getHeight(); y += 32)
            for (int x = 0; x < r->getWidth(); x += 32)
                expected.push_back(readTile(*r, x, y));
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so no lock is needed; the vector is read after the
    // joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                size_t i = 0;
                for (TiledExrReader* r : readers)
                    for (int y = 0; y < r->getHeight(); y += 32)
                        for (int x = 0; x < r->getWidth(); x += 32, ++i)
                            mismatches[size_t(t)] += readTile(*r, x, y) != expected[i];
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(TiledExrReaderTest, HeaderVariants) {
    struct Case {
        const char* name;
        CacheSpec spec;
        bool ok;
        uint32_t bits;
        bool grey, alpha, hdr;
        const char* log; // prefix of the log, "" for silence
    };
    // Version 1 where 2 is expected: the file opens with a warning, and 32 bits without HDR are
    // reported although the attributes say 16 and 1.
    CacheSpec v1; v1.ints = {{"TCVersion", 1}, {"TCSourceBPC", 16}, {"TCSourceHDR", 1}};
    CacheSpec noHdr; noHdr.ints = {{"TCVersion", 2}, {"TCSourceBPC", 16}};
    CacheSpec yOnly; yOnly.channels = {"Y"};
    // An A next to Y is not reported as alpha.
    CacheSpec yA; yA.channels = {"A", "Y"};
    CacheSpec rgb; rgb.channels = {"B", "G", "R"};
    // TCSourceHDR 2 reads as not HDR, while yOnly with the value 1 reads as HDR.
    rgb.ints = {{"TCVersion", 2}, {"TCSourceBPC", 32}, {"TCSourceHDR", 2}};
    CacheSpec none; none.channels = {"Z"};
    CacheSpec single; single.mode = Imf::ONE_LEVEL;
    const Case cases[] = {
        {"v1", v1, true, 32, false, true, false, "[WARNING]  Incorrect cache version in file "},
        {"noHdr", noHdr, false, 0, true, false, false, ""},
        {"yOnly", yOnly, true, 8, true, false, true, ""},
        {"yA", yA, true, 8, true, false, true, ""},
        {"rgb", rgb, true, 32, false, false, false, ""},
        {"none", none, false, 8, true, false, true, ""},
        {"single", single, false, 0, true, false, false, ""},
    };
    zrtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".exr");
        writeCache(path, c.spec);
        Opened o = openCache(path);
        EXPECT_EQ(o.ok, c.ok) << c.name;
        if (*c.log)
            EXPECT_EQ(o.log, c.log + path + "\n") << c.name;
        else
            EXPECT_EQ(o.log, "") << c.name;
        // After a failed open only ok and the log are compared; the other columns do not count.
        if (!c.ok)
            continue;
        EXPECT_EQ(o.bits, c.bits) << c.name;
        EXPECT_EQ(o.grey, c.grey) << c.name;
        EXPECT_EQ(o.alpha, c.alpha) << c.name;
        EXPECT_EQ(o.reader->isHDR(), c.hdr) << c.name;
    }
}

TEST(TiledExrReaderTest, GreyAndAlphaLessFilesReadOpaque) {
    zrtest::TempDir dir;
    CacheSpec y;
    y.channels = {"Y"};
    writeCache(dir.file("y.exr"), y);
    Opened o = openCache(dir.file("y.exr"));
    ASSERT_TRUE(o.ok);
    const Color c = readTile(*o.reader, 0, 0)[0];
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);
    EXPECT_EQ(c.a, 1.0f);
}

TEST(TiledExrReaderTest, BrokenFilesFailCleanly) {
    zrtest::TempDir dir;
    const std::string path = dir.file("cache.exr");
    writeCache(path, CacheSpec());
    const std::string bytes = zrtest::readFile(path);
    {
        const std::string missing = dir.file("missing.exr");
        Opened o = openCache(missing);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.log.find("[ERROR]    Error opening texture " + missing), 0u) << o.log;
    }
    // Cut inside the header and inside the tiles; every read must end in a
    // failure result or an error line, never a crash.
    for (size_t cut : {size_t(0), size_t(10), size_t(100), bytes.size() / 2, bytes.size() - 10}) {
        // The same name serves every cut. The reader of the round before is already gone, since o
        // lives for one round.
        const std::string p = dir.write("cut.exr", bytes.substr(0, cut));
        Opened o = openCache(p);
        if (!o.ok) {
            EXPECT_NE(o.log.find("[ERROR]"), std::string::npos) << cut;
            continue;
        }
        zrtest::StdoutCapture out;
        // Every tile of every level (100 x 70 down to 1 x 1, rounding up).
        for (int l = 0; l < 8; ++l) {
            bool ok = false, grey, alpha;
            uint32_t bits;
            TiledExrReader level(o.reader->getHandle(), ok, bits, grey, alpha, 2, l);
            // A level opens from the shared handle even when the file is cut, so the damage has to
            // show up in the tile reads below.
            ASSERT_TRUE(ok) << l;
            for (int y = 0; y < level.getHeight(); y += 32)
                for (int x = 0; x < level.getWidth(); x += 32)
                    readTile(level, x, y);
        }
        // One message is enough, as the cut decides which tiles are lost.
        EXPECT_NE(out.text().find("[ERROR]    Error reading tile in Tiled EXR file, please rebuild the file " + p),
                  std::string::npos) << cut << out.text();
    }
    // A request larger than one tile is refused rather than written past the
    // destination.
    Opened o = openCache(path);
    ASSERT_TRUE(o.ok);
    std::vector<Color> tile(32 * 32);
    ColorSerializerT<float, 4> sink;
    zrtest::StdoutCapture out;
    o.reader->readPixels(Vec2<int>(0, 0), Vec2<int>(63, 31), tile.data(), sink);
    // The size fits here, but rows 96 to 127 lie wholly above the 70 rows of the level. Rows 64 to
    // 95 would still be served in part.
    o.reader->readPixels(Vec2<int>(0, 96), Vec2<int>(31, 127), tile.data(), sink);
    EXPECT_EQ(zrtest::countOf(out.text(), "[ERROR]    Invalid tile request"), 2) << out.text();
}
