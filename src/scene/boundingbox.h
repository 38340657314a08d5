// Axis-aligned boxes: six floats, the minimum corner then the maximum
// corner. The empty box, from which bounds are grown, has every minimum at
// +FLT_MAX and every maximum at -FLT_MAX.
#pragma once

#include "platform/vec.h"

#include <cfloat>
#include <string>

namespace zr {

struct Ray;

struct BoundingBox {
    Vec3<float> min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3<float> max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    BoundingBox() = default;
    BoundingBox(const Vec3<float>& minimum, const Vec3<float>& maximum) : min(minimum), max(maximum) {}

    static BoundingBox empty() { return BoundingBox(); }

    Vec3<float> getCenter() const
    {
        return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f, (min.z + max.z) / 2.0f};
    }
    Vec3<float> getHalfExtent() const
    {
        return {(max.x - min.x) / 2.0f, (max.y - min.y) / 2.0f, (max.z - min.z) / 2.0f};
    }

    // Every extent finite and not negative; the empty box is not valid.
    bool isValid() const
    {
        const float e[3] = {max.x - min.x, max.y - min.y, max.z - min.z};
        for (float x : e) {
            if (!(x >= 0.0f && x <= FLT_MAX)) {
                return false;
            }
        }
        return true;
    }

    // False when the boxes are apart on some axis; touching boxes overlap.
    static bool overlaps(const BoundingBox& a, const BoundingBox& b)
    {
        return !(a.min.x > b.max.x || b.min.x > a.max.x || a.min.y > b.max.y || b.min.y > a.max.y ||
                 a.min.z > b.max.z || b.min.z > a.max.z);
    }

    // Whether the ray's line enters the box ahead of its origin; `t` gets
    // the distance at which it is inside (0 for an origin in the box or on
    // its surface).
    static bool rayEntry(const BoundingBox& box, const Ray& ray, float& t);
    // The same for the line from origin o along direction d.
    static bool rayEntry(const BoundingBox& box, const float* o, const float* d, float& t);

    // "[(x, y, z) - (x, y, z)]", for messages.
    std::string toString() const;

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
