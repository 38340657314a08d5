#include "config/type.h"

#include <initializer_list>
#include <iomanip>
#include <locale>
#include <sstream>

namespace zr {

namespace {

// A fresh stream with default flags and precision 6, in the classic locale so
// that no global locale changes the decimal point or groups digits.
class ClassicStream : public std::ostringstream {
public:
    ClassicStream() { imbue(std::locale::classic()); }
};

// The colour form: "(c0, c1, ...)" with printf's "%2.4f" for each component.
std::string fixed4Tuple(std::initializer_list<float> components)
{
    ClassicStream out;
    out << std::fixed << std::setprecision(4) << '(';
    const char* separator = "";
    for (float component : components) {
        out << separator << static_cast<double>(component);
        separator = ", ";
    }
    out << ')';
    return out.str();
}

} // namespace

std::string configValueText(const std::string& value)
{
    return value;
}

std::string configValueText(int value)
{
    ClassicStream out;
    out << value;
    return out.str();
}

std::string configValueText(unsigned int value)
{
    ClassicStream out;
    out << value;
    return out.str();
}

std::string configValueText(bool value)
{
    return value ? "1" : "0";
}

std::string configValueText(float value)
{
    ClassicStream out;
    out << value;
    return out.str();
}

std::string configValueText(const Color& value)
{
    return fixed4Tuple({value.r, value.g, value.b, value.a});
}

std::string configValueText(const _RGB<float>& value)
{
    return fixed4Tuple({value.r, value.g, value.b});
}

std::string configValueText(const Vec2<int>& value)
{
    ClassicStream out;
    out << '(' << value.x << ", " << value.y << ')';
    return out.str();
}

std::string configValueText(const Vec2<float>& value)
{
    ClassicStream out;
    out << '(' << value.x << ", " << value.y << ')';
    return out.str();
}

std::string configValueText(const Vec3<float>& value)
{
    ClassicStream out;
    out << '(' << value.x << ", " << value.y << ", " << value.z << ')';
    return out.str();
}

std::string configValueText(const Mtx4<float>& value)
{
    // Stored by columns, written by rows: the translation ends lines 0 to 2.
    ClassicStream out;
    for (int row = 0; row < 4; ++row) {
        out << '(' << value.m[row] << ", " << value.m[row + 4] << ", " << value.m[row + 8] << ", "
            << value.m[row + 12] << ")\n";
    }
    return out.str();
}

} // namespace zr
