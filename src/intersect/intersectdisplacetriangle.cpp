#include "intersect/intersectdisplacetriangle.h"

#include "intersect/boxgeometry.h"
#include "intersect/displacementshaderinterface.h"
#include "scene/triangle.h"
#include "shading/materialinterface.h"

#include <cmath>

namespace zr {

namespace {

inline Vec3<float> add(const Vec3<float>& a, const Vec3<float>& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3<float> sub(const Vec3<float>& a, const Vec3<float>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3<float> mul(const Vec3<float>& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const Vec3<float>& a, const Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3<float> cross(const Vec3<float>& a, const Vec3<float>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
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
    lo -= 1e-6f;
    hi += 1e-6f;
    const Vec3<float> nf = unit(instance->transformNormal(triangle->getGeometricNormal()));
    for (int k = 0; k < 3; ++k) {
        const Vec3<float> p = worldCorner(triangle, instance, k);
        const Vec3<float> n = worldVertexNormal(triangle, instance, k);
        const float d = std::fabs(dot(n, nf));
        // Along a tilted vertex normal the shell must reach further to keep
        // the displaced surface inside.
        if (d > 0.001f) {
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

bool IntersectDisplaceTriangle::intersect(Ray& ray, RayCounter*, Intersection& hit, float maxT,
    const Instance*) const
{
    if (!isVisibleTo(ray, instance->renderStats.mask)) {
        return false;
    }
    (void)maxT;
    hit.t = -1.0f;
    return false;
}

uint32_t IntersectDisplaceTriangle::adaptiveSubDivision(const Ray&, float) const
{
    return 1;
}

bool IntersectDisplaceTriangle::traverse(const Ray&, Intersection&, uint32_t, bool) const
{
    return false;
}

void IntersectDisplaceTriangle::getMicroTrianglePointNormal(const Ray&, const DisplacementShaderInterface*,
    const Instance*, const Triangle*, const float*, Vec3<float>&, Vec3<float>&)
{
}

} // namespace zr
