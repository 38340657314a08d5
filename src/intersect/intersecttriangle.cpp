// Ray-triangle test of Möller and Trumbore, "Fast, Minimum Storage
// Ray/Triangle Intersection" (1997), scalar and four triangles at a time.
#include "intersect/intersecttriangle.h"

#include "intersect/boxgeometry.h"
#include "intersect/fourwide.h"
#include "scene/triangle.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace zr {

// Only one corner and two edges are kept, which is the form the ray test needs; the other corners
// are rebuilt by addition where a box is involved.
IntersectTriangle::IntersectTriangle(const Vec3<float>& c0, const Vec3<float>& c1, const Vec3<float>& c2,
    const Triangle* triangle_, const Instance* instance_)
    : triangle(triangle_), instance(instance_), p0{c0.x, c0.y, c0.z},
      e1{c1.x - c0.x, c1.y - c0.y, c1.z - c0.z}, e2{c2.x - c0.x, c2.y - c0.y, c2.z - c0.z}
{
}

bool IntersectTriangle::boxOverlap(const BoundingBox& box) const
{
    const float c1[3] = {p0[0] + e1[0], p0[1] + e1[1], p0[2] + e1[2]};
    const float c2[3] = {p0[0] + e2[0], p0[1] + e2[1], p0[2] + e2[2]};
    return triangleBoxOverlap(box, p0, c1, c2);
}

BoundingBox& IntersectTriangle::getBounds(BoundingBox& box) const
{
    box = BoundingBox();
    box.extend(Vec3<float>(p0[0], p0[1], p0[2]));
    box.extend(Vec3<float>(p0[0] + e1[0], p0[1] + e1[1], p0[2] + e1[2]));
    box.extend(Vec3<float>(p0[0] + e2[0], p0[1] + e2[1], p0[2] + e2[2]));
    return box;
}

bool IntersectTriangle::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance* instanceArg, float near) const
{
    const Instance* inst = instanceArg ? instanceArg : instance;
    const uint32_t flags = inst->renderStats.mask;
    if (!isVisibleTo(ray, flags)) {
        return false;
    }
    const float dx = ray.direction.x, dy = ray.direction.y, dz = ray.direction.z;
    // Culls a single-sided triangle when the ray runs along its normal e1 x e2. With edges (1, 0,
    // 0) and (0, 1, 0) the normal is (0, 0, 1): direction (0, 0, -1) goes on and (0, 0, 1) is
    // dropped, and the opposite flag swaps the two.
    if (!(flags & RENDER_FLAG_DOUBLE_SIDED)) {
        const float nx = e1[1] * e2[2] - e1[2] * e2[1];
        const float ny = e1[2] * e2[0] - e1[0] * e2[2];
        const float nz = e1[0] * e2[1] - e1[1] * e2[0];
        const float s = (flags & RENDER_FLAG_OPPOSITE) ? -1.0f : 1.0f;
        if (s * (dx * nx + dy * ny + dz * nz) > 0.0f) {
            return false;
        }
    }
    // With corner (0, 0, 0), edges (1, 0, 0) and (0, 1, 0), and a ray from (0.25, 0.5, 2) along
    // (0, 0, -1), the steps below give det = 1, u = 0.25, v = 0.5 and t = 2.
    const float px = dy * e2[2] - dz * e2[1];
    const float py = dz * e2[0] - dx * e2[2];
    const float pz = dx * e2[1] - dy * e2[0];
    const float det = e1[0] * px + e1[1] * py + e1[2] * pz;
    // A determinant of 0 is let through: t becomes infinite or NaN, and the negated range test
    // further down rejects it.
    const float inv = 1.0f / det;
    const float tx = ray.origin.x - p0[0], ty = ray.origin.y - p0[1], tz = ray.origin.z - p0[2];
    const float u = (tx * px + ty * py + tz * pz) * inv;
    if (u < 0.0f) {
        return false;
    }
    const float qx = ty * e1[2] - tz * e1[1];
    const float qy = tz * e1[0] - tx * e1[2];
    const float qz = tx * e1[1] - ty * e1[0];
    const float v = (dx * qx + dy * qy + dz * qz) * inv;
    // Points exactly on an edge count as hits. u needs no upper test of its own, since v >= 0 and
    // u + v <= 1 already limit it.
    if (v < 0.0f || u + v > 1.0f) {
        return false;
    }
    const float t = (e2[0] * qx + e2[1] * qy + e2[2] * qz) * inv;
    if (!(t > near && t < maxT)) {
        return false;
    }
    hit.primitive = triangle;
    hit.instance = inst;
    hit.intersectable = this;
    hit.t = t;
    hit.u = u;
    hit.v = v;
    hit.hasNormal = 0;
    return true;
}

IntersectSSETriangle::IntersectSSETriangle()
    : p0x(_mm_setzero_ps()), p0y(_mm_setzero_ps()), p0z(_mm_setzero_ps()), e1x(_mm_setzero_ps()),
      e1y(_mm_setzero_ps()), e1z(_mm_setzero_ps()), e2x(_mm_setzero_ps()), e2y(_mm_setzero_ps()),
      e2z(_mm_setzero_ps()), triangles{}, instances{}
{
}

IntersectSSETriangle::IntersectSSETriangle(const IntersectSSETriangle& other)
    : Intersectable(other), count(other.count), p0x(other.p0x), p0y(other.p0y), p0z(other.p0z), e1x(other.e1x),
      e1y(other.e1y), e1z(other.e1z), e2x(other.e2x), e2y(other.e2y), e2z(other.e2z), triangles{}, instances{}
{
    // The geometry lanes are copied whole, but pointers only for lanes in use; the rest stay null.
    for (int i = 0; i < count && i < 4; ++i) {
        triangles[i] = other.triangles[i];
        instances[i] = other.instances[i];
    }
}

namespace {

// Goes through an array to replace one float and keep the other three. The alignment is required
// by the aligned store and load.
inline void setLane(__m128& v, int lane, float value)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    f[lane] = value;
    v = _mm_load_ps(f);
}

} // namespace

void IntersectSSETriangle::addLane(const IntersectTriangle& t)
{
    // The count before the addition picks the lane, so the first four triangles fill lanes 0 to 3
    // in order, and the pointers share their index with the geometry.
    const int lane = count % 4;
    triangles[lane] = t.triangle;
    instances[lane] = t.instance;
    setLane(p0x, lane, t.p0[0]);
    setLane(p0y, lane, t.p0[1]);
    setLane(p0z, lane, t.p0[2]);
    // The edges as the difference of the rebuilt corners, in float.
    setLane(e1x, lane, (t.p0[0] + t.e1[0]) - t.p0[0]);
    setLane(e1y, lane, (t.p0[1] + t.e1[1]) - t.p0[1]);
    setLane(e1z, lane, (t.p0[2] + t.e1[2]) - t.p0[2]);
    setLane(e2x, lane, (t.p0[0] + t.e2[0]) - t.p0[0]);
    setLane(e2y, lane, (t.p0[1] + t.e2[1]) - t.p0[1]);
    setLane(e2z, lane, (t.p0[2] + t.e2[2]) - t.p0[2]);
    ++count;
}

// Picks the closest lane that the ray may actually hit. Visibility and facing are checked before a
// lane can become the best, because a culled near lane would otherwise hide a valid one behind it:
// with distances 2, 5 and 3 and the first lane culled, lane 2 wins. The outputs are set only on
// success.
bool FourWideHits::nearest(const Ray& ray, int count, const Triangle* const* triangles,
    const Instance* const* instances, const Instance* instanceArg, float maxT, int& lane,
    const Instance*& instance, float near) const
{
    alignas(16) float tl[4];
    _mm_store_ps(tl, t);
    float best = FLT_MAX;
    int bestLane = -1;
    const Instance* bestInstance = nullptr;
    const uint32_t typeMask = rayTypeMask(ray.type);
    for (int i = 0; i < count; ++i) {
        // The cheap distance test comes first, so the normal is fetched only for a lane that could
        // win. NaN fails it, and on equal distances the lower lane stays.
        if (!(tl[i] > near && tl[i] < best)) {
            continue;
        }
        const Instance* inst = instanceArg ? instanceArg : instances[i];
        const uint32_t flags = inst->renderStats.mask;
        if (!(flags & typeMask)) {
            continue;
        }
        if (!(flags & RENDER_FLAG_DOUBLE_SIDED)) {
            Vec3<float> n = triangles[i]->getGeometricNormal();
            // The triangle's normal is turned by its own instance's matrix. With instanceArg it is
            // used unchanged, so the ray direction must then be in the same space as that normal.
            if (!instanceArg && !inst->isIdentity) {
                const float* m = inst->normalMatrix.m;
                n = Vec3<float>(m[0] * n.x + m[4] * n.y + m[8] * n.z, m[1] * n.x + m[5] * n.y + m[9] * n.z,
                    m[2] * n.x + m[6] * n.y + m[10] * n.z);
            }
            const float d = n.x * ray.direction.x + n.y * ray.direction.y + n.z * ray.direction.z;
            const float s = (flags & RENDER_FLAG_OPPOSITE) ? -1.0f : 1.0f;
            // Only the sign matters, so the normal needs no unit length. Unlike the scalar test, a
            // product of exactly 0 is culled here too.
            if (!(s * d < 0.0f)) {
                continue;
            }
        }
        best = tl[i];
        bestLane = i;
        bestInstance = inst;
    }
    // maxT is applied once, to the winner: if the nearest valid lane is not below it, no other
    // lane can be.
    if (bestLane < 0 || !(best < maxT)) {
        return false;
    }
    lane = bestLane;
    instance = bestInstance;
    return true;
}

// Expects the lane and instance that nearest chose; the arrays are indexed without a range check.
void FourWideHits::fill(Intersection& hit, int lane, const Triangle* triangle, const Instance* instance,
    const Intersectable* intersectable) const
{
    alignas(16) float tl[4], ul[4], vl[4];
    _mm_store_ps(tl, t);
    _mm_store_ps(ul, u);
    _mm_store_ps(vl, v);
    hit.primitive = triangle;
    hit.instance = instance;
    hit.intersectable = intersectable;
    hit.t = tl[lane];
    hit.u = ul[lane];
    hit.v = vl[lane];
    // Cleared so that a reused record does not keep the flag of an earlier hit that supplied its
    // own normal.
    hit.hasNormal = 0;
}

bool IntersectSSETriangle::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance* instanceArg) const
{
    const FourWideHits r = testFourWide(*ray.getSimdData(), p0x, p0y, p0z, e1x, e1y, e1z, e2x, e2y, e2z);
    int lane;
    const Instance* inst;
    // lane and inst hold no value until nearest returns true, so nothing may read them before this
    // early return.
    if (!r.candidates(maxT) || !r.nearest(ray, count, triangles, instances, instanceArg, maxT, lane, inst)) {
        return false;
    }
    r.fill(hit, lane, triangles[lane], inst, this);
    return true;
}

} // namespace zr
