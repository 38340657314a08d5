/*
 * Tests the pixel conversions between stored texels and Color, the default way of reading an image
 * into a frame, and the image size limit. Importers turn texels of a given type and channel count
 * into a Color, and serializers do the reverse; both are checked with values at the edges of their
 * ranges. A two-pixel reader defined here stands for a format that implements just the basic
 * reading calls, so that the inherited frame reading runs on known data.
 */
#include "imageio/imagereader.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "imageio/colorserializer.h"
#include "testsupport.h"

using namespace zr;

namespace {

// Fills one texel of N components and converts it through the importer. The list must not hold
// more than N values, since the index into the pixel is not checked.
template <typename T, int N>
Color import(std::initializer_list<T> values) {
    ColorT<T, N> pixel;
    int i = 0;
    for (T v : values)
        pixel[i++] = v;
    Color out;
    ColorImporterT<T, N>().toColor(&pixel, out);
    return out;
}

void expectColor(const Color& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

// A 1 x 2 picture: bottom pixel red, top pixel blue.
class TwoPixelReader : public ImageReader {
public:
    bool isHDR() const override { return false; }
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override {
        char* out = static_cast<char*>(destination);
        // Rows go out from min.y upwards with both corners included, and the pointer advances by
        // the serializer's texel size, so the output has no gaps between pixels or rows.
        for (int y = min.y; y <= max.y; ++y)
            for (int x = min.x; x <= max.x; ++x, out += serializer.getPixelSize())
                serializer.fromColor(y == 0 ? Color(1, 0, 0, 1) : Color(0, 0, 1, 0.5f), out);
    }
    int32_t getWidth() const override { return 1; }
    int32_t getHeight() const override { return 2; }
    std::string getFileName() const override { return "two"; }
};

} // namespace

TEST(ColorImporterTest, ScalesAndSpreadsChannels) {
    // With three channels alpha is derived as luminance, so pure red gets the red weight 0.299.
    // One channel is copied to red, green and blue, two are grey and alpha, and four pass through
    // unchanged, even above 1 or below 0.
    expectColor(import<uint8_t, 3>({255, 0, 0}), 1, 0, 0, 0.299f);
    expectColor(import<uint8_t, 3>({0, 0, 0}), 0, 0, 0, 0);
    expectColor(import<uint8_t, 1>({128}), 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f);
    expectColor(import<uint16_t, 1>({65535}), 1, 1, 1, 1);
    expectColor(import<uint32_t, 1>({4294967295u}), 1, 1, 1, 1);
    expectColor(import<float, 2>({0.25f, 0.75f}), 0.25f, 0.25f, 0.25f, 0.75f);
    expectColor(import<half, 4>({half(0.5f), half(2.0f), half(-1.0f), half(0.25f)}), 0.5f, 2.0f, -1.0f, 0.25f);
    // Grey alpha is the sum of the weights, exactly 1 times the value.
    const float grey = import<float, 1>({0.3f}).a;
    // Compared exactly, so the weights have to be added in this order: float addition can round
    // differently in another.
    EXPECT_EQ(grey, 0.3f * (0.587f + 0.114f + 0.299f));
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((ColorImporterT<uint16_t, 3>().getPixelSize()), 6u);
    EXPECT_EQ((ColorImporterT<float, 4>().getPixelSize()), 16u);
}

TEST(ColorImporterTest, FactoryRefusesUnknownLayouts) {
    struct Case { int channels, bytes; bool isFloat; const char* log; };
    const Case cases[] = {
        {3, 3, false, "[ERROR]    Invalid bytes per channel(3) when creating color importer)\n"},
        {1, 1, true, "[ERROR]    Invalid bytes per channel(1) when creating color importer)\n"},
        {5, 1, false, "[ERROR]    Invalid number of pixel channels(5) when creating color importer)\n"},
        {0, 4, true, "[ERROR]    Invalid number of pixel channels(0) when creating color importer)\n"},
    };
    for (const Case& c : cases) {
        zrtest::StdoutCapture out;
        EXPECT_EQ(createColorImporter(c.channels, c.bytes, c.isFloat), nullptr);
        EXPECT_EQ(out.text(), c.log);
    }
    // Two bytes per channel with the float flag selects half, so three channels take 6 bytes.
    std::unique_ptr<ColorImporter> ok(createColorImporter(3, 2, true));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->getPixelSize(), 6u);
}

TEST(HalfFromFloatClampedTest, ClampsBeyondTheLargestHalf) {
    struct Case { float in; uint16_t bits; bool warns; };
    const float inf = std::numeric_limits<float>::infinity();
    // The largest half is 65504 (0x7BFF). 65503 rounds up to it without a warning, since halves
    // are 32 apart there. 2049 lies midway between 2048 and 2050 and goes to the even one, 2048
    // (0x6800). Negative zero loses its sign.
    const Case cases[] = {
        {70000.0f, 0x7BFF, true}, {-1e9f, 0xFBFF, true}, {65503.0f, 0x7BFF, false},
        {-65503.0f, 0xFBFF, false}, {-0.0f, 0x0000, false}, {inf, 0x7BFF, true},
        {-inf, 0xFBFF, true}, {2049.0f, 0x6800, false}, {1.0f, 0x3C00, false},
    };
    for (const Case& c : cases) {
        zrtest::StdoutCapture out;
        EXPECT_EQ(halfFromFloatClamped(c.in).bits(), c.bits) << c.in;
        EXPECT_EQ(out.text().find("[WARNING]  Clamping value of") == 0, c.warns) << c.in;
    }
    zrtest::StdoutCapture out;
    halfFromFloatClamped(70000.0f);
    EXPECT_EQ(out.text(), "[WARNING]  Clamping value of 70000.000000 to 65503.000000 to avoid "
                          "-inf in half float framebuffer\n");
    // NaN must come through as NaN instead of being clamped to either limit.
    EXPECT_TRUE(halfFromFloatClamped(std::nanf("")).isNan());
}

TEST(ColorSerializerTest, StoresEachTexelType) {
    uint8_t b[4];
    // Integer texels are clamped, then truncated: 0.5 * 255 = 127.5 is stored as 127, and 2.0 as
    // 255.
    ColorSerializerT<uint8_t, 4>().fromColor(Color(0.5f, 1.0f, 0.0f, 2.0f), b);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 255);
    uint16_t s[1];
    ColorSerializerT<uint16_t, 1>().fromColor(Color(0.5f, 0.9f, 0.9f, 0.9f), s);
    EXPECT_EQ(s[0], 32767); // grey keeps red
    uint32_t u[2];
    // Two channels store red and alpha. A float cannot hold 4294967295 and rounds it to 2^32, half
    // of which is the 2147483648 expected below.
    ColorSerializerT<uint32_t, 2>().fromColor(Color(0.5f, 0, 0, 1.0f), u);
    EXPECT_EQ(u[0], 2147483648u);
    EXPECT_EQ(u[1], 4294967295u);
    half h[3];
    {
        zrtest::StdoutCapture out;
        ColorSerializerT<half, 3>().fromColor(Color(70000.0f, 65502.0f, -0.5f, 0), h);
        EXPECT_NE(out.text().find("Clamping value"), std::string::npos);
    }
    // 70000 is clamped to 65503, whose nearest half is 65504.
    EXPECT_EQ(float(h[0]), 65504.0f);
    EXPECT_EQ(float(h[1]), 65504.0f); // nearest half of 65502
    EXPECT_EQ(float(h[2]), -0.5f);
    EXPECT_TRUE((ColorSerializerT<half, 3>().isFloat()));
    EXPECT_FALSE((ColorSerializerT<uint32_t, 3>().isFloat()));
    EXPECT_EQ((ColorSerializerT<float, 3>().getPixelSize()), 12u);
    EXPECT_EQ((ColorSerializerT<uint8_t, 3>().getPixelSize()), 3u);
}

TEST(DefaultReadIntoFrameTest, ReadsWholeImageBottomRowFirst) {
    TwoPixelReader reader;
    {
        zrtest::StdoutCapture out;
        // Asking for a named layer is refused with null and an error, whereas the empty list
        // further down reads the whole image.
        EXPECT_EQ(reader.readIntoFrame({"x"}), nullptr);
        EXPECT_EQ(out.text(), "[ERROR]    This imagereader does not support reading specific layers\n");
    }
    std::unique_ptr<Frame> frame(reader.readIntoFrame({}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getResolution(), Resolution(1, 2));
    LayerT<Color>* layer = frame->getColorLayer("");
    ASSERT_NE(layer, nullptr);
    Color px[2];
    // The two rows land next to each other in the array, so px[1] is the top pixel.
    layer->readRegion(Region(1, 2), px, -1);
    EXPECT_EQ(px[0], Color(1, 0, 0, 1));
    EXPECT_EQ(px[1], Color(0, 0, 1, 0.5f));
}

TEST(ImageSizeLimitTest, SidesAndPixelCount) {
    EXPECT_TRUE(imageSizeAllowed(1, 1));
    // 65536 * 4096 = 2^28 pixels is still allowed; one more row is refused although both sides are
    // within their own limit. A side of 65537 fails even with a single row.
    EXPECT_TRUE(imageSizeAllowed(65536, 4096));
    EXPECT_FALSE(imageSizeAllowed(65536, 4097));
    EXPECT_FALSE(imageSizeAllowed(0, 5));
    EXPECT_FALSE(imageSizeAllowed(5, -1));
    EXPECT_FALSE(imageSizeAllowed(65537, 1));
}
