// The scale of the lengths the renderer picks for its own reasons: a box's
// padding, a lookup's margin, a walk's tolerance, how far a cached point is
// lifted off its surface. Each was chosen for a scene about a metre or more
// across, where it stays as it is; in a scene drawn smaller it shrinks with
// the scene, so that a room drawn in millimetres' thousandths bakes as the
// same room drawn in metres (a margin of 0.01 is a hundredth of a 1 x 1 x 1
// box, but five times a room 0.002 across).
#pragma once

#include "scene/boundingbox.h"

#include <cmath>

namespace zr {

// The length of the box's diagonal, in double precision so that a box far
// from the origin or past the floats' range keeps its size.
inline double boxDiagonal(const BoundingBox& box)
{
    const double dx = double(box.max.x) - box.min.x, dy = double(box.max.y) - box.min.y,
                 dz = double(box.max.z) - box.min.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The factor by which such a length is scaled in a scene whose box is
// `box`: its diagonal where that is below 1, else 1 (also for an empty or
// broken box, and for one without extent).
inline float lengthScale(const BoundingBox& box)
{
    if (!box.isValid()) {
        return 1.0f;
    }
    const double diagonal = boxDiagonal(box);
    return diagonal > 0.0 && diagonal < 1.0 ? float(diagonal) : 1.0f;
}

} // namespace zr
