// The displacement entry of a material: its settings and the displacement
// lookup that subdivision at mesh-build time uses.
#pragma once

#include "platform/vec.h"

#include <cstdint>

namespace zr {

class DisplacementShaderInterface {
public:
    virtual ~DisplacementShaderInterface() = default;

    // The displacement distance at a texture coordinate, with the lookup
    // footprint given by the two uv derivatives.
    virtual float displacementAt(const Vec2<float>& uv, const Vec2<float>& duvdx, const Vec2<float>& duvdy,
        const Vec3<float>& position) const = 0;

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
