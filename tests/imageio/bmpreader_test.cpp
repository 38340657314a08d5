/*
 * Builds small BMP files in memory and checks what the BMP reader makes of them: decoded colours,
 * log text and refusals. A test fills in a Bmp, bmpFile() turns it into bytes, and readBmp()
 * writes those to a temporary directory, creates a reader through BMPFactory and reads the whole
 * picture. Tests about failures call the factory themselves, because they need its log or must act
 * between creation and reading. Row 0 of a result is the bottom of the picture, so a file with
 * positive height delivers its first stored row as row 0.
 */
#include "imageio/bmpreader.h"

#include <gtest/gtest.h>

#include "readertestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// The defaults describe an uncompressed 24-bit picture of 2 x 2 pixels, so a test sets just what
// it varies. Nothing ties the fields together: w and h may claim far more pixels than data holds,
// which the corrupt cases rely on.
struct Bmp {
    int bits = 24, compression = 0;
    int32_t w = 2, h = 2;
    std::vector<uint32_t> palette; // 0x00RRGGBB
    std::vector<uint32_t> masks;
    std::string data;
    int colorsUsed = 0;
};

// Lays out a 14-byte file header, a 40-byte info header, the masks, the palette and the pixels.
// info is built first because both the file size and the pixel offset depend on its length: with a
// 5-entry palette the pixels start at 14 + 40 + 20 = 74.
std::string bmpFile(const Bmp& b) {
    std::string info;
    put32(info, 40);
    put32(info, uint32_t(b.w));
    put32(info, uint32_t(b.h));
    put16(info, 1);
    put16(info, b.bits);
    put32(info, b.compression);
    put32(info, uint32_t(b.data.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, b.colorsUsed ? b.colorsUsed : uint32_t(b.palette.size()));
    put32(info, 0);
    for (uint32_t m : b.masks)
        put32(info, m);
    for (uint32_t c : b.palette)
        put32(info, c);
    std::string s = "BM";
    put32(s, uint32_t(14 + info.size() + b.data.size()));
    put32(s, 0);
    put32(s, uint32_t(14 + info.size()));
    return s + info + b.data;
}

Pixels readBmp(const Bmp& b, TempDir& dir) {
    BMPFactory factory;
    Made m = make(factory, dir.write("a.bmp", bmpFile(b)));
    EXPECT_TRUE(m.reader) << m.log;
    if (!m.reader)
        return Pixels();
    return readWhole(*m.reader);
}

// A 12-byte (core) header of depth 0 with its 256-entry palette: the
// header does not limit the depth, and such rows take no bytes.
std::string depthZeroFile(uint16_t w, uint16_t h) {
    std::string s = "BM";
    // 14 + 12 + 768 = 794, so the file size stored here equals the pixel offset stored below, and
    // no pixel bytes follow the palette.
    put32(s, 794);
    put32(s, 0);
    put32(s, 794);
    put32(s, 12);
    put16(s, w);
    put16(s, h);
    put16(s, 1);
    put16(s, 0);
    return s + std::string(768, '\x40');
}

const std::vector<uint32_t> PALETTE = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080};

} // namespace

TEST(BmpReaderTest, UncompressedDepths) {
    TempDir dir;
    {
        Bmp b; // 2 x 2, 24 bits, two padding bytes per row
        b.data = bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
        Pixels p = readBmp(b, dir);
        // Pixels are stored blue, green, red, so the bytes 1, 2, 3 come back as (3, 2, 1). There
        // is no alpha at this depth and it reads as 0.
        EXPECT_EQ(p.at(0, 0), bytesColor(3, 2, 1, 0)); // first pixel of the file
        EXPECT_EQ(p.at(1, 1), bytesColor(12, 11, 10, 0));
    }
    {
        Bmp b; // 1 bit, width 9: two bytes and two padding bytes per row
        b.bits = 1;
        b.w = 9;
        b.h = 1;
        b.palette = {0x000000, 0xFFFFFF};
        b.data = bytes({0x00, 0x80, 0, 0});
        Pixels p = readBmp(b, dir);
        // Pixel 7 is the lowest bit of the first byte, pixel 8 the highest bit of the second and
        // the one bit that is set.
        EXPECT_EQ(p.at(7, 0), bytesColor(0, 0, 0, 0));
        EXPECT_EQ(p.at(8, 0), bytesColor(255, 255, 255, 0));
    }
    {
        Bmp b; // 16 bits without masks, odd width: two padding bytes
        b.bits = 16;
        b.w = 1;
        b.h = 2;
        b.data = bytes({0xFF, 0x7F, 0, 0, 0x1F, 0x00, 0, 0});
        Pixels p = readBmp(b, dir);
        // 0x7FFF holds 31 in all three 5-bit fields. The expected value is 31 * 8 = 248, a plain
        // shift and not a stretch to 255.
        EXPECT_EQ(p.at(0, 0), bytesColor(248, 248, 248, 0));
        EXPECT_EQ(p.at(0, 1), bytesColor(0, 0, 248, 0));
    }
    {
        Bmp b; // 32 bits with masks: alpha is the top byte
        b.bits = 32;
        b.compression = 3;
        b.w = 1;
        b.h = 1;
        b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
        b.data = bytes({0x11, 0x22, 0x33, 0x44});
        EXPECT_EQ(readBmp(b, dir).px[0], bytesColor(0x33, 0x22, 0x11, 0x44));
    }
    {
        Bmp b; // 4 bits, top-down through a negative height
        b.bits = 4;
        b.w = 2;
        b.h = -2;
        b.palette = PALETTE;
        // Two 4-bit pixels share a byte, the left one in the high half, and the row is then padded
        // to four bytes.
        b.data = bytes({0x12, 0, 0, 0, 0x34, 0, 0, 0});
        Pixels p = readBmp(b, dir);
        ASSERT_EQ(p.px.size(), 4u);
        EXPECT_EQ(p.at(0, 1), bytesColor(0, 0, 255, 0)); // file's first row is the top
        EXPECT_EQ(p.at(1, 0), bytesColor(128, 128, 128, 0));
    }
}

TEST(BmpReaderTest, RunLengthEncodings) {
    TempDir dir;
    {
        Bmp b; // RLE4 run (5, 0x12) paints 1, 2, 1, 2, 1
        b.bits = 4;
        b.compression = 2;
        b.w = 6;
        b.h = 1;
        b.palette = PALETTE;
        // The pair 0, 1 ends the picture with pixel 5 unpainted. It reads as palette entry 0,
        // black with alpha 0.
        b.data = bytes({5, 0x12, 0, 1});
        Pixels p = readBmp(b, dir);
        const Color one = bytesColor(0, 0, 255, 0), two = bytesColor(0, 255, 0, 0);
        EXPECT_EQ(p.px[0], one);
        EXPECT_EQ(p.px[1], two);
        EXPECT_EQ(p.px[4], one);
        EXPECT_EQ(p.px[5], Color(0, 0, 0, 0));
    }
    {
        Bmp b; // RLE8: 2 pixels of 3, delta (3, 1), then 1 pixel of 4, absolute group of 3
        b.bits = 8;
        b.compression = 1;
        b.w = 6;
        b.h = 3;
        // With an entry 0 that is not black, skipped pixels that take this entry can be told from
        // pixels that are merely zero.
        b.palette = {0x102030, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080};
        // The run stops at x = 2 of row 0 and the delta moves to (5, 1), where one pixel is
        // painted. 0, 0 goes to the start of row 2, and the absolute group 1, 2, 3 is followed by
        // a padding 0 because such groups take an even number of bytes.
        b.data = bytes({2, 3, 0, 2, 3, 1, 1, 4, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1});
        Pixels p = readBmp(b, dir);
        const Color entry0 = bytesColor(0x10, 0x20, 0x30, 0);
        EXPECT_EQ(p.at(1, 0), bytesColor(255, 0, 0, 0));
        EXPECT_EQ(p.at(2, 0), entry0);
        EXPECT_EQ(p.at(5, 0), entry0);
        EXPECT_EQ(p.at(4, 1), entry0);
        EXPECT_EQ(p.at(5, 1), bytesColor(128, 128, 128, 0));
        EXPECT_EQ(p.at(2, 2), bytesColor(255, 0, 0, 0));
    }
}

TEST(BmpReaderTest, VanishedFileIsReported) {
    TempDir dir;
    Bmp b;
    b.data = std::string(16, '\x05');
    BMPFactory factory;
    Made m = make(factory, dir.write("v.bmp", bmpFile(b)));
    ASSERT_TRUE(m.reader);
    // The reader exists by now, so the missing file can show up only when the pixels are read; the
    // message is expected in the log of the read.
    std::remove(dir.file("v.bmp").c_str());
    Pixels p = readWhole(*m.reader);
    EXPECT_EQ(p.log, "[ERROR]    Cannot open bmp file " + dir.file("v.bmp") + ": No such file or directory\n");
    EXPECT_EQ(p.px[0].r, -9.0f); // nothing delivered
}

TEST(BmpReaderTest, CorruptAndTruncatedFiles) {
    Bmp good;
    good.w = 4;
    good.h = 4;
    good.data = std::string(48, '\x22');
    const std::string file = bmpFile(good);
    Bmp huge = good;
    huge.w = huge.h = 65535;
    Bmp big = good;
    big.w = big.h = 16384;
    Bmp zero = good;
    zero.w = 0;
    Bmp v5 = good;
    std::string v5File = bmpFile(v5);
    // Byte 14 is the low byte of the info header size, right after the file header. A header of
    // 108 bytes would end at 14 + 108 = 122, past the 102 bytes of this file.
    v5File[14] = 108;
    Bmp rle = good;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = PALETTE;
    rle.data = bytes({0, 2, 1, 9}); // delta past the last row
    Bmp jpeg = big; // 1 GiB of pixels claimed by a 70-byte file
    // The expected message names the compression and not the missing pixels, so the compression
    // has to be judged before the data length.
    jpeg.compression = 4;
    jpeg.data.clear();
    Bmp unknown = good;
    unknown.compression = 4096;
    Bmp rle24 = good; // run-length compression on a depth it does not apply to
    rle24.compression = 1;
    Bmp shortRle = rle;
    shortRle.data = bytes({2, 1, 0}); // ends inside a pair
    // Pictures whose rows the file need not hold: 1,080 bytes claiming
    // 622 MB, and 794 bytes of a 12-byte header at depth 0 claiming 1 GB.
    Bmp rleHuge = rle;
    rleHuge.w = 65327;
    rleHuge.h = 2379;
    rleHuge.palette.assign(256, 0x808080);
    rleHuge.data = bytes({0, 1}); // end of picture
    Bmp rle24Big = good;
    rle24Big.w = 8192;
    rle24Big.h = 4096;
    rle24Big.compression = 1;
    rle24Big.data.clear();
    BMPFactory factory;
    // After the name and the bytes come two expected texts. Header faults have theirs in the
    // first; the bad delta is met during decoding and has its warning in the second.
    runCorruptCases(factory, {
        {"empty", "", "Cannot read bmp file", ""},
        {"inside header", file.substr(0, 20), "Cannot read bmp file", ""},
        {"inside pixels", file.substr(0, file.size() - 10), "is too short for its 4 x 4 pixels", ""},
        {"65535 squared in 100 bytes", bmpFile(huge).substr(0, 100), "Invalid image size 65535 x 65535", ""},
        {"16384 squared", bmpFile(big), "is too short for its 16384 x 16384 pixels", ""},
        {"width 0", bmpFile(zero), "Invalid image size 0 x 4", ""},
        {"header size 108", v5File, "Cannot read bmp file", ""},
        {"not BM", "XX" + file.substr(2), "Cannot read bmp file", ""},
        {"compression 4", bmpFile(jpeg), "bad.bmp: unsupported compression 4\n", ""},
        {"compression 4096", bmpFile(unknown), "unsupported compression 4096\n", ""},
        {"RLE8 at 24 bits", bmpFile(rle24), "[ERROR]    Invalid BMP file ", ""},
        {"delta past the end", bmpFile(rle), "", "[WARNING]  getPixels() failed for image"},
        {"run-length cut", bmpFile(shortRle), "", ""},
        {"RLE8 65327 x 2379 in 1080 bytes", bmpFile(rleHuge),
         ": run-length or undecodable picture of 65327 x 2379 pixels exceeds 16777216 pixels\n", ""},
        // Refused earlier as a compression the decoder lacks at that depth.
        {"24 bits, compression 1, 8192 x 4096", bmpFile(rle24Big), "unsupported compression 1\n", ""},
        {"depth 0, 65535 x 4096 in 794 bytes", depthZeroFile(65535, 4096),
         ": run-length or undecodable picture of 65535 x 4096 pixels exceeds 16777216 pixels\n", ""},
    }, "bmp");
    // 54 header bytes, 256 * 4 palette bytes and 2 data bytes make 1080. The check keeps the size
    // quoted in the case name true.
    ASSERT_EQ(bmpFile(rleHuge).size(), 1080u);
    ASSERT_EQ(depthZeroFile(65535, 4096).size(), 794u);
}

TEST(BmpReaderTest, RunLengthPicturesUpToTheBlockLimit) {
    TempDir dir;
    Bmp rle;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = PALETTE;
    rle.data = bytes({2, 3, 0, 1}); // two pixels of colour 3, end of picture
    rle.w = 65327;
    rle.h = 2379;
    BMPFactory factory;
    const std::string path = dir.write("big.bmp", bmpFile(rle));
    Made refused = make(factory, path);
    EXPECT_FALSE(refused.reader);
    // Two lines are expected in this order: the precise reason, then the general failure to read
    // the file.
    EXPECT_EQ(refused.log, "[ERROR]    Invalid BMP file " + path +
                               ": run-length or undecodable picture of 65327 x 2379 pixels exceeds "
                               "16777216 pixels\n[ERROR]    Cannot read bmp file " + path + "\n");

    rle.w = 4096; // 4096 x 4096 is exactly 2^24 pixels
    rle.h = 4096;
    Made m = make(factory, dir.write("edge.bmp", bmpFile(rle)));
    ASSERT_TRUE(m.reader) << m.log;
    std::vector<Color> row(4096, Color(-9, -9, -9, -9));
    ColorSerializerT<float, 4> sink;
    StdoutCapture out;
    // Both corners are inclusive, so this asks for row 0 alone, 4096 pixels, and the buffer need
    // not hold the whole picture.
    m.reader->readPixels(Vec2<int>(0, 0), Vec2<int>(4095, 0), row.data(), sink);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(row[1], bytesColor(255, 0, 0, 0));
    // Pixel 2 lies behind the run. Ending a picture early is no error: nothing is logged and the
    // rest takes entry 0.
    EXPECT_EQ(row[2], bytesColor(0, 0, 0, 0));
}
