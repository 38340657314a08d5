// Two- and three-component vectors, and the reciprocal square root that the
// renderer normalises with.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace zr {

template <typename T>
struct Vec2 {
    T x, y;

    Vec2() = default;
    constexpr Vec2(T x_, T y_) : x(x_), y(y_) {}
};

template <typename T>
constexpr bool operator==(const Vec2<T>& a, const Vec2<T>& b)
{
    return a.x == b.x && a.y == b.y;
}

template <typename T>
constexpr bool operator!=(const Vec2<T>& a, const Vec2<T>& b)
{
    return !(a == b);
}

template <typename T>
struct Vec3 {
    T x, y, z;

    Vec3() = default;
    constexpr Vec3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    // Scales the vector to unit length by 1/sqrt of its squared length. A
    // vector whose squared length is not above 0 (zero, or holding a NaN)
    // is left unchanged.
    Vec3& normalize()
    {
        const T s = y * y + z * z + x * x;
        if (s > T(0)) {
            const T inv = T(1) / std::sqrt(s);
            x *= inv;
            y *= inv;
            z *= inv;
        }
        return *this;
    }
};

template <typename T>
constexpr bool operator==(const Vec3<T>& a, const Vec3<T>& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T>
constexpr bool operator!=(const Vec3<T>& a, const Vec3<T>& b)
{
    return !(a == b);
}

// Normalises `v` in place (see Vec3::normalize) and returns it.
template <typename T>
Vec3<T>& normalize(Vec3<T>& v)
{
    return v.normalize();
}

// 1/sqrt(s) for s > 0 as an estimate refined by one Newton step. The estimate
// is the correctly rounded 1/sqrt(s) rather than a hardware approximation
// (whose bits differ between processor vendors), so every machine computes
// the same result. For s <= 0 the result is not a usable number.
inline float reciprocalSqrt(float s)
{
    const float y = 1.0f / std::sqrt(s);
    return y * (1.5f - 0.5f * s * y * y);
}

// True when the three 32-bit integers of a equal those of b.
template <typename T>
bool equalTriples(const T* a, const T* b)
{
    static_assert(std::is_integral<T>::value && sizeof(T) == 4, "triples of 32-bit integers");
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

} // namespace zr
