// Colour value types: the RGBA float colour with the shared constant colours,
// the generic N-channel pixel, and the RGB triple.
#pragma once

#include "platform/half.h"

#include <cstdint>

namespace zr {

// An RGBA colour of four floats, not clamped. Default construction leaves the
// components unset, like any plain aggregate of floats.
struct Color {
    float r, g, b, a;

    Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}

    // BLUE, GREEN and RED have alpha 0, and BLACK is fully transparent.
    static const Color MAGENTA;
    static const Color PURPLE;
    static const Color MAROON;
    static const Color BLUE;
    static const Color GREEN;
    static const Color RED;
    static const Color WHITE;
    static const Color BLACK;
};

// Constant-initialised, so other files may use them during their own static
// initialisation.
inline constexpr Color Color::MAGENTA{1.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::PURPLE{0.5f, 0.0f, 0.5f, 1.0f};
inline constexpr Color Color::MAROON{0.5f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::BLUE{0.0f, 0.0f, 1.0f, 0.0f};
inline constexpr Color Color::GREEN{0.0f, 1.0f, 0.0f, 0.0f};
inline constexpr Color Color::RED{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Color Color::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::BLACK{0.0f, 0.0f, 0.0f, 0.0f};

constexpr bool operator==(const Color& x, const Color& y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

constexpr bool operator!=(const Color& x, const Color& y)
{
    return !(x == y);
}

// N channels (1 to 4) of one component type T (uint8_t, uint16_t, uint32_t,
// half or float), in memory order: the stored pixel of texel buffers, tiles
// and pixel converters.
template <typename T, int N>
struct ColorT {
    static_assert(N >= 1 && N <= 4, "ColorT holds one to four channels");
    using Component = T;
    static constexpr int CHANNELS = N;

    T c[N];

    T& operator[](int i) { return c[i]; }
    const T& operator[](int i) const { return c[i]; }
};

// A colour without alpha.
template <typename T>
struct _RGB {
    T r, g, b;
};

} // namespace zr
