// The 2D tests of the UV mesh search on points, boxes, triangles and
// segments in uv space. Boundaries count as inside throughout, so a point on
// an edge shared by two triangles lies in both.
#pragma once

#include "platform/vec.h"

#include <algorithm>
#include <cmath>

namespace zr {

// (a.x b.y - a.y b.x): positive when b turns counter-clockwise from a.
inline float cross2D(const Vec2<float>& a, const Vec2<float>& b)
{
    return a.x * b.y - a.y * b.x;
}

inline Vec2<float> sub2D(const Vec2<float>& a, const Vec2<float>& b)
{
    return Vec2<float>(a.x - b.x, a.y - b.y);
}

// Inclusive; false for a triangle of zero area.
inline bool pointInTriangle2D(const Vec2<float>& p, const Vec2<float>& a, const Vec2<float>& b, const Vec2<float>& c)
{
    if (p.x < std::min(a.x, std::min(b.x, c.x)) || p.y < std::min(a.y, std::min(b.y, c.y)) ||
        p.x > std::max(a.x, std::max(b.x, c.x)) || p.y > std::max(a.y, std::max(b.y, c.y))) {
        return false;
    }
    const Vec2<float> ab = sub2D(b, a);
    const Vec2<float> bc = sub2D(c, b);
    const Vec2<float> ac = sub2D(c, a);
    const float area = cross2D(ab, bc);
    if (area == 0.0f) {
        return false;
    }
    if (cross2D(bc, sub2D(p, b)) * area < 0.0f) {
        return false;
    }
    const float sideB = cross2D(ac, ab);
    if (sideB == 0.0f || cross2D(ac, sub2D(p, a)) * sideB < 0.0f) {
        return false;
    }
    const float sideC = cross2D(ab, ac);
    return sideC != 0.0f && cross2D(ab, sub2D(p, a)) * sideC >= 0.0f;
}

inline bool boxInsideTriangle2D(const Vec2<float>& bmin, const Vec2<float>& bmax, const Vec2<float>& a,
    const Vec2<float>& b, const Vec2<float>& c)
{
    return pointInTriangle2D(bmin, a, b, c) && pointInTriangle2D(Vec2<float>(bmax.x, bmin.y), a, b, c) &&
           pointInTriangle2D(Vec2<float>(bmin.x, bmax.y), a, b, c) && pointInTriangle2D(bmax, a, b, c);
}

// Inclusive at both ends of both segments; parallel segments never meet.
inline bool segmentsIntersect2D(const Vec2<float>& p1, const Vec2<float>& p2, const Vec2<float>& q1,
    const Vec2<float>& q2)
{
    const Vec2<float> r = sub2D(p2, p1);
    const Vec2<float> s = sub2D(q2, q1);
    const float d = cross2D(r, s);
    if (std::fabs(d) < 1e-9f) {
        return false;
    }
    const Vec2<float> w = sub2D(q1, p1);
    const float t = cross2D(w, s);
    const float u = cross2D(w, r);
    if (d > 0.0f) {
        return t >= 0.0f && t <= d && u >= 0.0f && u <= d;
    }
    return t <= 0.0f && t >= d && u <= 0.0f && u >= d;
}

// Whether an edge of the triangle crosses an edge of the box (see
// segmentsIntersect2D).
bool triangleEdgeCrossesBox2D(const Vec2<float>& bmin, const Vec2<float>& bmax, const Vec2<float>& a,
    const Vec2<float>& b, const Vec2<float>& c);

// A corner inside the box (half-open at the maximum) or an edge crossing a
// box edge. A box wholly inside the triangle is not detected. The corner
// test, which answers most calls, is inline; the crossings are not.
inline bool boxOverlapsTriangle2D(const Vec2<float>& bmin, const Vec2<float>& bmax, const Vec2<float>& a,
    const Vec2<float>& b, const Vec2<float>& c)
{
    const auto inside = [&](const Vec2<float>& k) {
        return k.x >= bmin.x && k.x < bmax.x && k.y >= bmin.y && k.y < bmax.y;
    };
    return inside(a) || inside(b) || inside(c) || triangleEdgeCrossesBox2D(bmin, bmax, a, b, c);
}

} // namespace zr
