// Small vector arithmetic on Vec2/Vec3, shared by the scene model, the
// intersection code and the ray helpers. Kept in its own namespace so that
// other subsystems may define operators of their own without clashing.
#pragma once

#include "platform/vec.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zr {
namespace vecops {

inline Vec3<float> add(const Vec3<float>& a, const Vec3<float>& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3<float> sub(const Vec3<float>& a, const Vec3<float>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3<float> mul(const Vec3<float>& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3<float> neg(const Vec3<float>& a) { return {-a.x, -a.y, -a.z}; }
inline float dot(const Vec3<float>& a, const Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3<float> cross(const Vec3<float>& a, const Vec3<float>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float lengthSquared(const Vec3<float>& a) { return dot(a, a); }
inline bool isFinite(const Vec3<float>& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Unit length through the renderer's reciprocal square root. A finite vector
// whose squared length overflows (a normal through a matrix that scales by
// 1e30) or underflows (one through a matrix that scales by 1e-20, whose
// square flushes to 0) is first scaled by its largest component, as its
// reciprocal square root would be 0 times infinity or infinite. A vector
// whose components are all 0 or subnormal, or not finite, is returned
// unchanged.
inline Vec3<float> normalized(const Vec3<float>& a)
{
    const float s = lengthSquared(a);
    if (s >= FLT_MIN && s <= FLT_MAX) {
        return mul(a, reciprocalSqrt(s));
    }
    if (isFinite(a)) {
        const float largest = std::max(std::fabs(a.x), std::max(std::fabs(a.y), std::fabs(a.z)));
        // A vector of subnormal (or zero) components has no direction to
        // speak of; it stays as it is.
        if (largest >= FLT_MIN) {
            const Vec3<float> b = mul(a, 1.0f / largest);
            return mul(b, reciprocalSqrt(lengthSquared(b)));
        }
    }
    return a;
}

// (1 - u - v) a + u b + v c
inline Vec3<float> blend(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c, float u, float v)
{
    const float w = 1.0f - u - v;
    return {a.x * w + b.x * u + c.x * v, a.y * w + b.y * u + c.y * v, a.z * w + b.z * u + c.z * v};
}

inline Vec2<float> add(const Vec2<float>& a, const Vec2<float>& b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2<float> sub(const Vec2<float>& a, const Vec2<float>& b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2<float> mul(const Vec2<float>& a, float s) { return {a.x * s, a.y * s}; }
inline float dot(const Vec2<float>& a, const Vec2<float>& b) { return a.x * b.x + a.y * b.y; }

} // namespace vecops
} // namespace zr
