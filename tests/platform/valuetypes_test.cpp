/*
 * Checks the small value types and the arithmetic on them: colour constants, memory layouts, half
 * rounding, vector normalisation, reciprocal square roots, 4x4 matrix inversion and lower-casing.
 * Results are compared with literals worked out beforehand, exactly or within a tolerance where
 * rounding may differ; the inverse of a general matrix is instead multiplied back with a local
 * product. One test changes the floating-point control register of its thread and must restore it
 * for the tests after it.
 */
#include "platform/color.h"
#include "platform/half.h"
#include "platform/mtx4.h"
#include "platform/stringutil.h"
#include "platform/vec.h"
#include "platform/vecops.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using zr::Color;
using Mtx = zr::Mtx4<float>;
using V3 = zr::Vec3<float>;

// Used during this file's static initialisation: the constants must already
// hold their values.
const Color earlyWhite = Color::WHITE;

TEST(ColorTest, ConstantsHoldTheirComponents)
{
    const struct {
        Color constant;
        Color expected;
    } cases[] = {
        {Color::MAGENTA, {1, 0, 1, 1}}, {Color::PURPLE, {0.5f, 0, 0.5f, 1}},
        {Color::MAROON, {0.5f, 0, 0, 1}}, {Color::BLUE, {0, 0, 1, 0}},
        {Color::GREEN, {0, 1, 0, 0}},   {Color::RED, {1, 0, 0, 0}},
        {Color::WHITE, {1, 1, 1, 1}},   {Color::BLACK, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.constant, c.expected);
    }
    // BLUE carries alpha 0, as RED, GREEN and BLACK do, while WHITE and the mixed colours carry 1;
    // the opaque blue is therefore a different value.
    EXPECT_NE(Color::BLUE, Color(0, 0, 1, 1));
    EXPECT_EQ(earlyWhite, Color(1, 1, 1, 1));
    static_assert(Color::WHITE.a == 1.0f, "constant-initialised");
}

TEST(ColorTest, LayoutsArePackedComponents)
{
    static_assert(sizeof(Color) == 16, "four floats");
    static_assert(sizeof(zr::_RGB<float>) == 12, "three floats");
    static_assert(sizeof(zr::ColorT<uint8_t, 3>) == 3, "packed bytes");
    static_assert(sizeof(zr::ColorT<half, 4>) == 8, "four halves");
    static_assert(sizeof(zr::Vec2<int>) == 8 && sizeof(V3) == 12, "vectors");
    static_assert(sizeof(Mtx) == 64, "sixteen floats");
    zr::ColorT<uint16_t, 2> pixel{{7, 9}};
    EXPECT_EQ(pixel[0], 7);
    EXPECT_EQ(pixel[1], 9);
}

TEST(HalfTest, IsOpenExrHalfRoundingToNearestEven)
{
    EXPECT_EQ(sizeof(half), 2u);
    EXPECT_EQ(half(1.0f).bits(), 0x3c00);
    // 1 + 2^-11 lies halfway between 1 and the next half: ties go to even.
    EXPECT_EQ(half(1.0f + std::ldexp(1.0f, -11)).bits(), 0x3c00);
    // 1 + 3 * 2^-11 lies halfway between 0x3c01 and 0x3c02. The even one wins, so this tie goes up
    // where the one above went down.
    EXPECT_EQ(half(1.0f + 3 * std::ldexp(1.0f, -11)).bits(), 0x3c02);
    EXPECT_FLOAT_EQ(static_cast<float>(half(0.5f)), 0.5f);
}

TEST(VecTest, NormalizeScalesToUnitLength)
{
    V3 v(3, 0, 4);
    zr::normalize(v);
    EXPECT_EQ(v, V3(0.6f, 0.0f, 0.8f));

    // A zero vector has no direction; it must come back as it was, not as the NaN of a division by
    // zero.
    V3 zero(0, 0, 0);
    EXPECT_EQ(zero.normalize(), V3(0, 0, 0));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    V3 withNan(nan, 1, 1);
    withNan.normalize();
    // The squared length is NaN here. That y is still 1 shows that no scaling took place, since a
    // NaN factor would have spread to it.
    EXPECT_TRUE(std::isnan(withNan.x));
    EXPECT_EQ(withNan.y, 1.0f);
}

TEST(VecTest, ReciprocalSqrtIsAccurateAndExact)
{
    for (float s : {1e-30f, 0.25f, 1.0f, 2.0f, 3.0f, 10.0f, 12345.678f, 1e30f}) {
        const double expected = 1.0 / std::sqrt(static_cast<double>(s));
        // The bound grows with the expected value, so that the result for 1e-30, about 1e15, and
        // the one for 1e30, about 1e-15, are held to the same relative precision.
        EXPECT_NEAR(zr::reciprocalSqrt(s), expected, expected * 2e-7) << s;
    }
    EXPECT_EQ(zr::reciprocalSqrt(4.0f), 0.5f);
}

// A finite vector whose squared length overflows still has a direction.
TEST(VecTest, NormalizedTakesVectorsWhoseSquaredLengthOverflows)
{
    // In float, 1e30 squared is past the largest value of about 3.4e38, and so are the squares of
    // 3e20 and 4e20. The last row is an ordinary vector that needs no special path.
    const struct {
        zr::Vec3<float> in, out;
    } cases[] = {
        {{1e30f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, -3e38f, 0.0f}, {0.0f, -1.0f, 0.0f}},
        {{3e20f, 0.0f, 4e20f}, {0.6f, 0.0f, 0.8f}},
        {{3.0f, 0.0f, 4.0f}, {0.6f, 0.0f, 0.8f}},
    };
    for (const auto& c : cases) {
        const zr::Vec3<float> n = zr::vecops::normalized(c.in);
        EXPECT_NEAR(n.x, c.out.x, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(n.y, c.out.y, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(n.z, c.out.z, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
    const zr::Vec3<float> zero = zr::vecops::normalized(zr::Vec3<float>(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(zero, zr::Vec3<float>(0.0f, 0.0f, 0.0f));
}

// The program flushes subnormal results and inputs to zero: a vector whose
// squared length underflows still has a direction, one of subnormal
// components has none and stays as it is.
TEST(VecTest, NormalizedTakesVectorsWhoseSquaredLengthUnderflows)
{
    const unsigned int before = _mm_getcsr();
    // Bit 15 flushes subnormal results to zero and bit 6 treats subnormal inputs as zero. Or-ing
    // them in keeps the rounding mode and exception masks.
    _mm_setcsr(before | 0x8040);
    // 1e-20 squares to 1e-40 and 1e-19 to 1e-38, both under the smallest normal float of about
    // 1.18e-38, so a plain sum of squares would be flushed to 0.
    const struct {
        zr::Vec3<float> in, out;
    } cases[] = {
        {{1e-20f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, -3e-20f, 4e-20f}, {0.0f, -0.6f, 0.8f}},
        {{1e-30f, 1e-30f, 0.0f}, {0.70710678f, 0.70710678f, 0.0f}},
        {{1e-19f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{1e-40f, 0.0f, 0.0f}, {1e-40f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        const zr::Vec3<float> n = zr::vecops::normalized(c.in);
        EXPECT_NEAR(n.x, c.out.x, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(n.y, c.out.y, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(n.z, c.out.z, 1e-6f) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
    // The register keeps its value after the test ends, so without this later tests on the thread
    // would run with flushing on.
    _mm_setcsr(before);
}

TEST(VecTest, EqualTriplesComparesAllThree)
{
    const int32_t a[3] = {1, 2, 3};
    const int32_t b[3] = {1, 2, 3};
    const int32_t c[3] = {1, 2, 4};
    const int32_t d[3] = {3, 2, 1};
    EXPECT_TRUE(zr::equalTriples(a, b));
    EXPECT_FALSE(zr::equalTriples(a, c));
    EXPECT_FALSE(zr::equalTriples(a, d));
}

// The last diagonal element stays 1, so the determinant is s cubed.
Mtx scaling(float s)
{
    Mtx m = Mtx::identity();
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

// Product of two column-major matrices.
Mtx multiply(const Mtx& a, const Mtx& b)
{
    Mtx p;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a(r, k) * b(k, c);
            }
            p(r, c) = sum;
        }
    }
    return p;
}

TEST(Mtx4Test, InvertsIdentityTranslationAndSmallScale)
{
    Mtx m = Mtx::identity();
    EXPECT_TRUE(m.invert());
    EXPECT_EQ(m, Mtx::identity());

    Mtx t = Mtx::identity();
    // In column-major order elements 12 to 14 are the translation in the fourth column; the
    // inverse only negates them.
    t.m[12] = 1;
    t.m[13] = 2;
    t.m[14] = 3;
    EXPECT_TRUE(t.invert());
    Mtx expected = Mtx::identity();
    expected.m[12] = -1;
    expected.m[13] = -2;
    expected.m[14] = -3;
    EXPECT_EQ(t, expected);

    Mtx s = scaling(0.01f); // determinant 1e-6
    EXPECT_TRUE(s.invert());
    EXPECT_NEAR(s.m[0], 100.0f, 1e-3f);
    EXPECT_NEAR(s.m[5], 100.0f, 1e-3f);
    EXPECT_NEAR(s.m[10], 100.0f, 1e-3f);
    EXPECT_EQ(s.m[15], 1.0f);
}

TEST(Mtx4Test, InverseOfGeneralMatrixGivesIdentityProduct)
{
    const Mtx a{{2, 0.5f, -1, 0, 1, 3, 0.25f, 0, -0.5f, 1, 4, 0, 5, -6, 7, 1}};
    Mtx inv = a;
    ASSERT_TRUE(inv.invert());
    const Mtx p = multiply(a, inv);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(p.m[i], Mtx::identity().m[i], 1e-5f) << i;
    }
}

TEST(Mtx4Test, SingularMatricesStayUnchanged)
{
    // Stored by columns, so row 1 is made of the elements 1, 5, 9 and 13, all zero, and the
    // determinant is 0.
    Mtx zeroRow{{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 1}};
    Mtx tiny = Mtx::identity();
    tiny.m[0] = 1e-8f; // determinant 1e-8
    // The cube root makes the determinant about 9e-8, which is refused, while the 1e-6 of the test
    // above is inverted.
    Mtx nearLimit = scaling(std::cbrt(9e-8f));
    for (Mtx m : {zeroRow, tiny, nearLimit}) {
        const Mtx before = m;
        EXPECT_FALSE(m.invert());
        // Comparing bytes also catches a zero whose sign changed, which == on floats would let
        // pass.
        EXPECT_EQ(std::memcmp(&m, &before, sizeof(Mtx)), 0);
    }
}

TEST(StringUtilTest, ToLowerCaseCopiesLowered)
{
    // The byte 0xC4 is outside ASCII and must pass through unchanged, like the digit and the
    // punctuation. The escape ends at '-', which is not a hexadecimal digit.
    const std::string text = "Scene.XML \xC4-9_Z";
    EXPECT_EQ(zr::toLowerCase(text), "scene.xml \xC4-9_z");
    EXPECT_EQ(text, "Scene.XML \xC4-9_Z");
    EXPECT_EQ(zr::toLowerCase(""), "");
}

} // namespace
