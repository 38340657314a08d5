// The pixel sink through which image readers fill buffers of any stored
// layout: a reader hands each pixel over as a Color and the sink stores it as
// one texel of its own type. Header-only, so texture storage can reuse it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/color.h"
#include "platform/half.h"

namespace zr {

// Float to half for the half-float sinks: values beyond +-65503 are clamped
// to the largest finite half with a warning (a half infinity would poison
// filtering), zero of either sign gives +0, anything else (NaN included)
// converts as the half type does.
half halfFromFloatClamped(float value);

class ColorSerializer {
public:
    // Stores the colour as one texel at the address.
    virtual void fromColor(const Color& color, void* address) = 0;
    // Bytes of one stored texel.
    virtual uint32_t getPixelSize() const = 0;
    // True when the stored components are half or float.
    virtual bool isFloat() const = 0;

protected:
    ~ColorSerializer() = default;
};

namespace detail {

// One colour component in the sink's component type. The integer types take
// components in [0, 1]; outside values (and NaN) are clamped first, since a
// float-to-integer conversion out of range is undefined.
template <typename T> inline T storeComponent(float x);

template <> inline uint8_t storeComponent<uint8_t>(float x) {
    const float v = x * 255.0f;
    return v >= 255.0f ? 255 : (v > 0.0f ? uint8_t(v) : 0);
}
template <> inline uint16_t storeComponent<uint16_t>(float x) {
    const float v = x * 65535.0f;
    return v >= 65535.0f ? 65535 : (v > 0.0f ? uint16_t(v) : 0);
}
template <> inline uint32_t storeComponent<uint32_t>(float x) {
    const float v = x * 4294967296.0f;
    return v >= 4294967295.0f ? 4294967295u : (v > 0.0f ? uint32_t(v) : 0u);
}
template <> inline half storeComponent<half>(float x) {
    if (x >= 65503.0f || x <= -65503.0f)
        return halfFromFloatClamped(x);
    return half(x);
}
template <> inline float storeComponent<float>(float x) { return x; }

} // namespace detail

// The sink of texel type ColorT<T, N>: grey takes r, grey-alpha r and a,
// RGB r, g, b, RGBA all four. Stateless.
template <typename T, int N>
class ColorSerializerT final : public ColorSerializer {
    static_assert(N >= 1 && N <= 4, "one to four channels");

public:
    void fromColor(const Color& color, void* address) override {
        ColorT<T, N>& out = *static_cast<ColorT<T, N>*>(address);
        if constexpr (N == 1) {
            out[0] = detail::storeComponent<T>(color.r);
        } else if constexpr (N == 2) {
            out[0] = detail::storeComponent<T>(color.r);
            out[1] = detail::storeComponent<T>(color.a);
        } else {
            out[0] = detail::storeComponent<T>(color.r);
            out[1] = detail::storeComponent<T>(color.g);
            out[2] = detail::storeComponent<T>(color.b);
            if constexpr (N == 4)
                out[3] = detail::storeComponent<T>(color.a);
        }
    }
    uint32_t getPixelSize() const override { return uint32_t(sizeof(ColorT<T, N>)); }
    bool isFloat() const override {
        return std::is_same<T, half>::value || std::is_same<T, float>::value;
    }
};

} // namespace zr
