/*
 * Finds where a ray meets a triangle displaced by a shader, without storing the fine mesh. The
 * constructor wraps the displaced surface in a shell between a lower and an upper triangle, and
 * getBounds and boxOverlap work on that shell. intersect keeps the result of traverse in a
 * per-thread cache, if there is one, and compares its distance with maxT. traverse finds where the
 * ray enters and leaves the shell, then walks between those two cells from one micro-triangle to
 * the next, displacing one new corner per step. getMicroTrianglePointNormal rebuilds a single
 * micro-triangle from given u and v.
 */
#include "intersect/intersectdisplacetriangle.h"

#include "intersect/boxgeometry.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/rayhelpers.h"
#include "platform/thread.h"
#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/materialinterface.h"
#include "scene/triangle.h"

#include <cfloat>
#include <cmath>

namespace zr {

namespace {

using vecops::add;
using vecops::cross;
using vecops::dot;
using vecops::mul;
using vecops::sub;
inline Vec3<float> unit(Vec3<float> v) { return v.normalize(); }

const DisplacementShaderInterface* displacementOf(const Triangle* triangle, const Instance* instance)
{
    const MaterialInterface* m = instance->material ? instance->material : triangle->getMaterial();
    return m ? m->displacementShader : nullptr;
}

inline Vec3<float> worldCorner(const Triangle* triangle, const Instance* instance, int k)
{
    const float* p = triangle->getVertexPosition(k);
    return instance->transformPoint(Vec3<float>(p[0], p[1], p[2]));
}

inline Vec3<float> worldVertexNormal(const Triangle* triangle, const Instance* instance, int k)
{
    return unit(instance->transformNormal(triangle->getVertexNormal(k)));
}

inline bool overlapsTri(const BoundingBox& box, const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
{
    const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    return triangleBoxOverlap(box, pa, pb, pc);
}

} // namespace

IntersectDisplaceTriangle::IntersectDisplaceTriangle(const Triangle* triangle_, const Instance* instance_)
    : triangle(triangle_), instance(instance_)
{
    float lo = 0.0f, hi = 0.0f;
    if (const DisplacementShaderInterface* s = displacementOf(triangle, instance)) {
        s->getDisplacementRange(lo, hi, triangle, instance);
    }
    // An empty range would lay the two caps on each other; the padding gives the shell some
    // thickness to enter and leave.
    lo -= 1e-6f;
    hi += 1e-6f;
    const Vec3<float> nf = unit(instance->transformNormal(triangle->getGeometricNormal()));
    for (int k = 0; k < 3; ++k) {
        const Vec3<float> p = worldCorner(triangle, instance, k);
        const Vec3<float> n = worldVertexNormal(triangle, instance, k);
        // d is the cosine between the vertex normal and the face normal: with hi 0.1 and d 0.5 the
        // corner moves 0.2 along its normal to rise 0.1 above the face.
        const float d = std::fabs(dot(n, nf));
        // Along a tilted vertex normal the shell must reach further to keep
        // the displaced surface inside.
        if (d > 0.001f) {
            // A positive `lo` stays undivided, since dividing would raise the lower cap into the
            // surface; a negative `hi` is the mirror case.
            lower[k] = add(p, mul(n, lo < 0.0f ? lo / d : lo));
            upper[k] = add(p, mul(n, hi > 0.0f ? hi / d : hi));
        } else {
            lower[k] = add(p, mul(n, lo));
            upper[k] = add(p, mul(n, hi));
        }
    }
}

const DisplacementShaderInterface* IntersectDisplaceTriangle::shader() const
{
    return displacementOf(triangle, instance);
}

BoundingBox& IntersectDisplaceTriangle::getBounds(BoundingBox& box) const
{
    box = BoundingBox();
    for (int k = 0; k < 3; ++k) {
        box.extend(lower[k]);
        box.extend(upper[k]);
    }
    return box;
}

bool IntersectDisplaceTriangle::boxOverlap(const BoundingBox& box) const
{
    if (overlapsTri(box, lower[0], lower[1], lower[2]) || overlapsTri(box, upper[0], upper[1], upper[2])) {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if (overlapsTri(box, lower[i], lower[j], upper[j]) || overlapsTri(box, lower[i], upper[j], upper[i])) {
            return true;
        }
        // The triple product below is zero when the edge and both normals share a plane, and then
        // the side is flat and one split covers it. The edge is not normalised, so longer edges
        // reach the limit with less twist.
        const Vec3<float> pi = worldCorner(triangle, instance, i);
        const Vec3<float> pj = worldCorner(triangle, instance, j);
        const Vec3<float> ni = worldVertexNormal(triangle, instance, i);
        const Vec3<float> nj = worldVertexNormal(triangle, instance, j);
        // A twisted side patch is not covered by one diagonal's triangles.
        if (std::fabs(dot(nj, cross(ni, sub(pj, pi)))) > 0.01f) {
            if (overlapsTri(box, lower[i], lower[j], upper[i]) || overlapsTri(box, lower[j], upper[j], upper[i])) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// A crossing of one shell face; t stays FLT_MAX when there is none. For a flat triangle u and v
// are the weights of its second and third corner, for a side patch its two parameters.
struct FaceHit {
    float u = 0.0f, v = 0.0f, t = FLT_MAX;
};

// Flat triangle crossing, any distance; NaN never crosses.
bool flatCrossing(const Vec3<float>& o, const Vec3<float>& d, const Vec3<float>& a, const Vec3<float>& b,
    const Vec3<float>& c, FaceHit& out)
{
    const Vec3<float> e1 = sub(b, a), e2 = sub(c, a);
    const Vec3<float> p = cross(d, e2);
    const float det = dot(e1, p);
    if (!(std::fabs(det) >= 1e-12f)) {
        return false;
    }
    const float inv = 1.0f / det;
    const Vec3<float> tv = sub(o, a);
    const float u = dot(tv, p) * inv;
    if (!(u >= -1e-12f)) {
        return false;
    }
    const Vec3<float> q = cross(tv, e1);
    const float v = dot(d, q) * inv;
    if (!(v >= -1e-12f) || !(u + v <= 1.0f)) {
        return false;
    }
    out.u = u;
    out.v = v;
    // The distance may be negative: traverse needs the face behind the origin when a ray starts
    // inside the shell.
    out.t = dot(e2, q) * inv;
    return true;
}

// The cross product with the ray direction removes any part of w along the ray, so e1Of and e2Of
// give two equations in u and v that are free of t.
inline float e1Of(const Vec3<float>& w, const Vec3<float>& r)
{
    const Vec3<float> c = cross(w, r);
    return c.x - c.y;
}

inline float e2Of(const Vec3<float>& w, const Vec3<float>& r)
{
    const Vec3<float> c = cross(w, r);
    return c.x + c.z;
}

// Ray against the bilinear patch P00, P01, P10, P11: Ramsey, Potter and
// Hansen, "Ray Bilinear Patch Intersections" (2004). Fills up to two
// crossings; true when one received a distance.
bool intersectBilinearPatch(const Vec3<float>& o, const Vec3<float>& r, const Vec3<float>& p00,
    const Vec3<float>& p01, const Vec3<float>& p10, const Vec3<float>& p11, FaceHit& first, FaceHit& second)
{
    const Vec3<float> a = add(sub(sub(p11, p10), p01), p00);
    const Vec3<float> b = sub(p10, p00);
    const Vec3<float> c = sub(p01, p00);
    const Vec3<float> dd = sub(p00, o);
    const float a1 = e1Of(a, r), b1 = e1Of(b, r), c1 = e1Of(c, r), d1 = e1Of(dd, r);
    const float a2 = e2Of(a, r), b2 = e2Of(b, r), c2 = e2Of(c, r), d2 = e2Of(dd, r);
    // Eliminating u from the two equations leaves A v^2 + B v + C = 0.
    const float A = a2 * c1 - a1 * c2;
    const float B = (b2 * c1 - b1 * c2) + (a2 * d1 - a1 * d2);
    const float C = b2 * d1 - b1 * d2;
    float roots[2];
    int count = 0;
    // With A zero the equation is linear, as for a side whose opposite edges are parallel and
    // equal; with B zero as well there is no single root to take.
    if (A == 0.0f) {
        if (B == 0.0f) {
            return false;
        }
        roots[count++] = -C / B;
    } else {
        const float D = B * B - 4.0f * A * C;
        if (!(D >= 0.0f)) {
            return false;
        }
        if (D == 0.0f) {
            roots[count++] = -B / (2.0f * A);
        } else {
            // Giving the square root the sign of B avoids subtracting nearly equal numbers. For A
            // 1, B -5 and C 6, D is 1 and q is 3, so the roots are 6 / 3 = 2 and 3 / 1 = 3.
            const float q = -0.5f * (B + std::copysign(std::sqrt(D), B));
            roots[count++] = C / q;
            roots[count++] = q / A;
        }
    }
    auto uOf = [&](float v) {
        const float e = a2 * v + b2;
        const float f = (a2 - a1) * v + b2 - b1;
        return std::fabs(f) > std::fabs(e) ? ((c1 - c2) * v + d1 - d2) / f : -(c2 * v + d2) / e;
    };
    const int axis = (std::fabs(r.x) >= std::fabs(r.y) && std::fabs(r.x) >= std::fabs(r.z)) ? 0
                     : (std::fabs(r.y) >= std::fabs(r.z))                               ? 1
                                                                                        : 2;
    auto tOf = [&](float u, float v) {
        const Vec3<float> p = add(add(add(mul(a, u * v), mul(b, u)), mul(c, v)), p00);
        const float pc[3] = {p.x, p.y, p.z}, oc[3] = {o.x, o.y, o.z}, rc[3] = {r.x, r.y, r.z};
        return (pc[axis] - oc[axis]) / rc[axis];
    };
    // The upper end is open because u = 1 on one side of the shell is u = 0 on the next. NaN fails
    // the test as well.
    auto usable = [](float x) { return x > -1e-12f && x < 1.0f; };
    first = FaceHit();
    second = FaceHit();
    // Two roots in range can mean two crossings of a curved patch. If only the second has a usable
    // u it goes into `first`, so `first` is filled whenever the result is true.
    const bool both = count == 2 && usable(roots[0]) && usable(roots[1]);
    if (both) {
        const float u0 = uOf(roots[0]);
        if (!usable(u0)) {
            const float u1 = uOf(roots[1]);
            if (!usable(u1)) {
                return false;
            }
            first = FaceHit{u1, roots[1], tOf(u1, roots[1])};
            return true;
        }
        first = FaceHit{u0, roots[0], tOf(u0, roots[0])};
        const float u1 = uOf(roots[1]);
        if (u1 > 1e-12f && u1 < 1.0f) {
            second = FaceHit{u1, roots[1], tOf(u1, roots[1])};
        }
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (usable(roots[i])) {
            const float u = uOf(roots[i]);
            if (!usable(u)) {
                return false;
            }
            first = FaceHit{u, roots[i], tOf(u, roots[i])};
            return true;
        }
    }
    return false;
}

// trunc() of a cell coordinate; NaN and far values give a cell outside
// the triangle instead of an undefined conversion.
inline int32_t cellIndex(float x)
{
    if (!(x > -1e6f && x < 1e6f)) {
        return -1;
    }
    return int32_t(x);
}

struct MicroVertex {
    Vec3<float> p; // displaced position
    Vec3<float> n; // unit normal before displacement
    float u, v;
};

// Here u and v are weights on the whole triangle, not on a micro-triangle. The shader is handed a
// hit record at the undisplaced point, with t as its distance from the ray origin; without a
// shader the point stays where it is.
MicroVertex microVertex(const Ray& ray, const DisplacementShaderInterface* shader, const Triangle* triangle,
    const Instance* instance, const Intersectable* owner, float u, float v)
{
    MicroVertex m;
    m.u = u;
    m.v = v;
    const Vec3<float> p = instance->transformPoint(triangle->interpolatePosition(u, v));
    m.n = unit(instance->transformNormal(triangle->interpolateNormal(u, v)));
    Intersection record;
    record.primitive = triangle;
    record.instance = instance;
    record.intersectable = owner;
    const Vec3<float> off = sub(p, ray.origin);
    record.t = std::sqrt(dot(off, off));
    record.u = u;
    record.v = v;
    record.hasNormal = 0;
    const float d = shader ? shader->displace(record, ray) : 0.0f;
    m.p = add(p, mul(m.n, d));
    return m;
}

// Initial micro-triangle direction for an entry through a cap, by the sign
// codes of exit minus entry cell.
const uint8_t UPRIGHT_START[27] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 0, 0, 1, 0, 1, 1, 2, 2, 2, 2, 0, 2, 0, 0, 0};
const uint8_t INVERTED_START[27] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2, 2, 0, 1, 0, 0, 1, 0};

inline int signCode(int32_t d)
{
    return d == 0 ? 0 : (d > 0 ? 1 : 2);
}

} // namespace

bool IntersectDisplaceTriangle::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance*) const
{
    if (!isVisibleTo(ray, instance->renderStats.mask)) {
        return false;
    }
    const DisplacementShaderInterface* s = shader();
    TLSData* data = getCurrentThreadData();
    TLSEntryTable* table = data ? data->table72 : nullptr;
    if (!table || table->entrySize() < sizeof(DisplaceCacheEntry)) {
        // No per-thread cache: traverse every time.
        Intersection found;
        const bool result = traverse(ray, found, s ? s->subDivision : 1, s && s->adaptive);
        if (result && maxT > found.t) {
            hit = found;
            return true;
        }
        hit.t = -1.0f;
        return false;
    }
    bool cached = false;
    DisplaceCacheEntry* entry = table->lookupAs<DisplaceCacheEntry>(this, cached);
    // A triangle that overlaps several voxels can be offered to one ray more than once. A stored
    // result is reused only if both the triangle and the ray id match, so different rays must
    // carry different ids.
    if (!cached || entry->rayId != ray.id) {
        Intersection found;
        // traverse knows nothing of maxT, which lets the stored result, hit or miss, answer later
        // calls with another maxT.
        const bool result = traverse(ray, found, s ? s->subDivision : 1, s && s->adaptive);
        entry->hit = result ? 1 : 0;
        if (result) {
            entry->record = found;
        }
        entry->rayId = ray.id;
    }
    if (entry->hit && maxT > entry->record.t) {
        hit = entry->record;
        return true;
    }
    hit.t = -1.0f;
    return false;
}

uint32_t IntersectDisplaceTriangle::adaptiveSubDivision(const Ray& ray, float t) const
{
    const DisplacementShaderInterface* s = shader();
    if (!s) {
        return 1;
    }
    const Vec3<float> p0 = worldCorner(triangle, instance, 0);
    const Vec3<float> p1 = worldCorner(triangle, instance, 1);
    const Vec3<float> p2 = worldCorner(triangle, instance, 2);
    const Vec3<float> c = cross(sub(p2, p0), sub(p1, p0));
    const float length = std::sqrt(dot(c, c));
    const Vec3<float> n = mul(c, 1.0f / length);
    const float size = s->adaptiveScale * length;
    RayDifferential moved;
    ray.differential.transfer(moved, n, ray.direction, t);
    const float footprint = crossProductLength(&moved.dPdx.x);
    // The number of micro-triangles grows with the square of the level, hence the root: size 400
    // over footprint 4 gives level 10, if subDivision allows it.
    const float ratio = std::sqrt(size / footprint);
    // A zero footprint or a triangle without area can give infinity or NaN, which must not reach
    // the conversion to an integer.
    if (!std::isfinite(ratio)) {
        return 1;
    }
    uint32_t level = ratio >= float(s->subDivision) ? s->subDivision : uint32_t(ratio);
    return level < 1 ? 1 : level;
}

bool IntersectDisplaceTriangle::traverse(const Ray& ray, Intersection& hit, uint32_t fixedLevel,
    bool chooseLevel) const
{
    const DisplacementShaderInterface* s = shader();
    const Vec3<float>& o = ray.origin;
    const Vec3<float>& d = ray.direction;
    // Slots 0 to 5 hold up to two crossings for each of the three sides, 6 the lower cap and 7 the
    // upper.
    FaceHit faces[8];
    bool crossed[8] = {};
    int count = 0;
    crossed[6] = flatCrossing(o, d, lower[0], lower[1], lower[2], faces[6]);
    crossed[7] = flatCrossing(o, d, upper[0], upper[1], upper[2], faces[7]);
    count = int(crossed[6]) + int(crossed[7]);
    const bool bothCaps = count == 2;
    if (!bothCaps) {
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            // On side i, u runs from corner i to corner j and v from the lower to the upper cap;
            // cellOf relies on this.
            if (intersectBilinearPatch(o, d, lower[i], upper[i], lower[j], upper[j], faces[2 * i], faces[2 * i + 1])) {
                crossed[2 * i] = faces[2 * i].t != FLT_MAX;
                crossed[2 * i + 1] = faces[2 * i + 1].t != FLT_MAX;
                ++count;
            }
            // Two crossed faces are needed and only one is left to test.
            if (i == 1 && count == 0) {
                return false;
            }
        }
        if (count < 2) {
            return false;
        }
    }
    int entry = -1, exit = -1;
    float tEntry = FLT_MAX, tExit = -FLT_MAX;
    // The nearest crossing is the entry and the farthest the exit; those between are passed over.
    // tEntry is negative when the ray starts inside the shell, while a negative tExit puts the
    // whole shell behind it.
    for (int f = bothCaps ? 6 : 0; f < 8; ++f) {
        if (!crossed[f]) {
            continue;
        }
        if (faces[f].t < tEntry) {
            tEntry = faces[f].t;
            entry = f;
        }
        if (faces[f].t > tExit) {
            tExit = faces[f].t;
            exit = f;
        }
    }
    if (entry < 0 || exit < 0 || tExit < 0.0f) {
        return false;
    }
    const uint32_t level = chooseLevel ? adaptiveSubDivision(ray, (tEntry + tExit) * 0.5f) : fixedLevel;
    const int32_t L = int32_t(level > 1u << 20 ? 1u << 20 : level);
    const float fl = float(L);
    // Turns the parameters on a face into weights of the triangle's three corners, then truncates
    // them times L. With L 4, the weights 0.55, 0.3 and 0.15 give cell (2, 1, 0).
    auto cellOf = [&](int face, int32_t* cell) {
        const FaceHit& h = faces[face];
        float w[3];
        if (face < 2) {
            w[0] = 1 - h.u, w[1] = h.u, w[2] = 0;
        } else if (face < 4) {
            w[0] = 0, w[1] = 1 - h.u, w[2] = h.u;
        } else if (face < 6) {
            w[0] = h.u, w[1] = 0, w[2] = 1 - h.u;
        } else {
            w[0] = 1 - h.u - h.v, w[1] = h.u, w[2] = h.v;
        }
        for (int k = 0; k < 3; ++k) {
            cell[k] = cellIndex(fl * w[k]);
        }
    };
    int32_t cell[3], exitCell[3];
    cellOf(entry, cell);
    cellOf(exit, exitCell);
    int32_t &a = cell[0], &b = cell[1], &c = cell[2];
    // Corners as (u, v) in units of 1/L, and the direction state.
    int32_t A[2], B[2], C[2];
    int state = 0;
    auto set = [](int32_t* corner, int32_t u, int32_t v) {
        corner[0] = u;
        corner[1] = v;
    };
    // The scaled weights sum to L and the fractions cut off to 1 or 2, so the cell numbers sum to
    // L - 1 in an upright micro-triangle and L - 2 in an inverted one. For L 4, cell (2, 1, 0) is
    // upright; weights 0.45, 0.45 and 0.1 give (1, 1, 0), which is inverted.
    const bool inverted = a + b + c == L - 2;
    const bool sameCell = equalTriples(cell, exitCell);
    if (sameCell) {
        if (inverted) {
            set(A, b, c + 1), set(B, b + 1, c), set(C, b + 1, c + 1);
        } else {
            set(A, b, c), set(B, b + 1, c), set(C, b, c + 1);
        }
    } else if (entry < 2) {
        set(A, b, c), set(B, b + 1, c), set(C, b, c + 1), state = 2;
    } else if (entry < 4) {
        set(A, b + 1, c), set(B, b, c + 1), set(C, b, c), state = 0;
    } else if (entry < 6) {
        set(A, b, c), set(B, b, c + 1), set(C, b + 1, c), state = 4;
    } else {
        const int index = 9 * signCode(exitCell[0] - a) + 3 * signCode(exitCell[1] - b) + signCode(exitCell[2] - c);
        if (inverted) {
            switch (INVERTED_START[index]) {
            case 0: set(A, b + 1, c + 1), set(B, b, c + 1), set(C, b + 1, c), state = 5; break;
            case 1: set(A, b, c + 1), set(B, b + 1, c), set(C, b + 1, c + 1), state = 3; break;
            default: set(A, b + 1, c), set(B, b + 1, c + 1), set(C, b, c + 1), state = 1; break;
            }
        } else {
            switch (UPRIGHT_START[index]) {
            case 0: set(A, b, c), set(B, b + 1, c), set(C, b, c + 1), state = 2; break;
            case 1: set(A, b + 1, c), set(B, b, c + 1), set(C, b, c), state = 0; break;
            default: set(A, b, c), set(B, b, c + 1), set(C, b + 1, c), state = 4; break;
            }
        }
    }
    const float invL = 1.0f / fl;
    // Corners are kept as integers so that neighbouring micro-triangles displace a shared corner
    // from the same u and v.
    auto vertex = [&](const int32_t* corner) {
        return microVertex(ray, s, triangle, instance, this, float(corner[0]) * invL, float(corner[1]) * invL);
    };
    MicroVertex va = vertex(A), vb = vertex(B), vc = vertex(C);
    // A straight path crosses at most 3(L - 1) inner grid lines, 9 for L 4, so the limit of 13 is
    // there for a walk that has missed its exit cell.
    const int32_t maxSteps = 3 * L + 1;
    for (int32_t steps = 0;;) {
        FaceHit h;
        // Crossings behind the origin or within 0.001 of it are passed over, so that a ray leaving
        // this surface does not meet it again at once.
        if (flatCrossing(o, d, va.p, vb.p, vc.p, h) && h.t > 0.001f) {
            const float w0 = 1 - h.u - h.v;
            hit.primitive = triangle;
            hit.instance = instance;
            hit.intersectable = this;
            hit.t = h.t;
            hit.u = va.u * w0 + vb.u * h.u + vc.u * h.v;
            hit.v = va.v * w0 + vb.v * h.u + vc.v * h.v;
            hit.hasNormal = 1;
            hit.normal = unit(cross(sub(vb.p, va.p), sub(vc.p, va.p)));
            return true;
        }
        if (sameCell || equalTriples(cell, exitCell)) {
            return false;
        }
        // The sign tells on which side of the line through vc along its undisplaced normal the ray
        // passes, and so which old corner is dropped. The two corners kept form the edge shared
        // with the next micro-triangle.
        const float side = dot(d, cross(vc.n, sub(o, vc.p)));
        if (side > 0.0f) {
            va = vc;
            state = (state + 1) % 6;
        } else {
            vb = vc;
            state = (state + 5) % 6;
        }
        int32_t next[2];
        // Even states raise one cell number and odd ones lower one, so the sum swings between L -
        // 1 and L - 2. From cell (2, 1, 0) with L 4 and state 2, a positive `side` gives state 3,
        // lowers a to 1 and adds corner (2, 1). A number out of range means the walk has left the
        // triangle, which is a miss.
        switch (state) {
        case 0: if (++a >= L) return false; set(next, b, c); break;
        case 1: if (--b < 0) return false; set(next, b, c + 1); break;
        case 2: if (++c >= L) return false; set(next, b, c + 1); break;
        case 3: if (--a < 0) return false; set(next, b + 1, c + 1); break;
        case 4: if (++b >= L) return false; set(next, b + 1, c); break;
        default: if (--c < 0) return false; set(next, b + 1, c); break;
        }
        vc = vertex(next);
        if (++steps > maxSteps) {
            logMessage(LOG_ERROR, 6, "TRAVERSAL ABORTED : m_subDivision : %d", int(L));
            return false;
        }
    }
}

// Works from uv alone, on the grid of the shader's full subDivision, and calls the shader again
// for three corners. `shader` must not be null, unlike in traverse, and it sees a null
// intersectable in the hit record.
void IntersectDisplaceTriangle::getMicroTrianglePointNormal(const Ray& ray, const DisplacementShaderInterface* shader,
    const Instance* instance, const Triangle* triangle, const float* uv, Vec3<float>& position, Vec3<float>& normal)
{
    const int32_t L = int32_t(shader->subDivision > 1u << 20 ? 1u << 20 : shader->subDivision);
    const float fl = float(L);
    const float u = uv[0], v = uv[1];
    const int32_t a = cellIndex(fl * (1 - u - v)), b = cellIndex(fl * u), c = cellIndex(fl * v);
    const bool inverted = a + b + c == L - 2;
    int32_t A[2], B[2], C[2];
    // Both corner orders turn the same way in u and v, so upright and inverted micro-triangles
    // take their normals towards the same side.
    if (inverted) {
        A[0] = b, A[1] = c + 1, B[0] = b + 1, B[1] = c, C[0] = b + 1, C[1] = c + 1;
    } else {
        A[0] = b, A[1] = c, B[0] = b + 1, B[1] = c, C[0] = b, C[1] = c + 1;
    }
    const float invL = 1.0f / fl;
    const float uA = float(A[0]) * invL, vA = float(A[1]) * invL;
    const float uB = float(B[0]) * invL, vB = float(B[1]) * invL;
    const float uC = float(C[0]) * invL, vC = float(C[1]) * invL;
    const MicroVertex d0 = microVertex(ray, shader, triangle, instance, nullptr, uA, vA);
    const MicroVertex d1 = microVertex(ray, shader, triangle, instance, nullptr, uB, vB);
    const MicroVertex d2 = microVertex(ray, shader, triangle, instance, nullptr, uC, vC);
    normal = unit(cross(sub(d1.p, d0.p), sub(d2.p, d0.p)));
    float alpha, beta;
    if (!inverted) {
        alpha = (u - uA) / (uB - uA);
        beta = (v - vA) / (vC - vA);
        position = add(add(mul(d0.p, 1 - alpha - beta), mul(d1.p, alpha)), mul(d2.p, beta));
    } else {
        // An inverted micro-triangle is measured back from its corner C. With L 4, u 0.45 and v
        // 0.1, alpha is 0.05 / 0.25 = 0.2 and beta 0.15 / 0.25 = 0.6, which leaves 0.2 for d2.
        alpha = (uC - u) / (uC - uA);
        beta = (vC - v) / (vC - vB);
        position = add(add(mul(d2.p, 1 - alpha - beta), mul(d0.p, alpha)), mul(d1.p, beta));
    }
    if (alpha < 0.0f || beta < 0.0f) {
        logMessage(LOG_ERROR, 6, "Negative uv's in getMicroTrianglePointNormal()");
    }
}

} // namespace zr
