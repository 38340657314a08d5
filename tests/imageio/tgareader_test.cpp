/*
 * Drives the TGA reader with small files built in memory, whose colours can be worked out by hand.
 * tgaHeader and withExtension compose the bytes; readTga stores them in a temporary directory, has
 * the factory make a reader and returns pixels and log. Colour bytes are written blue, green, red,
 * and the buffer is expected to start with the bottom row.
 */
#include "imageio/tgareader.h"

#include <gtest/gtest.h>

#include "imageio/readerutil.h"
#include "readertestutil.h"
#include "testlayers.h"

using namespace zr;
using namespace zrtest;

namespace {

std::string tgaHeader(int type, int w, int h, int bits, int descriptor, int idLength = 0,
                      int colorMap = 0) {
    // Twelve bytes, then width, height, depth and descriptor make 18. The id field follows
    // directly, so pixel data appended by a caller starts at 18 + idLength.
    std::string s = bytes({idLength, colorMap, type, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    put16(s, w);
    put16(s, h);
    s += char(bits);
    s += char(descriptor);
    s += std::string(size_t(idLength), 'i');
    return s;
}

// The directory has to outlive the read, because the reader goes back to the file for its pixels.
// Without a reader the failure is recorded here and an empty Pixels is returned.
Pixels readTga(const std::string& bytesOfFile, ImageInfo* info = nullptr) {
    TempDir dir;
    TGAFactory factory;
    Made m = make(factory, dir.write("a.tga", bytesOfFile));
    EXPECT_TRUE(m.reader) << m.log;
    if (!m.reader)
        return Pixels();
    if (info)
        *info = m.info;
    return readWhole(*m.reader);
}

// The footer with an extension area whose attributes type is `attr`.
std::string withExtension(std::string s, int attr) {
    // The footer refers to the extension area by this offset, so it must be taken before anything
    // is appended.
    const uint32_t extension = uint32_t(s.size());
    s += std::string(494, '\0');
    // The attributes type is the byte at offset 494, the last of the 495 in the extension area.
    s += char(attr);
    s += std::string(495 - 495, '\0');
    put32(s, extension);
    // No developer directory. The footer is 26 bytes: two offsets of 4, the 17-character signature
    // and a closing zero.
    put32(s, 0);
    s += "TRUEVISION-XFILE.";
    s += '\0';
    return s;
}

} // namespace

TEST(TgaReaderTest, OrientationFollowsTheDescriptor) {
    // 2 x 2, 24 bits; file pixels A, B (first row), C, D.
    const std::string pixels = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    struct Case { int descriptor; int firstAt; }; // buffer index of file pixel A
    // Bit 0x20 puts the first file row at the top, bit 0x10 makes rows run right to left. The
    // index is row * 2 + column with row 0 at the bottom, so 0x20 moves A to 1 * 2 + 0 = 2.
    for (const Case c : {Case{0, 0}, Case{0x20, 2}, Case{0x10, 1}, Case{0x30, 3}}) {
        Pixels p = readTga(tgaHeader(2, 2, 2, 24, c.descriptor) + pixels);
        ASSERT_EQ(p.px.size(), 4u);
        const Color a = p.px[size_t(c.firstAt)];
        EXPECT_EQ(a.r, 3 / 255.0f) << c.descriptor;
        EXPECT_EQ(a.b, 1 / 255.0f);
        // 24-bit pixels carry no alpha, so the luminance of the colour is expected in its place.
        EXPECT_EQ(a.a, luminanceByte(3, 2, 1) / 255.0f);
    }
}

TEST(TgaReaderTest, PixelLayouts) {
    struct Case {
        const char* name;
        std::string file;
        bool grey, alpha;
        // Expected first pixel. Grey files are expected to deliver their value in red, with green
        // and blue 0.
        Color first;
    };
    // The first two cases differ in one alpha byte: with 255 in both pixels luminance replaces the
    // alpha, with a 254 the file's alpha is kept. The footer outranks the descriptor: type 3 gives
    // alpha despite descriptor 0, type 0 gives none despite descriptor 8.
    const Case cases[] = {
        {"32 opaque alpha becomes luminance", tgaHeader(2, 2, 1, 32, 8) + bytes({0, 0, 255, 255, 255, 255, 255, 255}),
         false, true, bytesColor(255, 0, 0, 76)},
        {"32 real alpha", tgaHeader(2, 2, 1, 32, 8) + bytes({0, 0, 255, 254, 255, 255, 255, 255}),
         false, true, bytesColor(255, 0, 0, 254)},
        {"16 with alpha", tgaHeader(2, 2, 1, 16, 1) + bytes({0xFF, 0xFF, 0x00, 0x7C}), false, true,
         bytesColor(248, 248, 248, 255)},
        {"8 grey", tgaHeader(3, 1, 1, 8, 8) + bytes({200}), true, false,
         bytesColor(200, 0, 0, luminanceByte(200, 0, 0))},
        {"16 grey alpha", tgaHeader(3, 2, 1, 16, 8) + bytes({200, 17, 100, 18}), true, true,
         bytesColor(200, 0, 0, 17)},
        {"footer says alpha", withExtension(tgaHeader(2, 1, 1, 32, 0) + bytes({1, 2, 3, 4}), 3),
         false, true, bytesColor(3, 2, 1, 4)},
        {"footer says none", withExtension(tgaHeader(2, 1, 1, 32, 8) + bytes({1, 2, 3, 4}), 0),
         false, false, bytesColor(3, 2, 1, luminanceByte(3, 2, 1))},
        {"id field skipped", tgaHeader(2, 1, 1, 24, 0, 3) + bytes({9, 8, 7}), false, false,
         bytesColor(7, 8, 9, luminanceByte(7, 8, 9))},
    };
    for (const Case& c : cases) {
        ImageInfo info;
        Pixels p = readTga(c.file, &info);
        ASSERT_FALSE(p.px.empty()) << c.name;
        EXPECT_EQ(info.bitsPerChannel, 8u);
        EXPECT_EQ(info.grayscale, c.grey) << c.name;
        EXPECT_EQ(info.alpha, c.alpha) << c.name;
        EXPECT_EQ(p.px[0], c.first) << c.name;
        EXPECT_EQ(p.log, "") << c.name;
    }
    // The second 16-bit pixel 0x7C00: red only, alpha bit clear.
    Pixels p = readTga(tgaHeader(2, 2, 1, 16, 1) + bytes({0xFF, 0xFF, 0x00, 0x7C}));
    // Bits 10 to 14 hold red: 31 * 8 = 248.
    EXPECT_EQ(p.px[1], bytesColor(248, 0, 0, 0));
}

TEST(TgaReaderTest, RunLengthPackets) {
    // 128 pixels from one run packet, then a raw packet of one pixel that
    // starts the second row; a last run passing the end is cut.
    std::string file = tgaHeader(10, 129, 2, 24, 0) + bytes({0xFF, 1, 2, 3, 0x00, 4, 5, 6, 0x85, 7, 8, 9});
    // 0xFF is a run of 0x7F + 1 = 128 pixels. 128 + 1 + 6 pixels came before, so it starts at
    // index 135; the image ends at 257, so 123 are used and 5 dropped.
    file += bytes({0xFF, 10, 11, 12}); // 128 more, 127 of them dropped past... the image
    Pixels p = readTga(file);
    ASSERT_EQ(p.px.size(), 258u);
    EXPECT_EQ(p.px[127].r, 3 / 255.0f);
    // Index 128 is the last pixel of the 129 in row 0; the run of six fills 129 to 134 in row 1.
    EXPECT_EQ(p.px[128].r, 6 / 255.0f);
    EXPECT_EQ(p.px[129].r, 9 / 255.0f);
    EXPECT_EQ(p.px[134].r, 9 / 255.0f);
    EXPECT_EQ(p.px[135].r, 12 / 255.0f);
    EXPECT_EQ(p.px[257].r, 12 / 255.0f);
    EXPECT_EQ(p.log, "");
}

TEST(TgaReaderTest, PartialRectangle) {
    TempDir dir;
    TGAFactory factory;
    std::string file = tgaHeader(2, 3, 2, 24, 0);
    for (int i = 0; i < 6; ++i)
        file += bytes({0, 0, i * 10});
    Made m = make(factory, dir.write("r.tga", file));
    ASSERT_TRUE(m.reader);
    Color out[2];
    ColorSerializerT<float, 4> sink;
    // Both corners are inclusive, so this is two pixels: file pixels 1 * 3 + 1 = 4 and 5, with red
    // 40 and 50.
    m.reader->readPixels(Vec2<int>(1, 1), Vec2<int>(2, 1), out, sink);
    EXPECT_EQ(out[0].r, 40 / 255.0f);
    EXPECT_EQ(out[1].r, 50 / 255.0f);
    {
        StdoutCapture log;
        EXPECT_EQ(m.reader->readIntoFrame({"x"}), nullptr);
        EXPECT_EQ(log.text(), "[ERROR]    This imagereader does not support reading specific layers\n");
    }
    // A rectangle outside the image is refused; a vanished file is reported.
    StdoutCapture log;
    m.reader->readPixels(Vec2<int>(2, 0), Vec2<int>(3, 0), out, sink);
    std::remove(dir.file("r.tga").c_str());
    // A valid rectangle; its error comes from opening the file anew for this read.
    m.reader->readPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), out, sink);
    EXPECT_EQ(countOf(log.text(), "[ERROR]"), 2) << log.text();
    EXPECT_NE(log.text().find("Cannot open tga file " + dir.file("r.tga")), std::string::npos);
}

TEST(TgaReaderTest, CorruptAndTruncatedFiles) {
    const std::string good = tgaHeader(2, 4, 4, 24, 0) + std::string(48, '\x11');
    // Two runs of 8 would fill the 16 pixels, but the second lacks its last colour byte, which
    // shows only while unpacking.
    const std::string rle = tgaHeader(10, 4, 4, 24, 0) + bytes({0x87, 1, 2, 3, 0x87, 4, 5});
    std::string huge = tgaHeader(2, 65535, 65535, 24, 0);
    huge.resize(100, '\0');
    // This size is accepted, so the 805306368 bytes it needs must be checked against the file's
    // length.
    std::string big = tgaHeader(2, 16384, 16384, 24, 0);
    big.resize(100, '\0');
    std::string hugeRle = tgaHeader(10, 16384, 16384, 24, 0);
    // A run packet gives at most 128 pixels for 4 bytes, so the 82 bytes after the header can
    // yield no more than 20 * 128 = 2560.
    hugeRle.resize(100, '\x80');
    TGAFactory factory;
    runCorruptCases(factory, {
        {"empty", "", "Tga file", ""},
        {"inside header", good.substr(0, 10), "Tga file", ""},
        {"inside pixels", good.substr(0, 30), "is too short for its 4 x 4 pixels", ""},
        {"zero width", tgaHeader(2, 0, 4, 24, 0) + std::string(48, 'x'), "Invalid image size 0 x 4", ""},
        {"65535 squared", huge, "Invalid image size 65535 x 65535", ""},
        {"16384 squared in 100 bytes", big, "is too short for its 16384 x 16384 pixels", ""},
        {"run-length 16384 squared in 100 bytes", hugeRle, "is too short", ""},
        {"colour map", tgaHeader(1, 4, 4, 8, 0, 0, 1) + std::string(64, 'x'), "since it has a colormap", ""},
        {"image type 1", tgaHeader(1, 4, 4, 8, 0) + std::string(64, 'x'), "(imageType = 1)", ""},
        {"15 bits", tgaHeader(2, 4, 4, 15, 0) + std::string(64, 'x'), "Unsupported pixel format (15 bits per pixel)", ""},
        {"run-length cut in a packet", rle, "", "Error when reading tga file"},
        {"id field past the end", bytes({200}) + tgaHeader(2, 1, 1, 24, 0).substr(1) + "xyz", "is too short", ""},
    }, "tga");
}
