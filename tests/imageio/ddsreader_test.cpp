/*
 * Checks the DXT block decompressors on single blocks and the DDS reader on whole files.
 * ddsHeader() and dxt1Block() compose the bytes; decode() runs one block through a decompressor,
 * while the reader tests write a file and go through DDSFactory. DDS stores its rows from the top
 * and the reader delivers row 0 at the bottom, so file row r of a picture of height h is found at
 * y = h - 1 - r.
 */
#include "imageio/ddsreader.h"

#include <sstream>

#include <gtest/gtest.h>

#include "readertestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// Writes the 4-byte magic and a 124-byte header, 128 bytes in all, with the height before the
// width. headerSize and pfSize change just the stored numbers, not the layout, so a test can put
// one wrong value into an otherwise regular header. fourcc must point to at least four characters.
std::string ddsHeader(uint32_t w, uint32_t h, const char* fourcc, uint32_t headerSize = 124,
                      uint32_t flags = 0x4, uint32_t caps2 = 0, uint32_t pfSize = 32) {
    std::string s = "DDS ";
    put32(s, headerSize);
    put32(s, 0);
    put32(s, h);
    put32(s, w);
    s += std::string(12 + 44, '\0');
    put32(s, pfSize);
    put32(s, flags);
    s += std::string(fourcc, 4);
    s += std::string(20 + 4, '\0');
    put32(s, caps2);
    s += std::string(12, '\0');
    return s;
}

// c0 and c1 are 5-6-5 colours. indices holds two bits per pixel, pixel 0 in the lowest: 0xE4 is 11
// 10 01 00 in binary and gives pixels 0 to 3 the indices 0 to 3.
std::string dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
    std::string s;
    put16(s, c0);
    put16(s, c1);
    put32(s, indices);
    return s;
}

// Decodes into a 4 x 4 buffer with a row step of 4. The fill of -1 is no valid colour value, so a
// pixel that was not written stands out.
std::vector<Color> decode(DXTDecompressor& d, const std::string& block) {
    std::istringstream in(block);
    std::vector<Color> out(16, Color(-1, -1, -1, -1));
    d.decompressBlock(out.data(), 4, in);
    return out;
}

void expectNear(const Color& c, float r, float g, float b, float a) {
    EXPECT_NEAR(c.r, r, 1e-6f);
    EXPECT_NEAR(c.g, g, 1e-6f);
    EXPECT_NEAR(c.b, b, 1e-6f);
    EXPECT_NEAR(c.a, a, 1e-6f);
}

} // namespace

TEST(DxtDecompressorTest, Dxt1FourAndThreeColourModes) {
    DXT1Decompressor d;
    // c0 > c1 selects four colours: index 2 is two thirds of c0 plus one third of c1, index 3 the
    // reverse. With the two swapped, below, index 2 is their mean and index 3 is transparent
    // black.
    std::vector<Color> four = decode(d, dxt1Block(0xF800, 0x001F, 0xE4));
    EXPECT_EQ(four[0], Color(1, 0, 0, 1));
    EXPECT_EQ(four[1], Color(0, 0, 1, 1));
    expectNear(four[2], 0.6666667f, 0, 0.33333334f, 1);
    expectNear(four[3], 0.33333334f, 0, 0.6666667f, 1);
    std::vector<Color> three = decode(d, dxt1Block(0x001F, 0xF800, 0xE4));
    expectNear(three[2], 0.5f, 0, 0.5f, 1);
    EXPECT_EQ(three[3], Color(0, 0, 0, 0));
    // A block cut short counts its missing bytes as zero: opaque black.
    EXPECT_EQ(decode(d, "")[5], Color(0, 0, 0, 1));
}

TEST(DxtDecompressorTest, AlphaBlocks) {
    // DXT5 a0 = 255, a1 = 0: index 2 (pixel 0) is 6/7; a0 = 0, a1 = 255:
    // indices 6 and 7 are 0 and 1.
    DXT45Decompressor dxt5(false);
    std::string block = bytes({255, 0, 2, 0, 0, 0, 0, 0}) + dxt1Block(0xFFFF, 0, 0);
    expectNear(decode(dxt5, block)[0], 1, 1, 1, 0.8571429f);
    // Indices take three bits each from the low end, so this byte gives 6 to pixel 0 and 7 to
    // pixel 1.
    block = bytes({0, 255, 6 | (7 << 3), 0, 0, 0, 0, 0}) + dxt1Block(0xFFFF, 0, 0);
    EXPECT_EQ(decode(dxt5, block)[0].a, 0.0f);
    EXPECT_EQ(decode(dxt5, block)[1].a, 1.0f);

    // DXT2 divides by alpha 8/15; DXT3 keeps the colour.
    const std::string explicitAlpha = bytes({8, 0, 0, 0, 0, 0, 0, 0}) + dxt1Block(0x8410, 0, 0);
    // The flag says whether colours are divided by alpha. Pixel 0 has red 16/31 and alpha 8/15, so
    // the quotient is about 0.97 and stays below 1.
    DXT23Decompressor dxt2(true), dxt3(false);
    const Color plain = decode(dxt3, explicitAlpha)[0];
    const Color divided = decode(dxt2, explicitAlpha)[0];
    EXPECT_FLOAT_EQ(plain.a, 8.0f / 15.0f);
    EXPECT_FLOAT_EQ(divided.r, plain.r / (8.0f / 15.0f));
    EXPECT_EQ(decode(dxt3, explicitAlpha)[1].a, 0.0f);
    EXPECT_EQ(decode(dxt2, explicitAlpha)[1].r, plain.r); // alpha 0 keeps its colour
}

TEST(DdsReaderTest, DecodesBlockRowsFromTheTop) {
    // 6 x 6 from 2 x 2 blocks: red top-left block, blue elsewhere.
    std::string file = ddsHeader(6, 6, "DXT1");
    file += dxt1Block(0xF800, 0xF800, 0) + dxt1Block(0x001F, 0x001F, 0);
    file += dxt1Block(0x001F, 0x001F, 0) + dxt1Block(0x001F, 0x001F, 0);
    TempDir dir;
    DDSFactory factory;
    Made m = make(factory, dir.write("a.dds", file));
    ASSERT_TRUE(m.reader) << m.log;
    EXPECT_TRUE(m.info.alpha);
    EXPECT_EQ(m.info.bitsPerChannel, 8u);
    Pixels p = readWhole(*m.reader);
    EXPECT_EQ(p.at(0, 5), Color(1, 0, 0, 1));
    // File row 3 is y = 5 - 3 = 2, so this is the bottom right corner of the red block. The next
    // two checks lie just beyond the block edges, in the second block column and the second block
    // row.
    EXPECT_EQ(p.at(3, 2), Color(1, 0, 0, 1));
    EXPECT_EQ(p.at(4, 5), Color(0, 0, 1, 1));
    EXPECT_EQ(p.at(0, 1), Color(0, 0, 1, 1));
}

TEST(DdsReaderTest, RectangleIsPackedDensely) {
    // 6 x 6 from 2 x 2 blocks of different colours.
    std::string file = ddsHeader(6, 6, "DXT1");
    file += dxt1Block(0xF800, 0xF800, 0) + dxt1Block(0x001F, 0x001F, 0);
    file += dxt1Block(0x07E0, 0x07E0, 0) + dxt1Block(0xFFFF, 0xFFFF, 0);
    TempDir dir;
    DDSFactory factory;
    Made m = make(factory, dir.write("a.dds", file));
    ASSERT_TRUE(m.reader) << m.log;
    // Crosses the block edges between columns 3 and 4 and between y = 1 and y = 2, so parts of all
    // four blocks must be put together. The next rectangle is a single row at the top edge.
    expectRectangleRead(*m.reader, Vec2<int>(2, 1), Vec2<int>(4, 4));
    expectRectangleRead(*m.reader, Vec2<int>(3, 5), Vec2<int>(5, 5));
    expectOutsideRectangleRefused(*m.reader);
}

TEST(DdsReaderTest, CorruptAndTruncatedFiles) {
    // 8 x 8 pixels are four blocks of 16 bytes, 64 in total, so the case that drops one byte is
    // the smallest possible shortage.
    const std::string good = ddsHeader(8, 8, "DXT5") + std::string(64, '\x10');
    DDSFactory factory;
    // Cut at 60 bytes, the file ends before the pixel format size at offset 76, which therefore
    // counts as 0. Cut at 100 it still holds the fourcc at offset 84, so the size check is
    // reached.
    runCorruptCases(factory, {
        {"empty", "", "Invalid Magic Number in DDS file (", ""},
        {"magic", "DDX " + good.substr(4), "Invalid Magic Number in DDS file (DDX )", ""},
        {"header size 128", ddsHeader(8, 8, "DXT1", 128), "Invalid header size in DDS file (128)", ""},
        {"inside header", good.substr(0, 60), "Invalid pixel format structure size in DDS header (0)", ""},
        {"pixel format size", ddsHeader(8, 8, "DXT1", 124, 4, 0, 31), "structure size in DDS header (31)", ""},
        {"cube map", ddsHeader(8, 8, "DXT1", 124, 4, 0x200), "Volume and cube map", ""},
        {"no fourcc flag", ddsHeader(8, 8, "DXT1", 124, 0), "Reading of non compressed DDS files not supported", ""},
        {"fourcc", ddsHeader(8, 8, "DXT9"), "Reading of non compressed DDS files not supported", ""},
        {"inside pixels", good.substr(0, good.size() - 1), "is too short for its 8 x 8 pixels", ""},
        {"65535 squared in 100 bytes", ddsHeader(65535, 65535, "DXT1").substr(0, 100), "Invalid image size 65535 x 65535", ""},
        {"65535 squared", ddsHeader(65535, 65535, "DXT1") + "xx", "Invalid image size 65535 x 65535", ""},
        {"16384 squared", ddsHeader(16384, 16384, "DXT1") + "xx", "is too short for its 16384 x 16384", ""},
        {"width 0", ddsHeader(0, 4, "DXT1"), "Invalid image size 0 x 4", ""},
    }, "dds");
}
