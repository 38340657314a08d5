/*
 * Turns text into int, unsigned, bool and float values, and floats back into text. One set of
 * readers wants the number to fill the text but for blanks around it: they share a scan into
 * significant digits and a power of ten, so "1e3" counts as an integer. The other set takes the
 * number at the front and ignores what follows it. A reader that returns false leaves its output
 * as it was. The float writer checks its own text by reading it back with the prefix float reader.
 */
#include "xml/xmlnumber.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

namespace zr {

namespace {

// A fixed set, so the result does not hang on the locale and a negative char needs no cast, as it
// would with std::isspace.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Anything above this is out of range for every integer kind read here; the
// scan stops accumulating there, so long digit runs cannot overflow.
constexpr uint64_t kMagnitudeCap = 10000000000ull;

// With `found` false the magnitude stays 0, so callers test `found` before trusting it.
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
    // Only one sign is skipped, so "+-5" stops at the minus and counts as no number.
    if (i >= n || !isDigit(text[i]))
        return result;
    result.found = true;
    for (; i < n && isDigit(text[i]); ++i) {
        // The test comes before the step, so the magnitude ends at 100000000009 at most, far
        // inside 64 bits. 99999999999 passes the cap at its eleventh digit and stays there; later
        // digits are still walked over but no longer counted.
        if (result.magnitude <= kMagnitudeCap)
            result.magnitude = result.magnitude * 10 + uint64_t(text[i] - '0');
    }
    return result;
}

// A decimal number that fills the text but for blanks around it, as
// significant digits times a power of ten, so that "1e3", "1000.0" and
// "10000e-1" are one number and a fraction is told from a whole number
// without rounding.
struct WholeDecimal {
    bool negative = false;
    std::string significant; // no leading or trailing zeros; empty for zero
    long long exponent = 0;
    size_t begin = 0; // the number, sign included, within the text
    size_t end = 0;
};

// Digits may be missing on one side of the point but not on both: "5." and ".5" are numbers, "."
// is not. An "e" without a digit after it refuses the whole text, where readFloatText would stop
// before the "e".
std::optional<WholeDecimal> scanWholeDecimal(const std::string& text)
{
    WholeDecimal d;
    size_t i = 0;
    size_t end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    d.begin = i;
    d.end = end;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    long long pointShift = 0;
    for (; i < end && isDigit(text[i]); ++i)
        digits += text[i];
    if (i < end && text[i] == '.') {
        for (++i; i < end && isDigit(text[i]); ++i) {
            digits += text[i];
            --pointShift;
        }
    }
    if (digits.empty())
        return std::nullopt;
    long long written = 0;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i >= end || !isDigit(text[i]))
            return std::nullopt;
        for (; i < end && isDigit(text[i]); ++i) {
            // Holds the exponent to ten digits at most, so the sum with the point shift below
            // cannot overflow however long the digit run is.
            if (written < 1000000000)
                written = written * 10 + (text[i] - '0');
        }
        if (expNegative)
            written = -written;
    }
    if (i != end)
        return std::nullopt;
    const size_t first = digits.find_first_not_of('0');
    // Zero keeps an empty `significant` and exponent 0 whatever exponent was written; the sign is
    // kept, so callers can tell "-0" and accept it.
    if (first == std::string::npos)
        return d;
    const size_t last = digits.find_last_not_of('0');
    d.significant = digits.substr(first, last - first + 1);
    // The last term gives back the trailing zeros cut from the digits. "12.50" has digits 1250, a
    // shift of -2 and one zero cut, which makes 125 with exponent -1; "1000.0" makes 1 with
    // exponent 3.
    d.exponent = written + pointShift + static_cast<long long>(digits.size() - 1 - last);
    return d;
}

// The magnitude of a whole number; false for a fraction or one beyond 19
// digits (more than any integer kind read here holds).
bool wholeMagnitude(const WholeDecimal& d, uint64_t& magnitude)
{
    if (d.significant.empty()) {
        magnitude = 0;
        return true;
    }
    // With trailing zeros gone, a negative exponent can only mean a fraction. Digits plus exponent
    // is the length of the number written out; 19 nines still fit in 64 unsigned bits, so the
    // loops below cannot overflow.
    if (d.exponent < 0 || static_cast<long long>(d.significant.size()) + d.exponent > 19)
        return false;
    uint64_t m = 0;
    for (char c : d.significant)
        m = m * 10 + uint64_t(c - '0');
    for (long long k = 0; k < d.exponent; ++k)
        m *= 10;
    magnitude = m;
    return true;
}

} // namespace

bool readWholeIntText(const std::string& text, int& out)
{
    const std::optional<WholeDecimal> d = scanWholeDecimal(text);
    uint64_t magnitude = 0;
    if (!d || !wholeMagnitude(*d, magnitude))
        return false;
    // The negative side reaches one further, so -2147483648 is read; the negation below is done in
    // 64 bits, where that magnitude fits.
    if (magnitude > (d->negative ? 2147483648ull : 2147483647ull))
        return false;
    out = int(d->negative ? -int64_t(magnitude) : int64_t(magnitude));
    return true;
}

bool readWholeUIntText(const std::string& text, unsigned int& out)
{
    const std::optional<WholeDecimal> d = scanWholeDecimal(text);
    uint64_t magnitude = 0;
    if (!d || !wholeMagnitude(*d, magnitude))
        return false;
    // "-0" passes as 0 but "-1" is refused, unlike in readUIntText, which wraps it.
    if ((d->negative && magnitude != 0) || magnitude > 4294967295ull)
        return false;
    out = unsigned(magnitude);
    return true;
}

bool readWholeFloatText(const std::string& text, float& out)
{
    // The prefix reader takes the same grammar, so it reads all of it.
    const std::optional<WholeDecimal> d = scanWholeDecimal(text);
    return d && readFloatText(text.substr(d->begin, d->end - d->begin), out);
}

// Tries the finite reading first, then the words nan, inf and infinity in either case. A number
// too large for a float becomes an infinity of its sign, so "-1e39" gives minus infinity. The sign
// of a nan is dropped.
bool readWholeNonFiniteFloatText(const std::string& text, float& out)
{
    if (readWholeFloatText(text, out))
        return true;
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const std::string number = text.substr(begin, end - begin);
    const bool negative = !number.empty() && number[0] == '-';
    std::string word = number.substr(!number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    const float infinity = std::numeric_limits<float>::infinity();
    if (word == "nan") {
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // A decimal number that readWholeFloatText refuses is beyond the range.
    if (word == "inf" || word == "infinity" || scanWholeDecimal(number)) {
        out = negative ? -infinity : infinity;
        return true;
    }
    return false;
}

// Takes any spelling of the two values, such as "1.0" or "10e-1" for true and "-0" for false.
bool readWholeBoolNumberText(const std::string& text, bool& out)
{
    const std::optional<WholeDecimal> d = scanWholeDecimal(text);
    uint64_t magnitude = 0;
    if (!d || !wholeMagnitude(*d, magnitude) || magnitude > 1 || (d->negative && magnitude != 0))
        return false;
    out = magnitude == 1;
    return true;
}

bool readIntText(const std::string& text, int& out)
{
    const IntegerPrefix p = scanInteger(text);
    if (!p.found)
        return false;
    const uint64_t limit = p.negative ? 2147483648ull : 2147483647ull;
    // A saturated magnitude lies above both limits, so an overlong digit run fails here too.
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
    // A minus wraps modulo 2^32: "-1" gives 4294967295.
    out = p.negative ? uint32_t(0u - magnitude) : magnitude;
    return true;
}

// Only the integer prefix counts, so "1.5" reads as true.
bool readBoolNumberText(const std::string& text, bool& out)
{
    int value = 0;
    if (!readIntText(text, value) || (value != 0 && value != 1))
        return false;
    out = value == 1;
    return true;
}

// Walks the number first to find where it ends, then hands from_chars exactly that stretch. The
// walk also notes the decimal size of the number, since from_chars reports too large and too small
// with the same error.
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
                    // "0.001" has two zeros after the point, so its first significant digit stands
                    // at exponent -3; "1234.5" got 3 from the loop above.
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
        // `i` moves past the "e" only when a digit follows, so "2e+" is read as 2 with the rest
        // ignored.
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

std::string floatText(float value, FloatTextStyle style)
{
    char buffer[64];
    const int last = style == FloatTextStyle::SixDigits ? 6 : 9;
    // Looks for the shortest text from six digits up that reads back to the same float; nine are
    // enough for any finite one. 16777216 fails at six and seven digits and returns at eight.
    // Infinities and nan are refused by readFloatText, so they run on to the last precision and
    // return there.
    for (int precision = 6;; ++precision) {
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), double(value),
                                                     std::chars_format::general, precision);
        std::string text(buffer, r.ptr);
        if (precision >= last)
            return text;
        float back = 0.0f;
        // Compares the bytes, not the values, so that minus zero must come back as minus zero.
        if (readFloatText(text, back) && std::memcmp(&back, &value, sizeof(float)) == 0)
            return text;
    }
}

} // namespace zr
