// Integer pixel rectangles and resolutions: how every part of the system
// names a block of pixels of a frame or layer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/vec.h"

namespace zr {

// Width and height of a frame or layer.
struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;

    Resolution() = default;
    Resolution(uint32_t w, uint32_t h) : width(w), height(h) {}
    // Readers and renderers carry sizes as Vec2<int>; a negative extent is a
    // caller error and becomes 0 rather than a huge unsigned size.
    Resolution(const Vec2<int>& size)
        : width(size.x > 0 ? static_cast<uint32_t>(size.x) : 0u),
          height(size.y > 0 ? static_cast<uint32_t>(size.y) : 0u) {}

    bool operator==(const Resolution& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Resolution& o) const { return !(*this == o); }
};

// Pixel (x, y) lies in the region when minX <= x < maxX and minY <= y < maxY.
// `valid` says the rectangle is well formed (min <= max on both axes); a valid
// region may be empty.
struct Region {
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    bool valid = false;

    Region() = default;
    Region(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool isValid)
        : minX(x0), minY(y0), maxX(x1), maxY(y1), valid(isValid) {}
    // The whole region (0, 0, width, height) of a frame or layer.
    explicit Region(const Resolution& r)
        : minX(0), minY(0), maxX(static_cast<int32_t>(r.width)),
          maxY(static_cast<int32_t>(r.height)), valid(true) {}
    Region(uint32_t width, uint32_t height) : Region(Resolution(width, height)) {}
    // From two corners; nothing is clamped, `valid` tells whether min <= max.
    Region(const Vec2<int>& minCorner, const Vec2<int>& maxCorner)
        : minX(minCorner.x), minY(minCorner.y), maxX(maxCorner.x), maxY(maxCorner.y),
          valid(minCorner.x <= maxCorner.x && minCorner.y <= maxCorner.y) {}

    int32_t width() const { return maxX - minX; }
    int32_t height() const { return maxY - minY; }

    bool contains(int32_t x, int32_t y) const {
        return x >= minX && x < maxX && y >= minY && y < maxY;
    }

    // The overlap of a and b. The inputs' valid flags are not consulted. The
    // result's maxima are raised to its minima, so width and height are never
    // negative; `valid` is false when the inputs do not even touch.
    static Region intersect(const Region& a, const Region& b) {
        Region r;
        r.minX = std::max(a.minX, b.minX);
        r.minY = std::max(a.minY, b.minY);
        r.maxX = std::min(a.maxX, b.maxX);
        r.maxY = std::min(a.maxY, b.maxY);
        r.valid = r.minX <= r.maxX && r.minY <= r.maxY;
        r.maxX = std::max(r.maxX, r.minX);
        r.maxY = std::max(r.maxY, r.minY);
        return r;
    }

    bool operator==(const Region& o) const {
        return minX == o.minX && minY == o.minY && maxX == o.maxX && maxY == o.maxY &&
               valid == o.valid;
    }
    bool operator!=(const Region& o) const { return !(*this == o); }
};

} // namespace zr
