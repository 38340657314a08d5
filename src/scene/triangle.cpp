/*
 * Corner data is read through the shape's vertex list on each call, so no positions, normals or
 * uvs are copied into the triangle. The differential code rests on one idea: a corner's
 * barycentric weight is a linear function, so its gradient dotted with a step gives the change in
 * that weight, and summing corner values times those changes differentiates an interpolated
 * attribute. planesFor supplies the world-space weights to reflectRayDifferentials and
 * getUVDifferentials, from the calling thread's cache where there is one.
 * computePositionDifferentials builds the same gradients in uv space and goes the opposite way,
 * from uv steps to positions.
 */
#include "scene/triangle.h"

#include "platform/thread.h"
#include "platform/vecops.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "scene/transform.h"

#include <cmath>
#include <cstring>

namespace zr {

using namespace vecops;

// Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B for T and B by Cramer's rule. The results are
// not normalised. With corners (0,0,0), (1,0,0), (0,1,0) and uvs (0,0), (1,0), (0,1), det is 1, T
// is (1,0,0) and B is (0,1,0).
void computeTangentsFromUVs(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
    const Vec2<float>& uv0, const Vec2<float>& uv1, const Vec2<float>& uv2, Vec3<float>& tangent,
    Vec3<float>& bitangent, bool flip)
{
    const Vec3<float> e1 = sub(p1, p0);
    const Vec3<float> e2 = sub(p2, p0);
    const float du1 = uv1.x - uv0.x, dv1 = uv1.y - uv0.y;
    const float du2 = uv2.x - uv0.x, dv2 = uv2.y - uv0.y;
    const float det = du1 * dv2 - du2 * dv1;
    if (std::fabs(det) > 1e-7f) {
        const float r = 1.0f / det;
        tangent = mul(sub(mul(e1, dv2), mul(e2, dv1)), r);
        bitangent = mul(sub(mul(e2, du1), mul(e1, du2)), r);
    } else {
        tangent = bitangent = Vec3<float>(0.0f, 0.0f, 0.0f);
    }
    // Mirrored uvs make det negative. With uv1 at (-1,0) in the example above, det is -1, T is -e1
    // and B is e2, and flipping gives e1 and -e2. Subtracting from 0.0f keeps a zero component at
    // +0, where a unary minus would give -0.
    if (flip && det <= 0.0f) {
        tangent = Vec3<float>(0.0f - tangent.x, 0.0f - tangent.y, 0.0f - tangent.z);
        bitangent = Vec3<float>(0.0f - bitangent.x, 0.0f - bitangent.y, 0.0f - bitangent.z);
    }
}

const Vec3<float>& Triangle::position(int k) const
{
    return shape->vertexList->getPosition(vertices[k]);
}

int Triangle::getUVSetCount() const
{
    return int(shape->vertexList->getUVSetCount());
}

void Triangle::getCentroid(Vec3<float>& out) const
{
    // Kept at the float 0.333333 rather than the float nearest to 1/3.
    out = interpolatePosition(0.333333f, 0.333333f);
}

bool Triangle::getVertices(Vec3<float>& p0, Vec3<float>& p1, Vec3<float>& p2) const
{
    p0 = position(0);
    p1 = position(1);
    p2 = position(2);
    return true;
}

Vec3<float> Triangle::getVertexNormal(int k) const
{
    return shape->vertexList->getNormal(vertices[k]);
}

Vec2<float> Triangle::getVertexUV(int k, uint32_t set) const
{
    return shape->vertexList->getUV(vertices[k], set);
}

const Vec3<float>& Triangle::getVertexExtraVector(int k, uint32_t set) const
{
    return shape->vertexList->getExtraVector(vertices[k], set);
}

Vec3<float> Triangle::interpolatePosition(float u, float v) const
{
    return blend(position(0), position(1), position(2), u, v);
}

Vec3<float> Triangle::interpolateNormal(float u, float v) const
{
    return blend(getVertexNormal(0), getVertexNormal(1), getVertexNormal(2), u, v);
}

// A set that does not exist is no error here: getUV falls back to set 0, or to (0,0) when the list
// has no sets. The tangent and bitangent lookups return zero vectors instead.
Vec2<float> Triangle::interpolateUV(uint32_t set, float u, float v) const
{
    const VertexList& list = *shape->vertexList;
    const Vec2<float> a = list.getUV(vertices[0], set), b = list.getUV(vertices[1], set),
                      c = list.getUV(vertices[2], set);
    const float w = 1.0f - u - v;
    return {a.x * w + b.x * u + c.x * v, a.y * w + b.y * u + c.y * v};
}

Vec3<float> Triangle::interpolateTangent(uint32_t set, float u, float v) const
{
    const VertexList& list = *shape->vertexList;
    return blend(list.getTangent(vertices[0], set), list.getTangent(vertices[1], set),
        list.getTangent(vertices[2], set), u, v);
}

Vec3<float> Triangle::interpolateBitangent(uint32_t set, float u, float v) const
{
    const VertexList& list = *shape->vertexList;
    return blend(list.getBitangent(vertices[0], set), list.getBitangent(vertices[1], set),
        list.getBitangent(vertices[2], set), u, v);
}

Color Triangle::interpolateColor(float u, float v) const
{
    const VertexList& list = *shape->vertexList;
    const Color a = list.getColor(vertices[0]), b = list.getColor(vertices[1]), c = list.getColor(vertices[2]);
    const float w = 1.0f - u - v;
    return {a.r * w + b.r * u + c.r * v, a.g * w + b.g * u + c.g * v, a.b * w + b.b * u + c.b * v,
        a.a * w + b.a * u + c.a * v};
}

Vec3<float> Triangle::getGeometricNormal() const
{
    return cross(sub(position(1), position(0)), sub(position(2), position(0)));
}

void Triangle::computeUVTangents(Vec3<float>& tangent, Vec3<float>& bitangent, uint32_t set, bool flip) const
{
    computeTangentsFromUVs(position(0), position(1), position(2), getVertexUV(0, set), getVertexUV(1, set),
        getVertexUV(2, set), tangent, bitangent, flip);
}

// The corners are transformed before the cross product, so non-uniform scale and shear are
// accounted for. The cross product's length is twice the area.
float Triangle::getTransformedArea(const Mtx4<float>& m) const
{
    const Vec3<float> w0 = applyPoint(m, position(0));
    const Vec3<float> w1 = applyPoint(m, position(1));
    const Vec3<float> w2 = applyPoint(m, position(2));
    return 0.5f * std::sqrt(lengthSquared(cross(sub(w1, w0), sub(w2, w0))));
}

// For the corners (0,0,0), (1,0,0), (0,1,0), row 0 comes out as (-1, -1, 0, 1), which is the
// weight 1 - x - y: one at corner 0 and zero along the edge from corner 1 to corner 2. A null
// transform leaves the planes in object space.
void Triangle::computeBarycentricPlanes(const Transform* transform, float planes[3][4]) const
{
    Vec3<float> n = getGeometricNormal();
    if (transform && !transform->isIdentity) {
        n = applyVector(transform->normalMatrix, n);
    }
    Vec3<float> w[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = transform ? applyPoint(transform->matrix, position(i)) : position(i);
    }
    // Row i: the plane through the opposite edge containing the normal,
    // scaled to 1 at corner i.
    for (int i = 0; i < 3; ++i) {
        const Vec3<float>& wi = w[i];
        const Vec3<float>& wj = w[(i + 1) % 3];
        const Vec3<float>& wk = w[(i + 2) % 3];
        // The edge crossed with the normal lies in the triangle's plane and is perpendicular to
        // the edge. The length and sign of n do not matter, because c, d and s all scale with it
        // and the division by s cancels the factor.
        const Vec3<float> c = cross(sub(wk, wj), n);
        const float d = -dot(c, wj);
        const float s = dot(c, wi) + d;
        // s is the unscaled plane's value at corner i. It vanishes for a degenerate triangle,
        // whose zero rows then add nothing to the sums built from them.
        if (std::fabs(s) > 1e-8f) {
            planes[i][0] = c.x / s;
            planes[i][1] = c.y / s;
            planes[i][2] = c.z / s;
            planes[i][3] = d / s;
        } else {
            planes[i][0] = planes[i][1] = planes[i][2] = planes[i][3] = 0.0f;
        }
    }
}

// The result points either into the caller's local or into the thread's table entry. The caller
// must therefore keep local alive while it reads the planes, and should finish with them before
// another lookup can reuse the entry.
const float (*Triangle::planesFor(const Transform* transform, BarycentricPlaneCache& local) const)[4]
{
    TLSData* data = getCurrentThreadData();
    TLSEntryTable* table = data ? data->table64 : nullptr;
    if (!table) {
        computeBarycentricPlanes(transform, local.planes);
        return local.planes;
    }
    bool hit = false;
    BarycentricPlaneCache* entry = table->lookupAs<BarycentricPlaneCache>(this, hit);
    // The table is keyed by the triangle alone, so the transform has to be compared as well: one
    // triangle seen under two transforms has two different sets of planes. The comparison is by
    // address.
    if (!hit || entry->transform != transform) {
        computeBarycentricPlanes(transform, entry->planes);
        entry->transform = transform;
    }
    return entry->planes;
}

namespace {

Vec3<float> planeGradient(const float row[4])
{
    return {row[0], row[1], row[2]};
}

float evaluatePlane(const float row[4], const Vec3<float>& p)
{
    return row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
}

} // namespace

// Differentiates D - 2 (D.n) n. The planes' gradients turn the position steps into changes of the
// unnormalised interpolated normal N, the quotient rule turns those into changes of the unit
// normal, and the product rule then gives the changes of the reflected direction.
void Triangle::reflectRayDifferentials(const Vec3<float>& direction, const Vec3<float>& dPdx,
    const Vec3<float>& dPdy, Vec3<float>& dDdx, Vec3<float>& dDdy, const Transform* transform, bool flipped,
    const Vec3<float>& p, const Vec3<float>& n) const
{
    Vec3<float> normals[3] = {getVertexNormal(0), getVertexNormal(1), getVertexNormal(2)};
    if (flipped) {
        for (Vec3<float>& nk : normals) {
            nk = neg(nk);
        }
    }
    BarycentricPlaneCache local;
    const float (*planes)[4] = planesFor(transform, local);

    Vec3<float> dNdx(0.0f, 0.0f, 0.0f), dNdy(0.0f, 0.0f, 0.0f), N(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        const Vec3<float> g = planeGradient(planes[i]);
        dNdx = add(dNdx, mul(normals[i], dot(g, dPdx)));
        dNdy = add(dNdy, mul(normals[i], dot(g, dPdy)));
        N = add(N, mul(normals[i], evaluatePlane(planes[i], p)));
    }
    // The derivative of N / |N| is (dN (N.N) - N (N.dN)) / (N.N)^1.5, and q is that denominator.
    // Below 1e-6, which means L below about 1e-4, dividing by 1 instead keeps a vanishing normal
    // from blowing up the result.
    const float L = dot(N, N);
    float q = std::sqrt(L) * L;
    if (q < 1e-6f) {
        q = 1.0f;
    }
    const Vec3<float> dndx = mul(sub(mul(dNdx, L), mul(N, dot(N, dNdx))), 1.0f / q);
    const Vec3<float> dndy = mul(sub(mul(dNdy, L), mul(N, dot(N, dNdy))), 1.0f / q);

    const float Dn = dot(direction, n);
    // Both changes of D.n need the incoming dDdx and dDdy, so they are computed before the two
    // updates below overwrite those vectors.
    const float dDndx = dot(dDdx, n) + dot(direction, dndx);
    const float dDndy = dot(dDdy, n) + dot(direction, dndy);
    dDdx = sub(dDdx, mul(add(mul(dndx, Dn), mul(n, dDndx)), 2.0f));
    dDdy = sub(dDdy, mul(add(mul(dndy, Dn), mul(n, dDndy)), 2.0f));
}

// The ray's direction must still be the incoming one here, since the reflection is differentiated
// from it.
void Triangle::fillHit(Ray& ray, const Transform* transform, bool flipped, const Vec3<float>& p,
    const Vec3<float>& n) const
{
    RayDifferential& d = ray.differential;
    reflectRayDifferentials(ray.direction, d.dPdx, d.dPdy, d.dDdx, d.dDdy, transform, flipped, p, n);
}

// Chain rule: each corner's uv is weighted by the change of its barycentric weight along dPdx and
// dPdy. The steps must be in the same space as the planes, which is world space when a transform
// is given. On false the outputs are left untouched.
bool Triangle::getUVDifferentials(Vec2<float>& duvdx, Vec2<float>& duvdy, const Vec3<float>& dPdx,
    const Vec3<float>& dPdy, int uvSet, const Transform* transform) const
{
    // A negative set, widened, is very large and fails too.
    const uint64_t set = uint64_t(int64_t(uvSet));
    if (set >= shape->vertexList->getUVSetCount()) {
        return false;
    }
    BarycentricPlaneCache local;
    const float (*planes)[4] = planesFor(transform, local);
    Vec2<float> dx(0.0f, 0.0f), dy(0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        const Vec2<float>& uv = shape->vertexList->getUV(vertices[i], set);
        const Vec3<float> g = planeGradient(planes[i]);
        dx = add(dx, mul(uv, dot(g, dPdx)));
        dy = add(dy, mul(uv, dot(g, dPdy)));
    }
    duvdx = dx;
    duvdy = dy;
    return true;
}

// The inverse question to getUVDifferentials, answered with weight gradients in the uv plane. For
// the uvs (0,0), (1,0), (0,1) the gradients are (-1,-1), (1,0) and (0,1), so a step of (0.1, 0) in
// uv moves the position by 0.1 (P1 - P0).
bool Triangle::computePositionDifferentials(Vec3<float>& dPdx, Vec3<float>& dPdy, const Vec2<float>& duvdx,
    const Vec2<float>& duvdy, int uvSet, const Mtx4<float>& objectToWorld) const
{
    const uint64_t set = uint64_t(int64_t(uvSet));
    if (set >= shape->vertexList->getUVSetCount()) {
        return false;
    }
    const Vec2<float> uv[3] = {getVertexUV(0, uint32_t(set)), getVertexUV(1, uint32_t(set)),
        getVertexUV(2, uint32_t(set))};
    Vec2<float> gradients[3];
    // Corner i's weight in uv space: zero on the opposite edge, one at uv_i.
    for (int i = 0; i < 3; ++i) {
        const Vec2<float>& a = uv[(i + 1) % 3];
        const Vec2<float>& b = uv[(i + 2) % 3];
        const Vec2<float> e = sub(b, a);
        const Vec2<float> g(e.y, -e.x);
        const float s = dot(g, uv[i]) - dot(g, a);
        // A uv triangle without area makes s vanish. Its gradients become zero and the call still
        // returns true, with zero differentials, so true only says that the set exists.
        gradients[i] = std::fabs(s) > 1e-8f ? mul(g, 1.0f / s) : Vec2<float>(0.0f, 0.0f);
    }
    uvToPositionDifferentials(dPdx, dPdy, duvdx, duvdy, gradients, objectToWorld);
    return true;
}

void Triangle::uvToPositionDifferentials(Vec3<float>& dPdx, Vec3<float>& dPdy, const Vec2<float>& duvdx,
    const Vec2<float>& duvdy, const Vec2<float> gradients[3], const Mtx4<float>& objectToWorld) const
{
    Vec3<float> dx(0.0f, 0.0f, 0.0f), dy(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        // The translation cancels: the gradients sum to zero.
        const Vec3<float> w = applyVector(objectToWorld, position(i));
        dx = add(dx, mul(w, dot(gradients[i], duvdx)));
        dy = add(dy, mul(w, dot(gradients[i], duvdy)));
    }
    dPdx = dx;
    dPdy = dy;
}

} // namespace zr
