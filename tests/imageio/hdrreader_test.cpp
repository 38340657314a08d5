/*
 * Exercises the Radiance HDR reader on small files assembled in memory and written to a temporary
 * folder. Header text, resolution line and pixel bytes are joined into one string and opened
 * through the factory, so a case can break one part and keep the rest valid. Opening and decoding
 * are separate steps: a bad header leaves no reader, while bad pixel data shows up in the log once
 * the pixels are read.
 */
#include "imageio/hdrreader.h"

#include <gtest/gtest.h>

#include "readertestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

std::string hdr(const std::string& resolution, const std::string& pixels,
                const std::string& header = "#?RADIANCE\nEXPOSURE=1.0\n") {
    // The extra newline produces the empty line that ends the header, so the header argument must
    // itself end in a newline.
    return header + "\n" + resolution + "\n" + pixels;
}

Made makeHdr(const std::string& file, TempDir& dir) {
    HDRFactory factory;
    return make(factory, dir.write("a.hdr", file));
}

// A new-encoding scanline of len pixels, every component a run of one value.
std::string newScanline(int len, uint8_t r, uint8_t g, uint8_t b, uint8_t e) {
    std::string s = bytes({2, 2, len >> 8, len & 0xFF});
    for (uint8_t v : {r, g, b, e}) {
        // A count byte above 128 means a run of count - 128, which caps a run at 127. A length of
        // 300 therefore becomes runs of 127, 127 and 46 for each component.
        for (int left = len; left > 0; left -= 127) {
            const int n = std::min(left, 127);
            s += char(128 + n);
            s += char(v);
        }
    }
    return s;
}

} // namespace

TEST(HdrReaderTest, SizeOrientationAndConversion) {
    TempDir dir;
    // Four bytes per pixel, stored flat because a width of 3 is too short for the new encoding.
    // Exponent 129 scales by 2^(129 - 136) = 1/128 after 0.5 is added to the mantissa, so red 128
    // becomes 128.5 / 128. The second pixel has nonzero mantissas to show that E = 0 alone makes
    // it black.
    std::string pixels = bytes({128, 64, 32, 129, 1, 2, 3, 0, 0, 0, 0, 0});
    pixels += std::string(12, '\0');
    Made m = makeHdr(hdr("-Y 2 +X 3", pixels, "#?RADIANCE\n"), dir);
    ASSERT_TRUE(m.reader) << m.log;
    EXPECT_EQ(m.reader->getWidth(), 3);
    EXPECT_EQ(m.reader->getHeight(), 2);
    EXPECT_TRUE(m.reader->isHDR());
    EXPECT_EQ(m.info.bitsPerChannel, 16u);
    Pixels p = readWhole(*m.reader);
    const float r = 128.5f / 128, g = 64.5f / 128, b = 32.5f / 128;
    EXPECT_EQ(p.at(0, 1), Color(r, g, b, luminance(r, g, b))); // first pixel: top row
    EXPECT_EQ(p.at(1, 1), Color(0, 0, 0, 0));                  // E = 0

    // X before Y: scanlines run along Y.
    Made t = makeHdr(hdr("+X 3 -Y 2", std::string(24, '\x01')), dir);
    // Only the dimensions are checked here; the pixel bytes are not decoded. The scanline length,
    // 2, becomes the width.
    ASSERT_TRUE(t.reader);
    EXPECT_EQ(t.reader->getWidth(), 2);
    EXPECT_EQ(t.reader->getHeight(), 3);
}

TEST(HdrReaderTest, ScanlineEncodings) {
    struct Case {
        const char* name;
        int width;
        std::string pixels;
        std::vector<int> red; // red byte of each pixel of the top row, -1: E = 0
        const char* log;
    };
    // A count of up to 128 announces that many literal bytes: 8, then the reds 1 to 8. Green and
    // blue are runs of 8 zeros (136 = 128 + 8), and the exponent is a run of 130.
    std::string literal = bytes({2, 2, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    literal += bytes({136, 0, 136, 0, 136, 130});
    // In the old encoding a pixel 1, 1, 1, n repeats the previous pixel n times, and directly
    // following markers shift their count by 8 more bits each. Two markers with n = 1 thus ask for
    // 1 + 256 pixels, cut at the width of 5. A marker with no pixel before it is an error.
    const Case cases[] = {
        {"new encoding", 8, newScanline(8, 5, 6, 7, 130), {5, 5, 5, 5, 5, 5, 5, 5}, ""},
        {"new literal", 8, literal, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {"new length mismatch", 9, newScanline(8, 5, 6, 7, 130), {}, "Unable to read HDRImage"},
        {"short line is old", 7, bytes({2, 2, 0, 130, 9, 9, 9, 130, 9, 9, 9, 130, 9, 9, 9, 130, 9, 9, 9, 130,
                                         9, 9, 9, 130, 9, 9, 9, 130}), {2, 9, 9, 9, 9, 9, 9}, ""},
        {"old repeat", 4, bytes({10, 20, 30, 130, 1, 1, 1, 3}), {10, 10, 10, 10}, ""},
        {"old repeat 1 + 256 cut", 5, bytes({10, 20, 30, 130, 1, 1, 1, 1, 1, 1, 1, 1}), {10, 10, 10, 10, 10}, ""},
        {"repeat first", 4, bytes({1, 1, 1, 3}), {}, "Unable to read HDRImage"},
        {"huge repeat shift", 4, bytes({10, 20, 30, 130, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
         {10, 10, 10, 10}, ""},
        {"old cut short", 4, bytes({10, 20, 30, 130, 5}), {}, "Unable to read HDRImage"},
        {"run past the end", 8, bytes({2, 2, 0, 8, 137, 1}), {}, "Unable to read HDRImage"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Made m = makeHdr(hdr("-Y 1 +X " + std::to_string(c.width), c.pixels), dir);
        ASSERT_TRUE(m.reader) << c.name;
        Pixels p = readWhole(*m.reader);
        EXPECT_NE(p.log.find(c.log), std::string::npos) << c.name << ": " << p.log;
        if (c.red.empty())
            continue;
        ASSERT_EQ(p.px.size(), c.red.size()) << c.name;
        // Dividing by the first pixel cancels the shared exponent, leaving the mantissas: the last
        // literal pixel must give 8.5 / 1.5.
        for (size_t i = 0; i < c.red.size(); ++i)
            EXPECT_NEAR(p.px[i].r / p.px[0].r, (c.red[i] + 0.5f) / (c.red[0] + 0.5f), 1e-6f) << c.name << i;
    }
}

TEST(HdrReaderTest, RectangleIsPackedDensely) {
    TempDir dir;
    std::string pixels;
    // Distinct values expose a misplaced pixel; the largest, 113, still fits a byte.
    for (int i = 0; i < 12; ++i)
        pixels += bytes({10 * i + 1, 10 * i + 2, 10 * i + 3, 128});
    Made m = makeHdr(hdr("-Y 4 +X 3", pixels), dir);
    ASSERT_TRUE(m.reader) << m.log;
    expectRectangleRead(*m.reader, Vec2<int>(1, 2), Vec2<int>(2, 3));
    expectRectangleRead(*m.reader, Vec2<int>(0, 1), Vec2<int>(1, 1));
    expectOutsideRectangleRefused(*m.reader);
}

TEST(HdrReaderTest, CorruptHeaders) {
    HDRFactory factory;
    {
        zrtest::StdoutCapture out;
        ImageInfo info;
        EXPECT_EQ(factory.createReader("", "", "", "", "", info), nullptr);
        EXPECT_EQ(out.text(), "[ERROR]    No HDRI file name given\n");
    }
    const std::string good = hdr("-Y 2 +X 3", std::string(24, '\x01'));
    // 511 characters plus the newline make a header line of exactly 512 bytes.
    std::string longLine = "#?RADIANCE\n" + std::string(511, 'c') + "\n\n-Y 1 +X 1\n" + std::string(4, '\x01');
    runCorruptCases(factory, {
        {"empty", "", "Unable to load HDRImage", ""},
        {"inside header", good.substr(0, 8), "Unable to load HDRImage", ""},
        {"xyze", hdr("-Y 2 +X 3", "", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n"), "Unable to load HDRImage", ""},
        {"zero height", hdr("-Y 0 +X 5", ""), "Unable to load HDRImage", ""},
        {"no Y", hdr("+X 5", ""), "Unable to load HDRImage", ""},
        {"negative", hdr("-Y -4 +X 5", ""), "Unable to load HDRImage", ""},
        {"65535 squared", hdr("-Y 65535 +X 65535", std::string(80, 'x')), "Unable to load HDRImage", ""},
        {"inside pixels", good.substr(0, good.size() - 5), "", "Unable to read HDRImage"},
        {"line of 512", longLine, "", ""},
    }, "hdr");
}
