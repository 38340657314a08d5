// A named scale-and-offset map of the uv plane, kept with its inverse.
#pragma once

#include "platform/vec.h"

#include <string>

namespace zr {

class UVTransform {
public:
    // The identity, named "identity".
    UVTransform();
    // (x, y) -> (sx x + tx, sy y + ty). `invertible` is false, and the
    // inverse the identity, when the map cannot be inverted (a zero scale).
    UVTransform(const Vec2<float>& scale, const Vec2<float>& offset, const std::string& name, bool& invertible);

    // Through the forward map, with the offset.
    Vec2<float> applyToPoint(const Vec2<float>& p) const
    {
        return {p.x * forward[0] + p.y * forward[3] + forward[6], p.x * forward[1] + p.y * forward[4] + forward[7]};
    }
    // Through the inverse map, without the offset.
    Vec2<float> applyToVector(const Vec2<float>& v) const
    {
        return {v.x * inverse[0] + v.y * inverse[3], v.x * inverse[1] + v.y * inverse[4]};
    }
    const std::string& getName() const { return name; }

    // 3 x 3, row after row.
    float forward[9];
    float inverse[9];
    std::string name;
};

} // namespace zr
