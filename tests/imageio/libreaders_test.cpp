// The readers that leave decoding to libraries: JPEG, PNG and TIFF, each fed
// small files that the test writes with the same library.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "imageio/jpegreader.h"
#include "imageio/ldrwriter.h"
#include "imageio/pngreader.h"
#include "imageio/tiffreader.h"
#include "libimagefiles.h"
#include "readertestutil.h"
#include "testlayers.h"

using namespace zr;
using namespace zrtest;

namespace {

// A hand-made little-endian grey TIFF of one strip whose header claims
// w x h pixels and `claimed` strip bytes, followed by `data`.
std::string tiffBytes(uint32_t w, uint32_t h, uint32_t claimed, const std::string& data,
                      uint16_t bits = 8) {
    std::string s = "II*";
    s += '\0';
    put32(s, 8);
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    put16(s, 9);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        put16(s, tag);
        put16(s, type);
        put32(s, 1);
        put32(s, value);
    };
    entry(256, 4, w);
    entry(257, 4, h);
    entry(258, 3, bits);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, dataAt);
    entry(277, 3, 1);
    entry(278, 4, h);
    entry(279, 4, claimed);
    put32(s, 0);
    return s + data;
}

template <class T>
std::string raw(std::initializer_list<T> values) {
    std::string s;
    for (T v : values)
        s.append(reinterpret_cast<const char*>(&v), sizeof v);
    return s;
}

} // namespace

TEST(JpegReaderTest, ColourAndGreyFiles) {
    TempDir dir;
    zrtest::VecLayer<Color> layer("c", 16, 16);
    for (int y = 8; y < 16; ++y) // the top half red
        for (int x = 0; x < 16; ++x)
            layer.at(x, y) = Color(1, 0, 0, 1);
    ASSERT_TRUE(writeJPEG(dir.file("c.jpg"), layer, false, {0, 1.0f}, false));
    JPEGFactory factory;
    Made m = make(factory, dir.file("c.jpg"));
    ASSERT_TRUE(m.reader) << m.log;
    EXPECT_EQ(m.reader->getWidth(), 16);
    EXPECT_FALSE(m.info.grayscale);
    EXPECT_FALSE(m.info.alpha);
    EXPECT_FALSE(m.reader->isHDR());
    Pixels p = readWhole(*m.reader);
    EXPECT_GT(p.at(0, 15).r, 0.9f); // the file's first scanline is the top row
    EXPECT_LT(p.at(0, 0).r, 0.1f);
    EXPECT_FLOAT_EQ(p.at(0, 15).a, luminance(p.at(0, 15).r, p.at(0, 15).g, p.at(0, 15).b));

    writeGreyJpeg(dir.file("g.jpg"), 3, 2, 128);
    Made g = make(factory, dir.file("g.jpg"));
    ASSERT_TRUE(g.reader);
    EXPECT_FALSE(g.info.grayscale);
    Pixels gp = readWhole(*g.reader);
    EXPECT_EQ(gp.at(2, 1), Color(128 / 255.0f, 128 / 255.0f, 128 / 255.0f,
                                 luminance(128 / 255.0f, 128 / 255.0f, 128 / 255.0f)));
    // A partial rectangle delivers only its rows.
    Color two[2] = {Color(-1, -1, -1, -1), Color(-1, -1, -1, -1)};
    ColorSerializerT<float, 4> sink;
    g.reader->readPixels(Vec2<int>(1, 1), Vec2<int>(2, 1), two, sink);
    EXPECT_EQ(two[1].g, 128 / 255.0f);
}

TEST(PngReaderTest, ColourTypesAndDepths) {
    struct Case {
        const char* name;
        PngSpec spec;
        uint32_t bits;
        bool grey, alpha;
        Color bottomLeft; // picture row y = 0 is the file's last row
    };
    PngSpec rgb;
    rgb.rows = {std::string("\xFF\x00\x00\x00\xFF\x00", 6), std::string("\x00\x00\xFF\x10\x20\x30", 6)};
    PngSpec palette4;
    palette4.colorType = PNG_COLOR_TYPE_PALETTE;
    palette4.depth = 4;
    palette4.palette = {{10, 20, 30}, {40, 50, 60}};
    palette4.rows = {std::string("\x01", 1), std::string("\x10", 1)};
    PngSpec paletteTrns = palette4;
    paletteTrns.trns = {7, 255};
    PngSpec grey16;
    grey16.colorType = PNG_COLOR_TYPE_GRAY;
    grey16.depth = 16;
    grey16.rows = {std::string("\xFF\xFF\x00\x00", 4), std::string("\x80\x00\xFF\xFF", 4)};
    PngSpec greyAlpha;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {std::string("\x01\x02\x03\x04", 4), std::string("\x05\x06\x07\x08", 4)};
    PngSpec interlaced = rgb;
    interlaced.interlace = true;
    const float k = 0.003921569f;
    const Case cases[] = {
        {"rgb", rgb, 8, false, false, Color(0, 0, 1, 0.114f)},
        {"palette 4-bit", palette4, 4, false, false, Color(40 * k, 50 * k, 60 * k, luminance(40 * k, 50 * k, 60 * k))},
        {"palette with tRNS", paletteTrns, 4, false, true, Color(40 * k, 50 * k, 60 * k, 1.0f)},
        {"grey 16", grey16, 16, true, false, Color(32768 * USHORT_SCALE, 32768 * USHORT_SCALE, 32768 * USHORT_SCALE,
                                                   luminance(32768 * USHORT_SCALE, 32768 * USHORT_SCALE, 32768 * USHORT_SCALE))},
        {"grey alpha", greyAlpha, 8, true, true, Color(5 * k, 5 * k, 5 * k, 6 * k)},
        {"interlaced", interlaced, 8, false, false, Color(0, 0, 1, 0.114f)},
    };
    TempDir dir;
    PNGFactory factory;
    for (const Case& c : cases) {
        writePng(dir.file("a.png"), c.spec);
        Made m = make(factory, dir.file("a.png"));
        ASSERT_TRUE(m.reader) << c.name << m.log;
        EXPECT_EQ(m.info.bitsPerChannel, c.bits) << c.name;
        EXPECT_EQ(m.info.grayscale, c.grey) << c.name;
        EXPECT_EQ(m.info.alpha, c.alpha) << c.name;
        Pixels p = readWhole(*m.reader);
        EXPECT_EQ(p.log, "") << c.name;
        EXPECT_EQ(p.at(0, 0), c.bottomLeft) << c.name;
    }
    // 16-bit white is 1.0 exactly.
    writePng(dir.file("w.png"), grey16);
    Made w = make(factory, dir.file("w.png"));
    EXPECT_EQ(readWhole(*w.reader).at(0, 1).r, 65535 * USHORT_SCALE);
}

TEST(TiffReaderTest, DirectCopyAndConversion) {
    TempDir dir;
    // 2 x 2, 16-bit RGB: top row first in the file.
    const std::string data = raw<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 65535});
    writeTiff(dir.file("a.tif"), 2, 2, 3, 16, 0, data);
    TiffFactory factory;
    Made m = make(factory, dir.file("a.tif"));
    ASSERT_TRUE(m.reader) << m.log;
    EXPECT_EQ(m.info.bitsPerChannel, 16u);
    EXPECT_FALSE(m.info.grayscale);
    EXPECT_FALSE(m.reader->isHDR());
    uint16_t direct[12];
    ColorSerializerT<uint16_t, 3> sink16;
    m.reader->readPixels(Vec2<int>(0, 0), Vec2<int>(1, 1), direct, sink16);
    EXPECT_EQ(direct[0], 7);   // rows reversed, copied unchanged
    EXPECT_EQ(direct[11], 6);
    Pixels p = readWhole(*m.reader);
    EXPECT_EQ(p.at(1, 0).b, 65535 * USHORT_SCALE);
    Color expected;
    ColorImporterT<uint16_t, 3>().toColor(data.data() + 6 * 2, expected);
    EXPECT_EQ(p.at(0, 0), expected);

    // 32-bit: floats only with the sample format tag.
    writeTiff(dir.file("f.tif"), 1, 1, 1, 32, SAMPLEFORMAT_IEEEFP, raw<float>({2.5f}));
    writeTiff(dir.file("u.tif"), 1, 1, 1, 32, 0, raw<uint32_t>({4294967295u}));
    Made f = make(factory, dir.file("f.tif"));
    Made u = make(factory, dir.file("u.tif"));
    ASSERT_TRUE(f.reader && u.reader);
    EXPECT_TRUE(f.reader->isHDR());
    EXPECT_FALSE(u.reader->isHDR());
    EXPECT_EQ(readWhole(*f.reader).px[0], Color(2.5f, 2.5f, 2.5f, 2.5f * (0.587f + 0.114f + 0.299f)));
    EXPECT_EQ(readWhole(*u.reader).px[0].g, 1.0f);

    // A file rewritten with another layout after the factory read it is
    // not copied by the old layout.
    writeTiff(dir.file("a.tif"), 2, 2, 4, 16, 0, data + data.substr(0, 8));
    EXPECT_NE(readWhole(*m.reader).log.find("changed since it was opened"), std::string::npos);

    // Two samples pass the factory and are refused when read.
    writeTiff(dir.file("two.tif"), 1, 1, 2, 8, 0, "ab");
    Made two = make(factory, dir.file("two.tif"));
    ASSERT_TRUE(two.reader);
    EXPECT_TRUE(two.info.alpha);
    EXPECT_TRUE(two.info.grayscale);
    EXPECT_NE(readWhole(*two.reader).log.find(
                  "[ERROR]    TIFF-image '" + dir.file("two.tif") + "' has unsupported samples per pixel 2.\n"),
              std::string::npos);
}

TEST(TiffReaderTest, RectangleIsPackedDensely) {
    TempDir dir;
    std::string bytes8, floats;
    for (int i = 0; i < 5 * 4 * 4; ++i) {
        bytes8 += char(i * 3);
        const float f = float(i) / 8;
        floats.append(reinterpret_cast<const char*>(&f), sizeof f);
    }
    writeTiff(dir.file("b.tif"), 5, 4, 4, 8, 0, bytes8);
    writeTiff(dir.file("f.tif"), 5, 4, 4, 32, SAMPLEFORMAT_IEEEFP, floats); // copied directly
    TiffFactory factory;
    for (const char* name : {"b.tif", "f.tif"}) {
        Made m = make(factory, dir.file(name));
        ASSERT_TRUE(m.reader) << name << ": " << m.log;
        expectRectangleRead(*m.reader, Vec2<int>(1, 1), Vec2<int>(3, 2));
        expectRectangleRead(*m.reader, Vec2<int>(4, 0), Vec2<int>(4, 3));
        expectOutsideRectangleRefused(*m.reader);
    }
}

TEST(LibReadersTest, CorruptAndTruncatedFiles) {
    TempDir dir;
    zrtest::VecLayer<Color> layer("c", 64, 48);
    for (size_t i = 0; i < layer.pixels.size(); ++i)
        layer.pixels[i] = Color(float(i % 7) / 7, float(i % 5) / 5, 0.5f, 1);
    ASSERT_TRUE(writeJPEG(dir.file("j.jpg"), layer, false, {0, 1.0f}, false));
    const std::string jpg = readFile(dir.file("j.jpg"));
    std::string jpgHuge = jpg;
    // The SOF0 marker's height and width fields.
    const size_t sof = jpgHuge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpgHuge[sof + 5] = jpgHuge[sof + 7] = '\x4E'; // 20000 x 20000
    jpgHuge[sof + 6] = jpgHuge[sof + 8] = '\x20';
    std::string jpgZero = jpg;
    jpgZero[sof + 5] = jpgZero[sof + 6] = 0;
    JPEGFactory jpeg;
    runCorruptCases(jpeg, {
        {"empty", "", "Cannot read jpeg file", ""},
        {"inside header", jpg.substr(0, 40), "Cannot read jpeg file", ""},
        {"20000 squared", jpgHuge, "Invalid image size 20000 x 20000", ""},
        {"height 0", jpgZero, "Cannot read jpeg file", ""},
        {"inside pixels", jpg.substr(0, jpg.size() / 2), "", "[WARNING]  Premature end of JPEG file"},
        {"garbage", std::string(300, '\x42'), "Not a JPEG file", ""},
    }, "jpg");

    PngSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.rows.assign(48, std::string(64 * 3, '\x33'));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            spec.rows[size_t(y)][size_t(x)] = char((x * 7 + y * 13) & 0xFF);
    writePng(dir.file("p.png"), spec);
    const std::string png = readFile(dir.file("p.png"));
    std::string pngHuge = png;
    // IHDR width and height (bytes 16 to 23), CRC left stale.
    for (int i = 16; i < 24; ++i)
        pngHuge[size_t(i)] = i % 4 == 0 ? '\0' : '\xFF';
    // An ancillary chunk after the header whose length claims about 2 GB.
    std::string pngHugeChunk = png.substr(0, 33) + bytes({0x7F, 0, 0, 0}) + "tEXtkey";
    pngHugeChunk += png.substr(33);
    PNGFactory pngFactory;
    runCorruptCases(pngFactory, {
        {"2 GB text chunk", pngHugeChunk, "tEXt: insufficient memory to read chunk", ""},
        {"empty", "", "Cannot read png file", ""},
        {"inside header", png.substr(0, 20), "Cannot read png file", ""},
        {"bad crc on size", pngHuge, "Cannot read png file", ""},
        {"inside pixels", png.substr(0, png.size() / 2), "", "[ERROR]    Error reading png file"},
        {"garbage", std::string(300, '\x42'), "Cannot read png file", ""},
    }, "png");

    std::string tdata(64 * 48 * 3, '\x21');
    writeTiff(dir.file("t.tif"), 64, 48, 3, 8, 0, tdata);
    const std::string tif = readFile(dir.file("t.tif"));
    TiffFactory tiffFactory;
    runCorruptCases(tiffFactory, {
        {"empty", "", "Cannot open tiff file", ""},
        {"inside header", tif.substr(0, 6), "Cannot open tiff file", ""},
        {"garbage", std::string(300, '\x42'), "Cannot open tiff file", ""},
    }, "tif");
    const std::string good = tiffBytes(10, 10, 100, std::string(100, '\x40'));
    TempDir d2;
    Made m = make(tiffFactory, d2.write("g.tif", good));
    ASSERT_TRUE(m.reader) << m.log;
    EXPECT_EQ(readWhole(*m.reader).px[0].r, 0x40 / 255.0f);
    runCorruptCases(tiffFactory, {
        {"65535 squared in 100 bytes", tiffBytes(65535, 65535, 100, std::string(100, 'x')),
         "Invalid image size 65535 x 65535", ""},
        {"width 0", tiffBytes(0, 10, 100, std::string(100, 'x')), "Cannot open tiff file", ""},
        {"pixels cut", tiffBytes(1000, 1000, 1000000, std::string(100, 'x')), "", "Reading TIFF-file"},
        {"strip past the end", good.substr(0, good.size() - 50), "", "Reading TIFF-file"},
        {"65535 bits per sample", tiffBytes(60000, 4, 100, std::string(100, 'x'), 65535), "",
         "has unsupported bits per sample 65535"},
    }, "tif");
}
