// Geometry on axis-aligned boxes shared by the grid and the primitives.
#pragma once

#include "intersect/boundingbox.h"

namespace zr {

// Whether the triangle (p0, p1, p2) and the box overlap; touching counts.
bool triangleBoxOverlap(const BoundingBox& box, const float* p0, const float* p1, const float* p2);

} // namespace zr
