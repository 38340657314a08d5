// The part of a light's rectangle that a receiving point sees: the
// quadrilateral clipped at the point's horizon (Sutherland and Hodgman's
// polygon clipping, against one plane).
#pragma once

#include "platform/vec.h"

namespace zr {

enum class HorizonSide {
    // No corner lies below the plane: the whole quadrilateral is seen.
    Above,
    // No corner lies above it: nothing is seen.
    Below,
    // The plane cuts it.
    Cut,
};

// Where the convex quadrilateral `corners` lies against the plane through
// `point` with normal `normal` (of any length). When the plane cuts it, the
// part above the plane, (c - point) . normal > 0, goes to `part` in the
// corners' winding and its corner count (3 to 5) to `count`; neither is
// written otherwise.
HorizonSide clipAboveHorizon(const Vec3<float> corners[4], const Vec3<float>& point, const Vec3<float>& normal,
    Vec3<float> part[5], int& count);

} // namespace zr
