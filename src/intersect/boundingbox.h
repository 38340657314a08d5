// Axis-aligned boxes: six floats, the minimum corner then the maximum
// corner. The empty box, from which bounds are grown, has every minimum at
// +FLT_MAX and every maximum at -FLT_MAX.
#pragma once

#include "platform/vec.h"

#include <cfloat>

namespace zr {

struct BoundingBox {
    Vec3<float> min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3<float> max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    BoundingBox() = default;
    BoundingBox(const Vec3<float>& minimum, const Vec3<float>& maximum) : min(minimum), max(maximum) {}

    static BoundingBox empty() { return BoundingBox(); }

    // Grows the box to enclose p.
    void extend(const Vec3<float>& p)
    {
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }

    // Grows the box to enclose b.
    void extend(const BoundingBox& b)
    {
        extend(b.min);
        extend(b.max);
    }

    // Per axis: an axis thinner than minSize (strictly) first gains minSize
    // on both sides, then the half extent is scaled by factor about the
    // centre. Computed in double from the float centre and half extent.
    void enlarge(float minSize, float factor)
    {
        for (int axis = 0; axis < 3; ++axis) {
            float& a = axis == 0 ? min.x : axis == 1 ? min.y : min.z;
            float& b = axis == 0 ? max.x : axis == 1 ? max.y : max.z;
            const float c = (a + b) / 2.0f;
            const float h = (b - a) / 2.0f;
            const double extra = double(minSize) > double(b) - double(a) ? double(minSize) : 0.0;
            const double scaled = double(h) * double(factor);
            a = float(double(c) - extra - scaled);
            b = float(double(c) + extra + scaled);
        }
    }
};

} // namespace zr
