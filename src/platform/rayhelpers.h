// Per-ray arithmetic shared by the intersection, shading and GI code.
#pragma once

namespace zr {

// |a x b| for a = v[0..2], b = v[3..5]; applied to a ray differential it is
// the area of the ray's footprint.
float crossProductLength(const float* v);

} // namespace zr
