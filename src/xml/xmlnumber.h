// Number texts: the prefix grammar of the scene and point cloud readers, the
// whole-text grammar of the configuration reader and the command line, and
// the float text that reads back to the same float.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

// Each prefix reader skips white space (space, tab, line feed, vertical tab,
// form feed, carriage return) at the start, converts the longest prefix that forms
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

// The numeric form of a boolean: an integer (as readIntText) that is 0 or 1.
bool readBoolNumberText(const std::string& text, bool& out);

// The whole-text readers of the configuration and the command line. Blanks
// around the number are skipped and nothing else may stand beside it: an
// optional sign, digits with an optional decimal point, an optional
// exponent ("e" or "E", optional sign, digits). Any such form of a number
// reads where the kind holds it exactly ("1e3", "1000.0" and "+1000" read
// 1000 for an integer); anything else returns false and leaves `out` alone:
// a fraction for an integer ("64.7"), text after the number ("64px", "0,5",
// "2.5e"), hexadecimal ("0x40"), a number beyond the kind's range, and for
// a float "nan" and "inf". No locale is consulted.

// -2147483648 to 2147483647.
bool readWholeIntText(const std::string& text, int& out);

// 0 to 4294967295; a negative number is refused, "-0" reads 0.
bool readWholeUIntText(const std::string& text, unsigned int& out);

// A finite float; a magnitude below the float range reads as the nearest
// float (possibly 0), one beyond it is refused.
bool readWholeFloatText(const std::string& text, float& out);

// What readWholeFloatText reads, and the whole texts "nan", "inf" and
// "infinity" (any case, optional sign) and decimal numbers beyond the float
// range, read as NaN or an infinity of their sign.
bool readWholeNonFiniteFloatText(const std::string& text, float& out);

// The numeric form of a boolean in the whole-text grammar: a number that
// is 0 or 1 ("1", "+1", " 0 ", "1.0").
bool readWholeBoolNumberText(const std::string& text, bool& out);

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
