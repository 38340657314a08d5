/*
 * Answers shadow queries from a direct-mapped table: store writes a blocker's world-space corner
 * and edges into the slot its key selects, and testCached intersects a later ray with them. The
 * low key bits pick the slot, so the full key is compared before the triangle is used. Entries
 * hold plain Instance pointers, so an instance must outlive its entry.
 */
#include "shading/shadowraycache.h"

#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/primitive.h"
#include "scene/ray.h"

namespace zr {

using namespace vecops;

ShadowRayCache::ShadowRayCache(uint32_t requested)
{
    uint32_t n = 1;
    // A request of 5 gives 8. Stopping at 2^31 keeps the shift from wrapping n to 0, which would
    // loop forever.
    while (n < requested && n < 0x80000000u) {
        n <<= 1;
    }
    size = n;
    entries.reset(new Entry[n]());
}

bool ShadowRayCache::testCached(uint32_t key, const Ray& ray, float maxDistance, const Instance** occluder)
{
    ++lookups;
    Entry& e = entries[key & (size - 1)];
    if (!e.instance || e.key != key) {
        return false;
    }
    // Read from the instance at each lookup, so a changed mask also applies to triangles already
    // cached.
    const uint32_t flags = e.instance->renderStats.mask;
    bool hit = (flags & rayTypeMask(ray.type)) != 0;
    const Vec3<float>& dir = ray.direction;
    if (hit && !(flags & RF_DOUBLE_SIDED)) {
        const float side = (flags & RF_OPPOSITE) ? -1.0f : 1.0f;
        // Culls when the geometric normal points along the ray; RF_OPPOSITE flips which side that
        // is.
        hit = !(side * dot(cross(e.edge1, e.edge2), dir) > 0.0f);
    }
    if (hit) {
        // Moeller-Trumbore; a zero determinant fails through its non-finite
        // results.
        const Vec3<float> p = cross(dir, e.edge2);
        const float inv = 1.0f / dot(e.edge1, p);
        const Vec3<float> q0 = sub(ray.origin, e.corner);
        const float u = dot(q0, p) * inv;
        const Vec3<float> q = cross(q0, e.edge1);
        const float v = dot(dir, q) * inv;
        const float t = dot(e.edge2, q) * inv;
        hit = u >= 0.0f && v >= 0.0f && u + v <= 1.0f && t > 1e-6f && t < maxDistance;
    }
    if (!hit) {
        e.instance = nullptr;
        return false;
    }
    ++hits;
    if (occluder) {
        *occluder = e.instance;
    }
    return true;
}

void ShadowRayCache::store(uint32_t key, const Primitive& primitive, const Instance& instance)
{
    const MaterialInterface* material = instance.material ? instance.material : primitive.getMaterial();
    if (material && material->displacementShader && material->displacementShader->mode == 0) {
        return;
    }
    Vec3<float> p0, p1, p2;
    if (!primitive.getVertices(p0, p1, p2)) {
        return;
    }
    // Overwrites whichever key held the slot; the early returns above leave that entry in place.
    Entry& e = entries[key & (size - 1)];
    const Vec3<float> w0 = instance.transformPoint(p0);
    e.corner = w0;
    e.edge1 = sub(instance.transformPoint(p1), w0);
    e.edge2 = sub(instance.transformPoint(p2), w0);
    e.instance = &instance;
    e.key = key;
}

} // namespace zr
