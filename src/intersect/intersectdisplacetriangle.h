// A triangle displaced at render time: a shell between two offset copies of
// the triangle bounds the displaced surface, and a ray's hit is found by
// walking the micro-triangles of an L x L subdivision along the ray.
#pragma once

#include "intersect/intersectable.h"

namespace zr {

class DisplacementShaderInterface;
class Triangle;

// The per-thread cache record of the last answer of a displaced triangle,
// laid over an entry of the thread's 72-byte table.
struct DisplaceCacheEntry {
    const void* key;
    uint8_t hit;
    uint32_t rayId;
    Intersection record;
};

class IntersectDisplaceTriangle final : public Intersectable {
public:
    // The instance's override material, else the triangle's, must carry a
    // displacement shader.
    IntersectDisplaceTriangle(const Triangle* triangle_, const Instance* instance_);
    IntersectDisplaceTriangle(const IntersectDisplaceTriangle&) = default;

    bool boxOverlap(const BoundingBox& box) const override;
    // Always uses its own instance; on a miss t is -1 (the record is left
    // untouched when the instance is invisible to the ray).
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override;
    BoundingBox& getBounds(BoundingBox& box) const override;
    uint32_t memorySize() const override { return 96; }
    uint32_t getType() const override { return KIND_DISPLACE_TRIANGLE; }

    // The point of the displaced micro-triangle (at the shader's fixed
    // level) that contains the barycentric point uv, and its unit normal.
    static void getMicroTrianglePointNormal(const Ray& ray, const DisplacementShaderInterface* shader,
        const Instance* instance, const Triangle* triangle, const float* uv, Vec3<float>& position,
        Vec3<float>& normal);

    // The level chosen from the ray's footprint at distance t.
    uint32_t adaptiveSubDivision(const Ray& ray, float t) const;

    // Inner and outer shell corners, world space.
    Vec3<float> lower[3];
    Vec3<float> upper[3];
    const Triangle* triangle;
    const Instance* instance;

private:
    const DisplacementShaderInterface* shader() const;
    bool traverse(const Ray& ray, Intersection& hit, uint32_t level, bool chooseLevel) const;
};

} // namespace zr
