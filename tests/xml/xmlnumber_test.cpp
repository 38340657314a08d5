/*
 * Tables of texts and expected results pin down how numbers are read from and written to XML. One
 * family of readers takes the longest number at the start of a text and ignores what follows,
 * while the whole-text family refuses a text with anything but blanks around the number. Outside
 * the two bool tests, the output variable starts at a marker value, so a refused text must also
 * leave the caller's value untouched. The last two tests cover the opposite direction, float to
 * text, and feed the written text back through both float readers.
 */
#include "xml/xmlnumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using zr::FloatTextStyle;

// When ok is false, value is ignored and the marker in the loop is expected instead.
struct IntCase {
    const char* text;
    bool ok;
    int value;
};

TEST(XMLNumber, IntegerGrammar)
{
    // Reading skips leading whitespace, takes an optional sign directly followed by digits, and
    // stops at the first other character. So "3.7" gives 3 and "0x1F" gives 0, because the x ends
    // the number. Without a digit after the sign, or with a result outside the int range, the text
    // is refused rather than clamped: 2147483647 passes and 2147483648 fails.
    const IntCase cases[] = {
        {"42", true, 42},          {" 42 ", true, 42},        {"\n\t\v\f\r42", true, 42},
        {"42abc", true, 42},       {"3.7", true, 3},          {"0x1F", true, 0},
        {"007", true, 7},          {"+5", true, 5},           {"-2147483648", true, -2147483648},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483649", false, 0},
        {"3000000000", false, 0},  {"99999999999999999999999", false, 0},
        {"abc", false, 0},         {"", false, 0},            {"-", false, 0},
        {"+ 5", false, 0},         {"- 5", false, 0},         {".5", false, 0},
    };
    for (const IntCase& c : cases) {
        // 12345 appears in no row, so a reader that writes to its output before refusing is
        // caught.
        int value = 12345;
        EXPECT_EQ(zr::readIntText(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(XMLNumber, UnsignedGrammar)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned value;
    };
    // A minus sign is accepted and the result wraps modulo 2^32: "-1" becomes 4294967295 and
    // "-4294967295" becomes 1. The range check applies to the digits before negation, which is why
    // "-4294967296" is refused although it would wrap to 0.
    const Case cases[] = {
        {"3000000000", true, 3000000000u}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},          {"-1", true, 4294967295u},
        {"-4294967295", true, 1u},         {"-4294967296", false, 0},
        {" 7x", true, 7u},                 {"x7", false, 0},
    };
    for (const Case& c : cases) {
        unsigned value = 99;
        EXPECT_EQ(zr::readUIntText(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
    }
}

TEST(XMLNumber, BoolNumericForm)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // The text is judged by the integer it starts with, which must be 0 or 1. "1abc" therefore
    // passes and "-0" is false, while "2" and "-1" are refused. The word "true" is not a number
    // and fails here.
    const Case cases[] = {
        {"1", true, true}, {"0", true, false}, {"1abc", true, true}, {"+1", true, true},
        {"-0", true, false}, {"2", false, false}, {"-1", false, false}, {"true", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        bool value = false;
        EXPECT_EQ(zr::readBoolNumberText(c.text, value), c.ok) << c.text;
        // The output is compared on success alone, so this test sets no rule for what a refused
        // text leaves behind.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(XMLNumber, FloatGrammar)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    // An exponent counts only when digits follow it: "1e+" and "3eggs" stop before the e and give
    // 1 and 3. The decimal separator is a point, so "1,5" reads as 1. The two ends of the range
    // differ: "1e-60" is too small for a float and reads as 0 with success, whereas "3.5e38" lies
    // above the largest float and is refused, as are the words inf and nan.
    const Case cases[] = {
        {"2.5", true, 2.5f},     {"\n  2.5\t", true, 2.5f}, {"2.5abc", true, 2.5f},
        {"1e", true, 1.0f},      {"1e+", true, 1.0f},       {"3eggs", true, 3.0f},
        {"1E3", true, 1000.0f},  {"1e-2", true, 0.01f},     {"-.5", true, -0.5f},
        {"5.", true, 5.0f},      {"+4", true, 4.0f},        {"1,5", true, 1.0f},
        {"0x1F", true, 0.0f},    {"1e-60", true, 0.0f},     {"0.33333334", true, 1.0f / 3.0f},
        {"3.4028235e38", true, std::numeric_limits<float>::max()},
        {"1e999", false, 0},     {"-1e39", false, 0},       {"3.5e38", false, 0},
        {"inf", false, 0},       {"nan", false, 0},         {"", false, 0},
        {".", false, 0},         {"e5", false, 0},          {"abc", false, 0},
        {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        float value = 7.0f;
        EXPECT_EQ(zr::readFloatText(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 7.0f) << '"' << c.text << '"';
    }
}

// The whole-text readers: any decimal form of a number its kind holds
// exactly, blanks around it skipped; nothing else beside it.
TEST(XMLNumber, WholeTextGrammar)
{
    struct Case {
        const char* text;
        // What each kind reads; null where it refuses the text.
        const char* asInt;
        // Unlike the prefix reader, the whole-text unsigned reader does not wrap negatives: "-5"
        // is null here.
        const char* asUInt;
        const char* asFloat;
    };
    // The value decides, not the spelling: "10000e-1" is 1000 and thus a valid integer, while
    // "64.7" is refused by both integer kinds. A zero stays zero under a huge exponent, so
    // "0e99999999999" reads, but "1e99999999999" fails for all three. Floats may round, as with
    // 4294967295, which becomes 4294967296 and prints as 4.2949673e+09.
    const Case cases[] = {
        {"42", "42", "42", "42"},
        {"\n\t 42 \r\n", "42", "42", "42"},
        {"+42", "42", "42", "42"},
        {"1e3", "1000", "1000", "1000"},
        {"1E+3", "1000", "1000", "1000"},
        {"1000.0", "1000", "1000", "1000"},
        {"10000e-1", "1000", "1000", "1000"},
        {"0.001e6", "1000", "1000", "1000"},
        {"007", "7", "7", "7"},
        {"-0", "0", "0", "-0"},
        {"0e99999999999", "0", "0", "0"},
        {"-5", "-5", nullptr, "-5"},
        {"-2147483648", "-2147483648", nullptr, "-2.1474836e+09"},
        {"2147483648", nullptr, "2147483648", "2.1474836e+09"},
        {"4294967295", nullptr, "4294967295", "4.2949673e+09"},
        {"4294967296", nullptr, nullptr, "4.2949673e+09"},
        {"4.294967295e9", nullptr, "4294967295", "4.2949673e+09"},
        {"1e19", nullptr, nullptr, "1e+19"},
        {"1e99999999999", nullptr, nullptr, nullptr},
        {"64.7", nullptr, nullptr, "64.7"},
        {".5", nullptr, nullptr, "0.5"},
        {"5.", "5", "5", "5"},
        {"1e-60", nullptr, nullptr, "0"},
        {"64px", nullptr, nullptr, nullptr},
        {"2m", nullptr, nullptr, nullptr},
        {"0,5", nullptr, nullptr, nullptr},
        {"0x40", nullptr, nullptr, nullptr},
        {"2.5e", nullptr, nullptr, nullptr},
        {"1e+", nullptr, nullptr, nullptr},
        {"4 2", nullptr, nullptr, nullptr},
        {"+ 5", nullptr, nullptr, nullptr},
        {"--5", nullptr, nullptr, nullptr},
        {"nan", nullptr, nullptr, nullptr},
        {"inf", nullptr, nullptr, nullptr},
        {"1e39", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {" ", nullptr, nullptr, nullptr},
        {".", nullptr, nullptr, nullptr},
        {"e5", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Each output starts at a marker whose text, "12345", "99" or "7", is expected back when
        // the kind refuses the input.
        int i = 12345;
        EXPECT_EQ(zr::readWholeIntText(c.text, i), c.asInt != nullptr);
        EXPECT_EQ(std::to_string(i), c.asInt ? c.asInt : "12345");
        unsigned u = 99;
        EXPECT_EQ(zr::readWholeUIntText(c.text, u), c.asUInt != nullptr);
        EXPECT_EQ(std::to_string(u), c.asUInt ? c.asUInt : "99");
        float f = 7.0f;
        EXPECT_EQ(zr::readWholeFloatText(c.text, f), c.asFloat != nullptr);
        // Comparing through text tells -0 from 0, which == on floats would treat as equal.
        EXPECT_EQ(zr::floatText(f, FloatTextStyle::RoundTrip), c.asFloat ? c.asFloat : "7");
    }
}

TEST(XMLNumber, WholeTextBoolNumericForm)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // The number must equal 0 or 1 exactly, so "1.0" passes and "0.5" does not. "1abc", accepted
    // by the prefix form, is refused here.
    const Case cases[] = {
        {"1", true, true},   {"0", true, false},    {" 1 ", true, true},      {"+1", true, true},
        {"1.0", true, true}, {"-0", true, false},   {"1abc", false, false},   {"2", false, false},
        {"-1", false, false}, {"0.5", false, false}, {"true", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        bool value = false;
        EXPECT_EQ(zr::readWholeBoolNumberText(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Beside the finite numbers, the whole texts of NaN and the infinities, and
// decimal numbers beyond the float range as an infinity of their sign.
TEST(XMLNumber, WholeNonFiniteFloatTextsNameNaNOrAnInfinity)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    // Letter case does not matter and a sign may precede the words, but a cut-off word such as
    // "infinit" or a blank after the sign is refused. "1e39", which readWholeFloatText rejects,
    // becomes infinity here, while "1e-60" still reads as 0.
    const Case cases[] = {
        {"nan", true, nan},       {" NaN ", true, nan},      {"-nan", true, nan},   {"inf", true, inf},
        {"+Infinity", true, inf}, {"-inf", true, -inf},      {"1e39", true, inf},   {"-1e39", true, -inf},
        {"1e999", true, inf},     {".5e40", true, inf},      {"2.5", true, 2.5f},   {"1e-60", true, 0.0f},
        {"3.4028235e38", true, std::numeric_limits<float>::max()},
        {"3.5e38x", false, 0},    {"nanx", false, 0},        {"infinit", false, 0}, {"", false, 0},
        {"abc", false, 0},        {"in", false, 0},          {"- inf", false, 0},   {"e39", false, 0},
        {"0,5", false, 0},
    };
    for (const Case& c : cases) {
        float value = 7.0f;
        EXPECT_EQ(zr::readWholeNonFiniteFloatText(c.text, value), c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            // NaN compares unequal to itself, so the NaN rows need isnan instead of EXPECT_EQ.
            EXPECT_EQ(value, 7.0f) << '"' << c.text << '"';
        } else if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(XMLNumber, FloatTextIsShortestFromSixDigitsAndReadsBack)
{
    struct Case {
        float value;
        const char* roundTrip;
        const char* sixDigits;
    };
    // RoundTrip uses more than six digits only where six would not read back. One third at six
    // digits is 0.333333, a different float, so it grows to 0.33333334, while 0.1 stays short. The
    // digit count also moves the switch to exponent form: 16777216 needs eight digits and prints
    // plainly, but at six digits it becomes 1.67772e+07.
    const Case cases[] = {
        {0.5f, "0.5", "0.5"},
        {1.0f, "1", "1"},
        {1e6f, "1e+06", "1e+06"},
        {1.0f / 3.0f, "0.33333334", "0.333333"},
        {0.1f, "0.1", "0.1"},
        {0.1234567f, "0.1234567", "0.123457"},
        {16777216.0f, "16777216", "1.67772e+07"},
        {-0.0f, "-0", "-0"},
        {1e-5f, "1e-05", "1e-05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::floatText(c.value, FloatTextStyle::RoundTrip), c.roundTrip);
        EXPECT_EQ(zr::floatText(c.value, FloatTextStyle::SixDigits), c.sixDigits);
    }
}

TEST(XMLNumber, EveryFloatTextReadsBackExactly)
{
    // A spread of bit patterns over the whole finite range, subnormals
    // included.
    uint32_t bits = 1;
    for (int i = 0; i < 50000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run and a
        // failing value can be reproduced.
        bits = bits * 1664525u + 1013904223u;
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        // Patterns with all exponent bits set are infinities or NaN, which readFloatText refuses.
        if (!std::isfinite(value))
            continue;
        const std::string text = zr::floatText(value, FloatTextStyle::RoundTrip);
        float back = 0.0f;
        ASSERT_TRUE(zr::readFloatText(text, back)) << text;
        // Comparing bytes rather than values also catches a lost sign on zero.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof(float)), 0) << text;
        // The configuration reads what the writer writes, whole.
        float whole = 0.0f;
        ASSERT_TRUE(zr::readWholeFloatText(text, whole)) << text;
        ASSERT_EQ(std::memcmp(&whole, &value, sizeof(float)), 0) << text;
    }
}

} // namespace
