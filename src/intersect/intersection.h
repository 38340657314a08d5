// The hit record a ray query fills.
#pragma once

#include "platform/vec.h"

#include <cstdint>

namespace zr {

class Primitive;
class Instance;
class Intersectable;

struct Intersection {
    // Resets every field to "nothing hit".
    void clear()
    {
        primitive = nullptr;
        instance = nullptr;
        intersectable = nullptr;
        t = -1.0f;
        u = 0.0f;
        v = 0.0f;
        hasNormal = 0;
        normal = Vec3<float>(0.0f, 0.0f, 0.0f);
    }

    // The scene primitive hit (the mesh triangle, the moving triangle, the
    // segment of a cylinder).
    const Primitive* primitive = nullptr;
    // The instance through which the hit was reached.
    const Instance* instance = nullptr;
    const Intersectable* intersectable = nullptr;
    // Distance in units of the ray direction's length; -1 for no hit.
    float t = -1.0f;
    // Barycentric: the hit is (1 - u - v) P0 + u P1 + v P2.
    float u = 0.0f;
    float v = 0.0f;
    // 1 when the intersectable computed `normal` itself.
    uint8_t hasNormal = 0;
    Vec3<float> normal{0.0f, 0.0f, 0.0f};
};

} // namespace zr
