// Moving triangles (Möller-Trumbore on interpolated corners) and cylinders,
// whose cell test is the oriented-box separating-axis test of Gottschalk,
// Lin and Manocha, "OBBTree" (1996).
#include "intersect/intersectmotion.h"

#include "platform/vecops.h"
#include "scene/motionblur.h"
#include "scene/primitive.h"

#include <cmath>

namespace zr {

namespace {

using vecops::add;
using vecops::cross;
using vecops::dot;
using vecops::mul;
using vecops::sub;

// v normalised by the refined estimate; the zero vector when v.v is not
// above 0.
inline Vec3<float> fastNormalized(const Vec3<float>& v)
{
    const float s = dot(v, v);
    // Written as a negated comparison so that a NaN squared length also ends in the zero vector.
    if (!(s > 0.0f)) {
        return {0.0f, 0.0f, 0.0f};
    }
    return mul(v, reciprocalSqrt(s));
}

} // namespace

IntersectMotionTriangle::IntersectMotionTriangle(const MotionTriangle* motionTriangle_, uint8_t segment_)
    : segment(segment_), motionTriangle(motionTriangle_)
{
    init(MotionBlurHandler::global());
}

IntersectMotionTriangle::IntersectMotionTriangle(const MotionTriangle* motionTriangle_, uint8_t segment_,
    const MotionBlurHandler& handler)
    : segment(segment_), motionTriangle(motionTriangle_)
{
    init(handler);
}

// Keeps each corner as a start position plus its change over the segment, so intersect can place
// it at any time inside as p + f * d. Segment 2 reads samples 2 and 3, so the handler has to
// answer for one sample past the segment number.
void IntersectMotionTriangle::init(const MotionBlurHandler& handler)
{
    Vec3<float> end[3], start[3];
    handler.interpolateMotionTriangle(*motionTriangle->triangle, *motionTriangle->instance, int32_t(segment) + 1, end);
    handler.interpolateMotionTriangle(*motionTriangle->triangle, *motionTriangle->instance, int32_t(segment), start);
    p0 = start[0];
    p1 = start[1];
    p2 = start[2];
    d0 = sub(end[0], start[0]);
    d1 = sub(end[1], start[1]);
    d2 = sub(end[2], start[2]);
}

// Between the two samples each corner moves in a straight line, so the six end positions enclose
// the triangle at every moment of the segment.
BoundingBox& IntersectMotionTriangle::getBounds(BoundingBox& box) const
{
    box = BoundingBox();
    box.extend(p0);
    box.extend(add(p0, d0));
    box.extend(p1);
    box.extend(add(p1, d1));
    box.extend(p2);
    box.extend(add(p2, d2));
    return box;
}

// Conservative: the bounds of the whole sweep are compared, so a cell that the triangle never
// touches can still be accepted.
bool IntersectMotionTriangle::boxOverlap(const BoundingBox& box) const
{
    BoundingBox own;
    getBounds(own);
    return BoundingBox::overlaps(own, box);
}

bool IntersectMotionTriangle::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance* instanceArg) const
{
    const Instance* inst = instanceArg ? instanceArg : motionTriangle->instance;
    if (!isVisibleTo(ray, inst->renderStats.mask)) {
        return false;
    }
    const float w = MotionBlurHandler::global().sampleSpacing;
    const float t0 = float(segment) * w;
    const float t1 = float(segment + 1) * w;
    // Both ends of the window are inclusive. With a spacing of 0.25, segment 2 covers 0.5 to 0.75,
    // and a ray at time 0.6 gets f = 0.4 below.
    if (t0 > ray.time || ray.time > t1) {
        return false;
    }
    const float f = (ray.time - t0) / (t1 - t0);
    const Vec3<float> c0 = add(p0, mul(d0, f));
    const Vec3<float> c1 = add(p1, mul(d1, f));
    const Vec3<float> c2 = add(p2, mul(d2, f));
    // Two-sided whatever the instance's flags say.
    const Vec3<float> e1 = sub(c1, c0);
    const Vec3<float> e2 = sub(c2, c0);
    const Vec3<float> p = cross(ray.direction, e2);
    // A ray parallel to the triangle gives a determinant of 0. That needs no test here, because t
    // then comes out infinite or NaN and fails the range check below.
    const float inv = 1.0f / dot(e1, p);
    const Vec3<float> tv = sub(ray.origin, c0);
    const float u = dot(tv, p) * inv;
    // The slack here and in the next test accepts points just outside an edge, so that rounding is
    // less likely to open a gap between neighbouring triangles.
    if (u < -1e-6f) {
        return false;
    }
    const Vec3<float> q = cross(tv, e1);
    const float v = dot(ray.direction, q) * inv;
    if (v < -1e-6f || u + v > 1.000001f) {
        return false;
    }
    const float t = dot(e2, q) * inv;
    if (!(t > 1e-6f && t < maxT)) {
        return false;
    }
    // Written only after the last test has passed, so a miss leaves the caller's record as it was.
    hit.primitive = motionTriangle;
    hit.instance = inst;
    hit.intersectable = this;
    hit.t = t;
    hit.u = u;
    hit.v = v;
    hit.hasNormal = 0;
    propagateRayFlag(&ray, RAY_FLAG_MOTION);
    return true;
}

OrientedBox::OrientedBox(const BoundingBox& box)
    : axes{Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f)},
      centre(box.getCenter())
{
    const Vec3<float> h = box.getHalfExtent();
    halfExtent[0] = h.x;
    halfExtent[1] = h.y;
    halfExtent[2] = h.z;
}

// Works in a's frame and looks for an axis on which the projected centre distance exceeds the sum
// of the projected half extents; one such axis proves the boxes apart. The face axes of a come
// first, then those of b, then the nine cross products. The axes of each box must be perpendicular
// unit vectors.
bool OrientedBox::overlaps(const OrientedBox& a, const OrientedBox& b)
{
    float r[3][3], absR[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = dot(a.axes[i], b.axes[j]);
            absR[i][j] = std::fabs(r[i][j]);
        }
    }
    const Vec3<float> d = sub(b.centre, a.centre);
    const float t[3] = {dot(d, a.axes[0]), dot(d, a.axes[1]), dot(d, a.axes[2])};
    const float* ea = a.halfExtent;
    const float* eb = b.halfExtent;
    for (int i = 0; i < 3; ++i) {
        const float ra = ea[i];
        const float rb = eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2];
        // Strictly greater, so touching boxes overlap. For aligned boxes of half extent 1, a
        // centre distance of 2 passes and 2.5 separates them.
        if (std::fabs(t[i]) > ra + rb) {
            return false;
        }
    }
    for (int j = 0; j < 3; ++j) {
        const float ra = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
        const float rb = eb[j];
        // The centre offset is already expressed along a's axes, so the column r[.][j] projects it
        // onto b's axis j.
        if (std::fabs(t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j]) > ra + rb) {
            return false;
        }
    }
    // A_i x B_j.
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float ra = ea[i1] * absR[i2][j] + ea[i2] * absR[i1][j];
            const float rb = eb[j1] * absR[i][j2] + eb[j2] * absR[i][j1];
            // For i = 0 the axis is (0, -r[2][j], r[1][j]) in a's frame. It is not normalised,
            // which does no harm as both sides scale alike. If the two axes are exactly parallel,
            // both sides are 0 and nothing is separated.
            if (std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > ra + rb) {
                return false;
            }
        }
    }
    return true;
}

IntersectCylinder::IntersectCylinder(const Vec3<float>& start, const Vec3<float>& end, float r0_, float r1_,
    float a0_, float a1_, const LineSegment* segment_, const Instance* instance_)
    : segment(segment_), instance(instance_), p0(start), axis(sub(end, start)), a0(a0_), a1(a1_), r0(r0_), r1(r1_)
{
    length = std::sqrt(dot(axis, axis));
    invLength = 1.0f / length;
}

BoundingBox& IntersectCylinder::getBounds(BoundingBox& box) const
{
    // Padding by the larger radius on every side covers both ends whatever the taper or direction
    // of the axis.
    const float rmax = r1 > r0 ? r1 : r0;
    box = BoundingBox();
    box.extend(p0);
    box.extend(add(p0, axis));
    box.min = sub(box.min, Vec3<float>(rmax, rmax, rmax));
    box.max = add(box.max, Vec3<float>(rmax, rmax, rmax));
    return box;
}

bool IntersectCylinder::boxOverlap(const BoundingBox& box) const
{
    const OrientedBox a(box);
    const float rmax = r1 > r0 ? r1 : r0;
    OrientedBox b;
    b.centre = add(p0, mul(axis, 0.5f));
    b.axes[0] = fastNormalized(axis);
    const Vec3<float>& x = b.axes[0];
    // This is x.y * x minus the y unit vector, hence perpendicular to x, provided x is already
    // normalised. An axis of (1, 0, 0) gives (0, -1, 0) here and (0, 0, 1) for the third.
    b.axes[1] = fastNormalized(Vec3<float>(x.x * x.y, -(x.x * x.x + x.z * x.z), x.y * x.z));
    b.axes[2] = fastNormalized(cross(b.axes[1], b.axes[0]));
    b.halfExtent[0] = (length + 2.0f * rmax) / 2.0f;
    b.halfExtent[1] = rmax / 2.0f;
    b.halfExtent[2] = rmax / 2.0f;
    return OrientedBox::overlaps(a, b);
}

bool IntersectCylinder::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance* instanceArg) const
{
    const Instance* inst = instanceArg ? instanceArg : instance;
    if (!isVisibleTo(ray, inst->renderStats.mask)) {
        return false;
    }
    const Vec3<float> q = sub(ray.origin, p0);
    const Vec3<float> n = cross(ray.direction, axis);
    const float nn = dot(n, n);
    const float dist = std::fabs(dot(n, q));
    const float rmax = r1 > r0 ? r1 : r0;
    // Compares the distance between the ray's line and the axis line with the larger radius, both
    // squared and scaled by nn to avoid a root and a division. A parallel ray has nn = 0 and is
    // rejected here, so the division by nn below must stay after this test.
    if (!(rmax * rmax * nn > dist * dist)) {
        return false;
    }
    // The ray parameter at which the ray comes closest to the axis line.
    const float tc = -dot(cross(q, axis), n) / nn;
    if (tc < 0.0f || tc > maxT) {
        return false;
    }
    const float t = tc - rmax / 2.0f;
    const float s = dot(sub(add(ray.origin, mul(ray.direction, t)), p0), axis) * invLength;
    if (s < -r0 / 2.0f || s > length + r1 / 2.0f) {
        return false;
    }
    // The axis is not normalised, so invLength is applied twice: with length 4, a dot product of 8
    // gives s = 2 and f = 0.5.
    const float f = s * invLength;
    if (!(r0 + (r1 - r0) * f >= dist * std::sqrt(1.0f / nn) && t > 1e-6f)) {
        return false;
    }
    hit.primitive = segment;
    hit.instance = inst;
    hit.intersectable = this;
    hit.t = t;
    // For a cylinder u is the fraction along the axis, not a barycentric coordinate, and v is the
    // interpolated end value: a0 = 0, a1 = 10 and f = 0.25 give 2.5.
    hit.u = f;
    hit.v = a0 + (a1 - a0) * f;
    hit.hasNormal = 0;
    return true;
}

} // namespace zr
