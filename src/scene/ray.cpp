/*
 * Numbers rays per thread, lays out their origin and direction for four-wide tests, and carries
 * ray differentials onto a surface plane.
 */
#include "scene/ray.h"

#include "platform/thread.h"
#include "platform/vecops.h"

#include <cstdint>

namespace zr {

TLSData* assignRayId(Ray& ray)
{
    TLSData* data = getCurrentThreadData();
    if (!data) {
        ray.id = 0;
        return nullptr;
    }
    ray.id = data->nextRayId++;
    return data;
}

void Ray::prepareSimd(void* buffer)
{
    if (!buffer) {
        simdData = nullptr;
        return;
    }
    // Rounds up to a multiple of 16, so address 20 becomes 32; this can skip up to 15 bytes.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(buffer) + 15) & ~uintptr_t(15);
    RaySimdBlock* block = reinterpret_cast<RaySimdBlock*>(aligned);
    for (int i = 0; i < 4; ++i) {
        block->dirX[i] = direction.x;
        block->dirY[i] = direction.y;
        block->dirZ[i] = direction.z;
        block->orgX[i] = origin.x;
        block->orgY[i] = origin.y;
        block->orgZ[i] = origin.z;
    }
    // The block lives in the caller's buffer, which must stay alive while the ray's SIMD data is
    // in use.
    simdData = block;
}

const RaySimdBlock* Ray::getSimdData() const
{
    return simdData;
}

namespace {

using vecops::dot;

// Distance along `direction` from origin + step onto the plane, clamped above.
inline Vec3<float> toPlane(const Vec3<float>& p, const Vec3<float>& d, const Vec3<float>& normal,
    const Vec3<float>& direction, float t, float k)
{
    const Vec3<float> q(p.x + t * d.x, p.y + t * d.y, p.z + t * d.z);
    // The plane passes through the origin of these offsets. With normal (0, 0, 1), direction (0,
    // 0, -1) and q = (1, 0, 0.5), k is -1 and dt 0.5, which lands on (1, 0, 0).
    float dt = -dot(normal, q) * k;
    // Only the upper bound: a direction parallel to the plane gives +inf here.
    if (dt > 1e7f)
        dt = 1e7f;
    return Vec3<float>(q.x + dt * direction.x, q.y + dt * direction.y, q.z + dt * direction.z);
}

} // namespace

RayDifferential& RayDifferential::transfer(RayDifferential& out, const Vec3<float>& normal,
    const Vec3<float>& direction, float t) const
{
    const float k = 1.0f / dot(direction, normal);
    const Vec3<float> px = toPlane(dPdx, dDdx, normal, direction, t, k);
    const Vec3<float> py = toPlane(dPdy, dDdy, normal, direction, t, k);
    // Both offsets are computed before the first write, so out may be this same object.
    out.dPdx = px;
    out.dPdy = py;
    out.dDdx = dDdx;
    out.dDdy = dDdy;
    return out;
}

} // namespace zr
