#include "imageio/ldrwriter.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "testlayers.h"
#include "testsupport.h"

using namespace zr;

namespace {

std::string run(const std::string& cmd) {
    std::string text;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[1024];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

void gradient(zrtest::VecLayer<Color>& layer) {
    const uint32_t w = layer.width, h = layer.height;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            layer.at(x, y) = Color(x / float(w), y / float(h), 0.37f, 0.5f + 0.001f * x);
}

const ColorCorrectionSettings NONE{0, 1.0f};

} // namespace

TEST(TgaWriterTest, HeaderAndPixelBytes) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("c", 2, 1);
    layer.at(0, 0) = Color(1.0f, 0.5f, 0.0f, 1.0f);
    layer.at(1, 0) = Color(std::nanf(""), 2.0f, -1.0f, 0.999f / 255);
    struct Case { bool alpha; size_t size; uint8_t depth, descriptor; };
    for (const Case& c : {Case{false, 24, 24, 0}, Case{true, 26, 32, 8}}) {
        const std::string path = dir.file("a.tga");
        ASSERT_TRUE(writeTGA(path, layer, c.alpha, NONE, false));
        const std::string bytes = zrtest::readFile(path);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes.substr(0, 16), std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\1\0", 16));
        EXPECT_EQ(uint8_t(bytes[16]), c.depth);
        EXPECT_EQ(uint8_t(bytes[17]), c.descriptor);
        const size_t n = c.alpha ? 4 : 3;
        // B, G, R (, A); NaN becomes 0 and values clamp.
        EXPECT_EQ(uint8_t(bytes[18]), 0);
        EXPECT_EQ(uint8_t(bytes[19]), 127);
        EXPECT_EQ(uint8_t(bytes[20]), 255);
        EXPECT_EQ(uint8_t(bytes[18 + n]), 0);
        EXPECT_EQ(uint8_t(bytes[19 + n]), 255);
        EXPECT_EQ(uint8_t(bytes[20 + n]), 0);
        if (c.alpha) {
            EXPECT_EQ(uint8_t(bytes[21]), 255);
            EXPECT_EQ(uint8_t(bytes[25]), 0);
        }
    }
}

TEST(TgaWriterTest, RowsBottomFirstAndSrgbWhiteIs254) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("c", 1, 25); // bands of 16 and 9 rows
    for (int y = 0; y < 25; ++y)
        layer.at(0, y) = Color(y / 255.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_TRUE(writeTGA(dir.file("s.tga"), layer, false, {2, 1.0f}, false));
    const std::string bytes = zrtest::readFile(dir.file("s.tga"));
    ASSERT_EQ(bytes.size(), 18u + 25 * 3);
    EXPECT_EQ(uint8_t(bytes[18]), 254); // blue of white through sRGB
    EXPECT_EQ(uint8_t(bytes[18 + 3]), 254);
    ASSERT_TRUE(writeTGA(dir.file("n.tga"), layer, false, NONE, false));
    const std::string plain = zrtest::readFile(dir.file("n.tga"));
    for (int y = 0; y < 25; ++y)
        EXPECT_EQ(uint8_t(plain[18 + 3 * y + 2]), uint8_t(float(y) / 255.0f * 255.0f)) << y;
    zrtest::VecLayer<Color> empty("e", 3, 0);
    ASSERT_TRUE(writeTGA(dir.file("e.tga"), empty, true, NONE, true));
    EXPECT_EQ(zrtest::readFile(dir.file("e.tga")).size(), 18u);
}

TEST(LdrWriterTest, DitherIsRepeatableAndRoundsByFraction) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("g", 37, 23);
    gradient(layer);
    for (const char* ext : {"tga", "jpg"}) {
        const std::string a = dir.file(std::string("a.") + ext), b = dir.file(std::string("b.") + ext);
        auto write = [&](const std::string& p) {
            return ext[0] == 't' ? writeTGA(p, layer, true, NONE, true)
                                 : writeJPEG(p, layer, false, NONE, true);
        };
        ASSERT_TRUE(write(a));
        ASSERT_TRUE(write(b));
        EXPECT_EQ(zrtest::readFile(a), zrtest::readFile(b)) << ext;
    }
    // A value just below 1/255 becomes 0 without dither and mostly 0 or 1 with.
    zrtest::VecLayer<Color> dark("d", 64, 1);
    dark.pixels.assign(64, Color(0.9f / 255, 0.9f / 255, 0.9f / 255, 1));
    ASSERT_TRUE(writeTGA(dir.file("d0.tga"), dark, false, NONE, false));
    ASSERT_TRUE(writeTGA(dir.file("d1.tga"), dark, false, NONE, true));
    const std::string d0 = zrtest::readFile(dir.file("d0.tga")), d1 = zrtest::readFile(dir.file("d1.tga"));
    int ones = 0;
    for (size_t i = 18; i < d0.size(); ++i) {
        EXPECT_EQ(d0[i], 0);
        ones += d1[i] == 1;
    }
    EXPECT_GT(ones, 64 * 3 / 2); // about 90 percent
}

TEST(LdrWriterTest, FailuresAreReported) {
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("g", 20, 20);
    gradient(layer);
    const std::string missing = dir.file("nodir/x");
    struct Case { bool jpeg; std::string path; std::string log; };
    const Case cases[] = {
        {false, missing, "[ERROR]    Could not open output file: " + missing + "\n[ERROR]    Could not write "
                             + missing + ": No such file or directory\n"},
        {true, missing, "[ERROR]    JPEGWriter: Could not open output file: " + missing
                            + "\n[ERROR]    Could not write " + missing + ": No such file or directory\n"},
        {false, "/dev/full", "[ERROR]    "},
        {true, "/dev/full", "[ERROR]    "},
    };
    for (const Case& c : cases) {
        zrtest::StdoutCapture out;
        EXPECT_FALSE(c.jpeg ? writeJPEG(c.path, layer, false, NONE, false)
                            : writeTGA(c.path, layer, false, NONE, false)) << c.path;
        EXPECT_EQ(out.text().substr(0, c.log.size()), c.log);
    }
    // Too wide for the header's 16-bit fields: refused before any file exists.
    zrtest::VecLayer<Color> wide("w", 65536, 1);
    zrtest::StdoutCapture out;
    EXPECT_FALSE(writeTGA(dir.file("w.tga"), wide, false, NONE, false));
    EXPECT_NE(out.text().find(dir.file("w.tga")), std::string::npos);
    EXPECT_TRUE(zrtest::readFile(dir.file("w.tga")).empty());
}

TEST(LdrWriterTest, FilesOpenInImageMagick) {
    if (std::system("identify -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick identify not installed";
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> layer("g", 37, 23);
    gradient(layer);
    ASSERT_TRUE(writeTGA(dir.file("a.tga"), layer, true, NONE, true));
    ASSERT_TRUE(writeTGA(dir.file("b.tga"), layer, false, {1, 2.2f}, false));
    ASSERT_TRUE(writeJPEG(dir.file("c.jpg"), layer, false, {2, 1.0f}, true));
    for (const char* name : {"a.tga", "b.tga", "c.jpg"}) {
        const std::string text = run("identify -format '%w %h' " + dir.file(name) + " 2>&1");
        EXPECT_EQ(text, "37 23") << name;
    }
}
