// Channel-by-channel colour arithmetic of the lights and shaders: products
// take alpha along like the other channels, and every test of a colour
// against a threshold uses its luminance.
#pragma once

#include "platform/color.h"

#include <algorithm>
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

// Scales the value of the colour by `intensity` and its saturation by
// `saturation` (capped at 1) in HSV; hue is kept, so grey stays grey.
inline void scaleIntensitySaturation(float rgb[3], float intensity, float saturation)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float M = std::max(r, std::max(g, b)), m = std::min(r, std::min(g, b));
    float h = 0.0f, s = 0.0f;
    if (M != m) {
        const float d = M - m;
        if (r == m) {
            h = 3.0f - (g - b) / d;
        } else if (g == m) {
            h = 5.0f - (b - r) / d;
        } else {
            h = 1.0f - (r - g) / d;
        }
        s = d / M;
    }
    const float V = intensity * M;
    const float S = std::min(1.0f, saturation * s);
    const int i = int(h);
    float f = h - float(i);
    if (i % 2 == 0) {
        f = 1.0f - f;
    }
    const float a = V * (1.0f - S), c = V * (1.0f - S * f);
    switch (i) {
    case 0:
    case 6:
        rgb[0] = V, rgb[1] = c, rgb[2] = a;
        break;
    case 1:
        rgb[0] = c, rgb[1] = V, rgb[2] = a;
        break;
    case 2:
        rgb[0] = a, rgb[1] = V, rgb[2] = c;
        break;
    case 3:
        rgb[0] = a, rgb[1] = c, rgb[2] = V;
        break;
    case 4:
        rgb[0] = c, rgb[1] = a, rgb[2] = V;
        break;
    case 5:
        rgb[0] = V, rgb[1] = a, rgb[2] = c;
        break;
    default:
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
    }
}

} // namespace colorops
} // namespace zr
