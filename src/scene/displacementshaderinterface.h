// The displacement entry of a material: its settings and the displacement
// lookup that subdivision at mesh-build time uses.
#pragma once

#include "platform/vec.h"

#include <cstdint>

namespace zr {

struct Intersection;
struct Ray;
class Triangle;
class Instance;

class DisplacementShaderInterface {
public:
    virtual ~DisplacementShaderInterface() = default;

    // The displacement distance at a texture coordinate, with the lookup
    // footprint given by the two uv derivatives.
    virtual float displacementAt(const Vec2<float>& uv, const Vec2<float>& duvdx, const Vec2<float>& duvdy,
        const Vec3<float>& position) const = 0;

    // The displacement distance (world units, along the unit normal) at the
    // surface point that `record` names (primitive, instance, u, v, and the
    // point's distance from the ray origin), seen by `ray`. Called from
    // every render thread at once. A shader without render-time
    // displacement keeps the surface in place.
    virtual float displace(const Intersection& record, const Ray& ray) const
    {
        (void)record;
        (void)ray;
        return 0.0f;
    }

    // The smallest and largest value `displace` can return anywhere on the
    // triangle under the instance.
    virtual void getDisplacementRange(float& min, float& max, const Triangle* triangle,
        const Instance* instance) const
    {
        (void)triangle;
        (void)instance;
        min = 0.0f;
        max = 0.0f;
    }

    // 0: displaced at render time; 1: baked into the mesh by subdivision.
    uint32_t mode = 0;
    // Subdivision follows each triangle's point-normal patch.
    uint8_t smooth = 0;
    uint32_t subDivision = 0;
    uint8_t adaptive = 0;
    float adaptiveScale = 1.0f;
    uint32_t maxDepth = 0;
    float minEdgeLength = 0.0f;
    float flatness = 0.0f;
    uint8_t noClamp = 0;
    float clampMin = 0.0f;
    float clampMax = 0.0f;
};

} // namespace zr
