// Per-ray services shared by the scene, intersection, sampling and GI code.
#pragma once

namespace zr {

struct Ray;
class TLSData;

// Gives the ray the calling thread's next ray id (wrapping after 2^32) and
// returns that thread's data. A thread without data (the work server's)
// gets id 0 and null.
TLSData* assignRayId(Ray& ray);

// |a x b| for a = v[0..2], b = v[3..5]; applied to a ray differential it is
// the area of the ray's footprint.
float crossProductLength(const float* v);

} // namespace zr
