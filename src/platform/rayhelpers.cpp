/*
 * Builds the cross product's components and takes their Euclidean length: (1,0,0) and (0,2,0) give
 * 2.
 */
#include "platform/rayhelpers.h"

#include <cmath>

namespace zr {

float crossProductLength(const float* v)
{
    const float x = v[1] * v[5] - v[2] * v[4];
    const float y = v[2] * v[3] - v[0] * v[5];
    const float z = v[0] * v[4] - v[1] * v[3];
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace zr
