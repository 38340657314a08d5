/*
 * Builds the control points of a cubic patch from three corners and their normals, then measures
 * how far that patch departs from the flat triangle. setup must run before evaluateOffset, which
 * reads only the stored points and normals.
 */
#include "scene/pntriangle.h"

#include "platform/vecops.h"

#include <cmath>

namespace zr {

using namespace vecops;

void PNTriangle::setup(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2, const Vec3<float>& n0,
    const Vec3<float>& n1, const Vec3<float>& n2)
{
    corners[0] = p0;
    corners[1] = p1;
    corners[2] = p2;
    normals[0] = n0;
    normals[1] = n1;
    normals[2] = n2;
    const float third = 0.33333334f;
    const auto edgePoint = [&](int i, int j) {
        // w is the height of corner j above corner i's tangent plane. Removing it drops the point
        // one third along the edge onto that plane; when the normal is perpendicular to the edge,
        // w is 0 and the point stays on the edge.
        const float w = dot(sub(corners[j], corners[i]), normals[i]);
        return mul(sub(add(mul(corners[i], 2.0f), corners[j]), mul(normals[i], w)), third);
    };
    // This order must match the names evaluateOffset gives the edge points: pair {0, 2} is b201,
    // nearer corner 0.
    const int pairs[6][2] = {{0, 2}, {0, 1}, {2, 0}, {1, 0}, {2, 1}, {1, 2}};
    Vec3<float> sum(0.0f, 0.0f, 0.0f);
    for (int e = 0; e < 6; ++e) {
        edgePoints[e] = edgePoint(pairs[e][0], pairs[e][1]);
        sum = add(sum, edgePoints[e]);
    }
    const Vec3<float> E = mul(sum, 0.16666667f);
    const Vec3<float> V = mul(add(add(p0, p1), p2), third);
    b111 = add(E, mul(sub(E, V), 0.5f));
}

float PNTriangle::evaluateOffset(const float barycentric[2]) const
{
    const float b1 = barycentric[0], b2 = barycentric[1];
    const float w = 1.0f - b1 - b2;
    const Vec3<float>& b201 = edgePoints[0];
    const Vec3<float>& b210 = edgePoints[1];
    const Vec3<float>& b102 = edgePoints[2];
    const Vec3<float>& b120 = edgePoints[3];
    const Vec3<float>& b012 = edgePoints[4];
    const Vec3<float>& b021 = edgePoints[5];
    Vec3<float> s = add(add(mul(corners[0], w * w * w), mul(corners[1], b1 * b1 * b1)), mul(corners[2], b2 * b2 * b2));
    Vec3<float> inner = add(add(mul(b210, w * w * b1), mul(b120, w * b1 * b1)), mul(b201, w * w * b2));
    inner = add(inner, add(add(mul(b021, b1 * b1 * b2), mul(b102, w * b2 * b2)), mul(b012, b1 * b2 * b2)));
    s = add(add(s, mul(inner, 3.0f)), mul(b111, 6.0f * w * b1 * b2));
    const Vec3<float> flat = add(add(mul(corners[0], w), mul(corners[1], b1)), mul(corners[2], b2));
    const Vec3<float> d = sub(s, flat);
    const Vec3<float> n = add(add(mul(normals[0], w), mul(normals[1], b1)), mul(normals[2], b2));
    const float length = std::sqrt(dot(d, d));
    // Only the sign of the dot product matters, so the blended normal needs no normalizing.
    return dot(d, n) < 0.0f ? -length : length;
}

} // namespace zr
