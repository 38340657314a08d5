// Channel-by-channel colour arithmetic of the lights and shaders: products
// take alpha along like the other channels, and every test of a colour
// against a threshold uses its luminance.
#pragma once

#include "platform/color.h"

#include <cmath>

namespace zr {
namespace colorops {

// 0.299 r + 0.587 g + 0.114 b in single precision.
inline float luminance(const Color& c)
{
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}
inline Color mul(const Color& a, const Color& b)
{
    return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}
inline Color mul(const Color& a, float s)
{
    return Color(a.r * s, a.g * s, a.b * s, a.a * s);
}
inline Color add(const Color& a, const Color& b)
{
    return Color(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a);
}
inline Color sub(const Color& a, const Color& b)
{
    return Color(a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a);
}
// r, g and b raised to 1 / gamma; alpha is never corrected.
inline Color gammaCorrect(const Color& c, float gamma)
{
    const float e = 1.0f / gamma;
    return Color(std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e), c.a);
}

} // namespace colorops
} // namespace zr
