// Geometry on axis-aligned boxes shared by the grid and the primitives.
#pragma once

#include "scene/boundingbox.h"

namespace zr {

// Whether the triangle (p0, p1, p2) and the box overlap; touching counts.
bool triangleBoxOverlap(const BoundingBox& box, const float* p0, const float* p1, const float* p2);

// The same test for one triangle and four boxes given by their centres and
// half extents (lane i of each array is box i): bit i of the result is
// set when box i overlaps, exactly as triangleBoxOverlap decides it for
// the box with that centre and half extent. Needs every coordinate finite
// and below OVERLAP4_LIMIT in magnitude, so that no product overflows.
int triangleBoxOverlap4(const float* p0, const float* p1, const float* p2, const float (*centre)[4],
    const float (*half)[4]);

constexpr float OVERLAP4_LIMIT = 1e12f;

// Writes box's centre and half extent into lane `lane` of the four-box
// test's arrays.
inline void setOverlap4Lane(float (*centre)[4], float (*half)[4], int lane, const BoundingBox& box)
{
    const Vec3<float> c = box.getCenter(), h = box.getHalfExtent();
    centre[0][lane] = c.x;
    centre[1][lane] = c.y;
    centre[2][lane] = c.z;
    half[0][lane] = h.x;
    half[1][lane] = h.y;
    half[2][lane] = h.z;
}

} // namespace zr
