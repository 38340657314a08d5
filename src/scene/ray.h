// The ray record traced through the scene, and its differentials.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"

#include <cstddef>
#include <cstdint>

namespace zr {

class EnvironmentShaderInterface;
class TLSData;
struct Ray;

// Gives the ray the calling thread's next ray id (wrapping after 2^32) and
// returns that thread's data. A thread without data (the work server's)
// gets id 0 and null.
TLSData* assignRayId(Ray& ray);

// Derivatives of a ray's origin and direction with respect to screen x and y.
struct RayDifferential {
    Vec3<float> dPdx;
    Vec3<float> dPdy;
    Vec3<float> dDdx;
    Vec3<float> dDdy;

    // Moves this differential, of a ray with `direction`, a distance t along
    // the ray onto the plane with `normal` (not necessarily unit length);
    // writes and returns `out`. The plane step is limited to 1e7 above.
    RayDifferential& transfer(RayDifferential& out, const Vec3<float>& normal, const Vec3<float>& direction,
        float t) const;
};

static_assert(sizeof(RayDifferential) == 12 * sizeof(float), "twelve consecutive floats");

// Direction x, y, z then origin x, y, z, each repeated in four lanes, for the
// four-wide box and triangle tests.
struct alignas(16) RaySimdBlock {
    float dirX[4], dirY[4], dirZ[4];
    float orgX[4], orgY[4], orgZ[4];
};

// Ray types; the statistics name them "Primary" to "Image Plane".
enum RayType : uint8_t {
    RAY_PRIMARY = 0,
    RAY_REFLECTION = 1,
    RAY_REFRACTION = 2,
    RAY_SHADOW = 3,
    RAY_PHOTON = 4,
    RAY_FINAL_GATHER = 5,
    RAY_GLOSSY_REFLECTION = 6,
    RAY_ENVIRONMENT = 7,
    RAY_OCCLUSION = 8,
    RAY_ENVELOPE = 9,
    RAY_IMAGE_PLANE = 10,
};

constexpr int RAY_TYPE_COUNT = 11;

// The render-flag bits an instance needs to be seen by a ray of each type.
// Environment rays see nothing.
constexpr uint32_t rayTypeRenderFlags[RAY_TYPE_COUNT] = {
    0x1, 0x20, 0x40, 0x2, 0xC00, 0x80, 0x20, 0, 0x4000, 0x10000, 0x20000,
};

// The visibility mask of a ray type; a type outside the table sees nothing.
constexpr uint32_t rayTypeMask(uint8_t type)
{
    return type < RAY_TYPE_COUNT ? rayTypeRenderFlags[type] : 0u;
}

// Ray flag: the ray, or a ray spawned from it, met motion-blurred geometry.
constexpr uint8_t RAY_FLAG_MOTION = 2;

// Sets `flag` on the ray and on every ray reached through `parent`; other
// bits of the flag byte (used by other subsystems) are kept.
inline void propagateRayFlag(Ray* ray, uint8_t flag);

struct Ray {
    // Buffer bytes prepareSimd needs: the block plus room to align it.
    static constexpr size_t SIMD_BUFFER_BYTES = sizeof(RaySimdBlock) + 15;

    // A new ray with a fresh id from the calling thread; direction,
    // differential and seedWord are left for the producer to set.
    Ray() { assignRayId(*this); }

    // Writes the SIMD block from the current origin and direction at the
    // first 16-byte boundary in `buffer` (SIMD_BUFFER_BYTES long) and points
    // the ray at it; null clears the pointer. Call again after changing the
    // origin or direction.
    void prepareSimd(void* buffer);
    const RaySimdBlock* getSimdData() const;

    Ray* parent = nullptr;
    Vec3<float> origin{ 0.0f, 0.0f, 0.0f };
    Vec3<float> direction;
    float time = 0.0f;
    uint8_t rayDepth = 0;
    uint8_t giDepth = 0;
    uint8_t reflectionDepth = 0;
    uint8_t refractionDepth = 0;
    uint32_t id = 0;
    Color weight1 = Color::WHITE;
    Color weight2 = Color::WHITE;
    // Index of refraction of the medium the ray travels in; 1 outside every
    // object.
    float weight = 1.0f;
    // Seen on a miss; null means the scene's environment for the ray type.
    const EnvironmentShaderInterface* environmentShader = nullptr;
    RayDifferential differential;
    // 2: this ray or one spawned from it met motion-blurred geometry.
    uint8_t flags = 0;
    uint8_t type = 0;
    uint8_t transparencyDepth = 0;
    RaySimdBlock* simdData = nullptr;
    uint32_t seedWord;
    uint32_t sampleIndex = 0;
};

inline void propagateRayFlag(Ray* ray, uint8_t flag)
{
    for (Ray* r = ray; r; r = r->parent) {
        r->flags |= flag;
    }
}

} // namespace zr
