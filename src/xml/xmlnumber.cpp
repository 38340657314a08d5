#include "xml/xmlnumber.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace zr {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Anything above this is out of range for every integer kind read here; the
// scan stops accumulating there, so long digit runs cannot overflow.
constexpr uint64_t kMagnitudeCap = 10000000000ull;

struct IntegerPrefix {
    bool found = false;
    bool negative = false;
    uint64_t magnitude = 0; // saturates above kMagnitudeCap
};

// Moves `i` past leading blanks and a sign; true for a minus.
bool skipBlanksAndSign(const std::string& text, size_t& i)
{
    const size_t n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return negative;
}

IntegerPrefix scanInteger(const std::string& text)
{
    IntegerPrefix result;
    size_t i = 0;
    const size_t n = text.size();
    result.negative = skipBlanksAndSign(text, i);
    if (i >= n || !isDigit(text[i]))
        return result;
    result.found = true;
    for (; i < n && isDigit(text[i]); ++i) {
        if (result.magnitude <= kMagnitudeCap)
            result.magnitude = result.magnitude * 10 + uint64_t(text[i] - '0');
    }
    return result;
}

} // namespace

bool readIntText(const std::string& text, int& out)
{
    const IntegerPrefix p = scanInteger(text);
    if (!p.found)
        return false;
    const uint64_t limit = p.negative ? 2147483648ull : 2147483647ull;
    if (p.magnitude > limit)
        return false;
    const int64_t value = p.negative ? -int64_t(p.magnitude) : int64_t(p.magnitude);
    out = int(value);
    return true;
}

bool readUIntText(const std::string& text, unsigned int& out)
{
    const IntegerPrefix p = scanInteger(text);
    if (!p.found || p.magnitude > 4294967295ull)
        return false;
    const uint32_t magnitude = uint32_t(p.magnitude);
    out = p.negative ? uint32_t(0u - magnitude) : magnitude;
    return true;
}

bool readBoolNumberText(const std::string& text, bool& out)
{
    int value = 0;
    if (!readIntText(text, value) || (value != 0 && value != 1))
        return false;
    out = value == 1;
    return true;
}

bool readFloatText(const std::string& text, float& out)
{
    size_t i = 0;
    const size_t n = text.size();
    const bool negative = skipBlanksAndSign(text, i);
    const size_t start = i; // from_chars takes no sign
    size_t digits = 0;
    // Decimal exponent of the first significant digit, before the written
    // exponent is added; tells an overflow from an underflow below.
    long leadExponent = 0;
    bool seenSignificant = false;
    for (; i < n && isDigit(text[i]); ++i, ++digits) {
        if (!seenSignificant && text[i] != '0') {
            seenSignificant = true;
            leadExponent = 0;
        } else if (seenSignificant) {
            ++leadExponent;
        }
    }
    if (i < n && text[i] == '.') {
        ++i;
        long zerosAfterPoint = 0;
        for (; i < n && isDigit(text[i]); ++i, ++digits) {
            if (!seenSignificant) {
                if (text[i] != '0') {
                    seenSignificant = true;
                    leadExponent = -(zerosAfterPoint + 1);
                } else {
                    ++zerosAfterPoint;
                }
            }
        }
    }
    if (digits == 0)
        return false;
    long writtenExponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            for (; j < n && isDigit(text[j]); ++j) {
                if (writtenExponent < 100000)
                    writtenExponent = writtenExponent * 10 + (text[j] - '0');
            }
            if (expNegative)
                writtenExponent = -writtenExponent;
            i = j;
        }
    }

    float value = 0.0f;
    const std::from_chars_result r =
        std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range both ways: too large fails, too small is zero.
        if (seenSignificant && leadExponent + writtenExponent >= 0)
            return false;
        value = 0.0f;
    } else if (r.ec != std::errc() || r.ptr != text.data() + i) {
        return false;
    }
    if (value == std::numeric_limits<float>::infinity())
        return false;
    out = negative ? -value : value;
    return true;
}

bool readNonFiniteFloatText(const std::string& text, float& out)
{
    const size_t n = text.size();
    size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    const auto startsWith = [&](const char* word) {
        const size_t length = std::strlen(word);
        if (n - i < length)
            return false;
        for (size_t k = 0; k < length; ++k) {
            const char c = text[i + k];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != word[k])
                return false;
        }
        return true;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    if (startsWith("nan")) {
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (startsWith("inf")) {
        out = negative ? -infinity : infinity;
        return true;
    }
    const bool number = i < n && (isDigit(text[i]) || (text[i] == '.' && i + 1 < n && isDigit(text[i + 1])));
    float finite = 0.0f;
    // A number that readFloatText refuses is one beyond the float range.
    if (!number || readFloatText(text, finite))
        return false;
    out = negative ? -infinity : infinity;
    return true;
}

std::string floatText(float value, FloatTextStyle style)
{
    char buffer[64];
    const int last = style == FloatTextStyle::SixDigits ? 6 : 9;
    for (int precision = 6;; ++precision) {
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), double(value),
                                                     std::chars_format::general, precision);
        std::string text(buffer, r.ptr);
        if (precision >= last)
            return text;
        float back = 0.0f;
        if (readFloatText(text, back) && std::memcmp(&back, &value, sizeof(float)) == 0)
            return text;
    }
}

} // namespace zr
