// Number texts of the XML files: the reading grammar shared by the
// configuration reader and the scene reader, and the float text that reads
// back to the same float.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

// Each reader skips white space (space, tab, line feed, vertical tab, form
// feed, carriage return) at the start, converts the longest prefix that forms
// a number of its kind and ignores whatever follows. It returns false, and
// leaves `out` alone, when the text does not begin with such a prefix or the
// number is out of range. No locale is consulted.

// Optional sign and decimal digits, -2147483648 to 2147483647. A leading zero
// never changes the base, so "0x1F" reads 0.
bool readIntText(const std::string& text, int& out);

// Optional sign and decimal digits whose magnitude is at most 4294967295; a
// minus sign negates modulo 2^32, so "-1" reads 4294967295.
bool readUIntText(const std::string& text, unsigned int& out);

// Optional sign, digits with an optional decimal point, optional exponent
// ("e" or "E", optional sign, digits). "1e" reads 1, "3eggs" 3. There is no
// hexadecimal, infinity or not-a-number form; a magnitude beyond the float
// range fails, one below it reads as the nearest float (possibly 0).
bool readFloatText(const std::string& text, float& out);

// The texts readFloatText refuses that still name a float beyond the finite
// range: "nan", "inf" or "infinity" (any case, optional sign) and decimal
// numbers too large for a float, read as NaN or an infinity of their sign.
// False, with `out` left alone, for any other text.
bool readNonFiniteFloatText(const std::string& text, float& out);

// The numeric form of a boolean: an integer (as readIntText) that is 0 or 1.
bool readBoolNumberText(const std::string& text, bool& out);

// How floats are written.
enum class FloatTextStyle {
    // Six significant digits ("%.6g") when that text reads back to the same
    // float, otherwise the fewest digits from 7 to 9 that do.
    RoundTrip,
    // Always six significant digits, the general form of a default stream.
    SixDigits,
};

std::string floatText(float value, FloatTextStyle style);

} // namespace zr
