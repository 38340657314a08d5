/*
 * Finds where a ray first meets an axis-aligned box by intersecting its spans on the three axes,
 * with one overload unpacking a Ray into arrays for the other.
 */
#include "scene/boundingbox.h"

#include "config/type.h"
#include "scene/ray.h"

#include <cmath>

namespace zr {

bool BoundingBox::rayEntry(const BoundingBox& box, const Ray& ray, float& t)
{
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    return rayEntry(box, o, d, t);
}

// `t` is in multiples of `d`, which need not be unit length, and stays unwritten on a miss.
bool BoundingBox::rayEntry(const BoundingBox& box, const float* o, const float* d, float& t)
{
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    // A start inside or on the box counts as entry at 0.
    if (lo[0] <= o[0] && o[0] <= hi[0] && lo[1] <= o[1] && o[1] <= hi[1] && lo[2] <= o[2] && o[2] <= hi[2]) {
        t = 0.0f;
        return true;
    }
    float tNear = -1e20f;
    float tFar = 1e20f;
    for (int a = 0; a < 3; ++a) {
        const float c = (lo[a] + hi[a]) / 2.0f;
        const float h = (hi[a] - lo[a]) / 2.0f;
        const float p = c - o[a];
        // A nearly parallel axis is not divided by; it only rejects origins outside its slab.
        if (std::fabs(d[a]) > 1e-8f) {
            // Box 2 to 4, origin 0, direction 1: p = 3, h = 1, giving t1 = 4, t2 = 2; a negative
            // direction reverses their order.
            const float t1 = (p + h) / d[a];
            const float t2 = (p - h) / d[a];
            const float tMin = t1 < t2 ? t1 : t2;
            const float tMax = t1 < t2 ? t2 : t1;
            if (tMin > tNear) tNear = tMin;
            if (tMax < tFar) tFar = tMax;
            // A negative tFar means the box lies behind the origin.
            if (tNear > tFar || tFar < 0.0f) {
                return false;
            }
        } else if (p + h < 0.0f || p - h > 0.0f) {
            return false;
        }
    }
    // A NaN origin or direction never gets here with a usable distance.
    if (!(tNear == tNear) || !(tFar == tFar)) {
        return false;
    }
    t = tNear > 0.0f ? tNear : tFar;
    return true;
}

std::string BoundingBox::toString() const
{
    return "[" + configValueText(min) + " - " + configValueText(max) + "]";
}

} // namespace zr
