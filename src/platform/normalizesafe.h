// Unit vectors for directions the scene loader and the passes derive; a zero
// vector stays zero.
#pragma once

#include "platform/vecops.h"

namespace zr {

inline void normalizeSafe(const Vec3<float>& vector, Vec3<float>& out)
{
    out = vecops::normalized(vector);
}

} // namespace zr
