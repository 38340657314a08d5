// An object's visibility mask: a set bit makes it visible to the ray types
// the bit stands for. The other bits are render flags of the scene.
#pragma once

#include <cstdint>

namespace zr {

class RenderStats {
public:
    constexpr RenderStats() = default;
    constexpr explicit RenderStats(uint32_t m) : mask(m) {}

    // Visible to no ray type.
    void clear() { mask = 0; }
    // Clears the visibility bits of ray type 0 to 10 (Environment has none);
    // any other type logs an error and changes nothing.
    void makeInvisible(uint32_t type);
    // True when the two masks share a bit.
    bool test(const RenderStats& other) const { return (mask & other.mask) != 0; }

    uint32_t mask = 0;
};

} // namespace zr
