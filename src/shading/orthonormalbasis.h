// The tangent frame around a unit vector, shared by the sample generators
// and the gather frames.
#pragma once

#include "platform/vec.h"
#include "platform/vecops.h"

namespace zr {

// t = normalise(e x n) with e the first axis (x, y, z) whose component of n
// lies strictly inside (-0.6, 0.6), zero when none does; b = normalise(n x
// t). Zero vectors stay unnormalised.
inline void buildOrthonormalBasis(const Vec3<float>& n, Vec3<float>& t, Vec3<float>& b)
{
    Vec3<float> e(0.0f, 0.0f, 0.0f);
    if (n.x > -0.6f && n.x < 0.6f) {
        e = Vec3<float>(1.0f, 0.0f, 0.0f);
    } else if (n.y > -0.6f && n.y < 0.6f) {
        e = Vec3<float>(0.0f, 1.0f, 0.0f);
    } else if (n.z > -0.6f && n.z < 0.6f) {
        e = Vec3<float>(0.0f, 0.0f, 1.0f);
    }
    t = vecops::normalized(vecops::cross(e, n));
    b = vecops::normalized(vecops::cross(n, t));
}

} // namespace zr
