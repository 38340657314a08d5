/*
 * Checks the output colour corrections: the curves, the operations on whole vectors, the fallback
 * for bad settings and the path from a settings record to a written file. Corrections are created
 * from a kind and a gamma, or from the record, and then applied to known colours. Bad settings are
 * logged at creation, so the log capture has to start before the object is made.
 */
#include "imageio/colorcorrectioninterface.h"
#include "config/instantiator.h"
#include "imageio/outputcorrection.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "testlayers.h"
#include "testsupport.h"

using namespace zr;

namespace {
// Kind 0 corrects nothing, 1 applies gamma and 2 the sRGB curve. The factory returns a raw
// pointer, which the unique_ptr takes over.
std::unique_ptr<ColorCorrectionInterface> make(int kind, float gamma = 1.0f) {
    return std::unique_ptr<ColorCorrectionInterface>(makeColorCorrection({kind, gamma}));
}
} // namespace

TEST(ColorCorrectionTest, Curves) {
    struct Case { int kind; float gamma; float in; float out; };
    // Gamma raises a value to 1 / gamma: 0.5^(1 / 2.2) = 0.72974. sRGB multiplies low and negative
    // values by 12.92 and maps the others to 1.055 * x^(1 / 2.4) - 0.055, so 0.5 gives 0.735357.
    const Case cases[] = {
        {0, 1.0f, 0.5f, 0.5f},
        {1, 1.0f, 0.37f, 0.37f},
        {1, 2.2f, 0.5f, 0.7297400f},
        {1, 2.2f, 0.0f, 0.0f},
        {1, 2.2f, 1.0f, 1.0f},
        {2, 1.0f, 0.0031308f, 0.0031308f * 12.92f},
        {2, 1.0f, 0.5f, 0.7353570f},
        {2, 1.0f, -0.25f, -0.25f * 12.92f},
    };
    for (const Case& c : cases) {
        const Color out = make(c.kind, c.gamma)->correctColor(Color(c.in, c.in, c.in, 0.125f));
        EXPECT_NEAR(out.r, c.out, 1e-6f) << c.kind << " " << c.in;
        EXPECT_EQ(out.r, out.b);
        EXPECT_EQ(out.a, 0.125f); // alpha never changes
    }
    // sRGB white falls just short of 1 in single precision.
    EXPECT_EQ(make(2)->correctColor(Color::WHITE).r, 1.055f * 1.0f - 0.055f);
    EXPECT_LT(make(2)->correctColor(Color::WHITE).r, 1.0f);
    // A negative number has no real power with a fractional exponent, so the result is NaN:
    // negative input is not clamped first.
    EXPECT_TRUE(std::isnan(make(1, 2.2f)->correctColor(Color(-0.5f, 0, 0, 0)).r));
}

TEST(ColorCorrectionTest, VectorOperations) {
    auto cc = make(1, 2.0f);
    std::vector<Color> colors = {Color(0.25f, 0.25f, 0.25f, 0.3f), Color(1, 0, 0.0625f, 1)};
    // Longer than the input, so correctInto() has to shrink it to 2 elements; an empty input below
    // must leave it empty.
    std::vector<Color> target(7);
    cc->correctInto(colors, target);
    ASSERT_EQ(target.size(), 2u);
    // Gamma 2 is a square root, 0.25 to 0.5, which is exact here and allows comparing with ==.
    EXPECT_EQ(target[0], Color(0.5f, 0.5f, 0.5f, 0.3f));
    cc->correctInPlace(colors);
    EXPECT_EQ(colors, target);
    cc->correctInto({}, target);
    EXPECT_TRUE(target.empty());
    std::vector<Color> untouched = {Color(2, 3, 4, 5)};
    make(0)->correctInPlace(untouched);
    EXPECT_EQ(untouched[0], Color(2, 3, 4, 5));
}

TEST(ColorCorrectionTest, BadSettingsGiveNoCorrection) {
    struct Case { int kind; float gamma; const char* log; };
    // NaN needs its own case because it fails every comparison, so a test for gamma <= 0 alone
    // would let it pass. The result is a working object that returns colours unchanged, not a null
    // pointer.
    const Case cases[] = {
        {7, 1.0f, "[ERROR]    Invalid enum when creating color correction, defaulting to nil\n"},
        {-1, 1.0f, "[ERROR]    Invalid enum when creating color correction, defaulting to nil\n"},
        {1, 0.0f, "[ERROR]    Invalid output gamma 0.000000, no gamma correction applied\n"},
        {1, -2.0f, "[ERROR]    Invalid output gamma -2.000000, no gamma correction applied\n"},
        {1, std::nanf(""), "[ERROR]    Invalid output gamma nan, no gamma correction applied\n"},
    };
    for (const Case& c : cases) {
        zrtest::StdoutCapture out;
        auto cc = make(c.kind, c.gamma);
        EXPECT_EQ(out.text(), c.log);
        EXPECT_EQ(cc->correctColor(Color(0.5f, 0.25f, 0, 1)), Color(0.5f, 0.25f, 0, 1));
    }
}

TEST(ColorCorrectionTest, TakenFromTheOutputCorrectionRecord) {
    ZRCComplexTypeInstantiator<ColorCorrectionSettingsBase> record;
    {
        std::unique_ptr<ColorCorrectionInterface> cc(makeColorCorrection(record));
        EXPECT_EQ(cc->correctColor(Color(0.5f, 0.5f, 0.5f, 1)).r, 0.5f); // defaults: none
    }
    record.colorCorrection.setValue(ColorCorrection::Gamma);
    record.gamma.value = 2.2f;
    const ColorCorrectionSettings s = toColorCorrectionSettings(record);
    EXPECT_EQ(s.colorCorrection, 1);
    EXPECT_EQ(s.gamma, 2.2f);
    std::unique_ptr<ColorCorrectionInterface> cc(makeColorCorrection(record));
    EXPECT_NEAR(cc->correctColor(Color(0.5f, 0.5f, 0.5f, 1)).r, 0.7297400f, 1e-6f);

    // The writers take the record too: sRGB white is the byte 254.
    record.colorCorrection.setValue(ColorCorrection::SRGB);
    zrtest::TempDir dir;
    zrtest::VecLayer<Color> white("w", 1, 1);
    white.at(0, 0) = Color::WHITE;
    ASSERT_TRUE(writeTGA(dir.file("w.tga"), white, false, record, false));
    // A TGA header takes 18 bytes, so byte 18 is the first of the pixel. Corrected white is just
    // under 1 and, scaled by 255, drops to 254.
    EXPECT_EQ(uint8_t(zrtest::readFile(dir.file("w.tga"))[18]), 254);
}
