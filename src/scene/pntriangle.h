// The cubic Bezier patch of a curved point-normal triangle (Vlachos et al.,
// "Curved PN Triangles"), measuring how far the smooth surface lies from the
// flat triangle.
#pragma once

#include "platform/vec.h"

namespace zr {

class PNTriangle {
public:
    // Normals are used as given; callers pass unit normals.
    void setup(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2, const Vec3<float>& n0,
        const Vec3<float>& n1, const Vec3<float>& n2);
    // Signed distance from the flat triangle to the patch at barycentric
    // (b1, b2): corner 1 weighs b1, corner 2 b2, corner 0 the rest.
    float evaluateOffset(const float barycentric[2]) const;

    Vec3<float> normals[3];
    Vec3<float> corners[3];
    // b201, b210, b102, b120, b012, b021.
    Vec3<float> edgePoints[6];
    Vec3<float> b111;
};

} // namespace zr
