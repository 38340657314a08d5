// The scale of the lengths the renderer picks for its own reasons: a box's
// padding, a lookup's margin, a walk's tolerance, how far a cached point is
// lifted off its surface. Each was chosen for a scene about a metre or more
// across, where it stays as it is; in a scene drawn smaller it shrinks with
// the scene, so that a room drawn in millimetres' thousandths bakes as the
// same room drawn in metres (a margin of 0.01 is a hundredth of a 1 x 1 x 1
// box, but five times a room 0.002 across).
#pragma once

#include "platform/surfaceoffset.h"
#include "scene/boundingbox.h"

#include <algorithm>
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

// The render bias for a scene whose box is invalid, or where the rule
// below gives no usable distance.
constexpr float DEFAULT_BIAS = 0.005f;

// The chosen bias: this share of the size of what is rendered (the diagonal
// of its box), or this many float spacings at the scene's farthest
// coordinate where that is larger. The first keeps the rays' starts in
// proportion to the scene wherever it is drawn; the second follows the
// floats where the scene lies far out. Below a spacing, where rays are
// moved off by a spacing along their own line in any case (so that no
// shadow shifts sideways), half a spacing leaves that move to the rays at
// the farthest coordinates. The distance from the origin, which this used
// to follow, gave the example room moved to (1e4, 1e4, 1e4) a bias of 0.17
// against its 3.5 across: its floor 69 % dark by direct light.
constexpr double CHOSEN_BIAS_SHARE = 1e-5;
constexpr double CHOSEN_BIAS_SPACINGS = 0.5;

// The float spacing at the box's farthest coordinate.
inline double farSpacing(const BoundingBox& box)
{
    const auto far = [](float a, float b) { return std::fmax(std::fabs(a), std::fabs(b)); };
    return double(surfaceOffsetFloor(
        Vec3<float>(far(box.min.x, box.max.x), far(box.min.y, box.max.y), far(box.min.z, box.max.z))));
}

// The bias chosen for what lies in `sized` (the scene, or the part of it a
// bake serves) in a scene whose box is `reach`: rays anywhere in the scene
// need the spacing where it reaches farthest. DEFAULT_BIAS where either box
// is empty or the result is not a usable distance.
inline float chosenBias(const BoundingBox& sized, const BoundingBox& reach)
{
    if (!sized.isValid() || !reach.isValid()) {
        return DEFAULT_BIAS;
    }
    const float bias =
        float(std::max(CHOSEN_BIAS_SHARE * boxDiagonal(sized), CHOSEN_BIAS_SPACINGS * farSpacing(reach)));
    return (std::isfinite(bias) && bias > 0.0f) ? bias : DEFAULT_BIAS;
}

} // namespace zr
