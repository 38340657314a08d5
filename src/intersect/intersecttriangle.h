// Static triangles, one at a time and four at a time.
#pragma once

#include "intersect/intersectable.h"

#include <xmmintrin.h>

namespace zr {

class Triangle;

// The least distances at which a four-wide test and a single triangle's
// take a hit, in a scene a metre or more across: a grid scales them with
// its box (as it does its eps), or in a room drawn at 1e-4 of its size the
// paths from a point on an edge would pass through the wall beside it, a
// thousandth of the room away.
constexpr float FOUR_WIDE_NEAR = 2.5e-7f;
constexpr float TRIANGLE_NEAR = 1e-6f;

// 64 bytes on a 64-byte boundary: one cache line holds all that a test
// reads, and the grid gathers four of them into a four-wide test.
class alignas(64) IntersectTriangle final : public Intersectable {
public:
    // Corners in store space.
    IntersectTriangle(const Vec3<float>& c0, const Vec3<float>& c1, const Vec3<float>& c2, const Triangle* triangle_,
        const Instance* instance_);
    IntersectTriangle(const IntersectTriangle&) = default;

    bool boxOverlap(const BoundingBox& box) const override;
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override
    {
        return intersect(ray, counter, hit, maxT, instanceArg, TRIANGLE_NEAR);
    }
    // The same, taking no hit at `near` or closer.
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT, const Instance* instanceArg,
        float near) const;
    BoundingBox& getBounds(BoundingBox& box) const override;
    uint32_t memorySize() const override { return 64; }
    uint32_t getType() const override { return KIND_TRIANGLE; }

    const Triangle* triangle;
    // The instance that built it; used when intersect is given none.
    const Instance* instance;
    float p0[3];
    float e1[3];
    float e2[3];
};

static_assert(sizeof(IntersectTriangle) == 64, "one cache line");

// Up to four triangles tested at once; lanes at or beyond `count` hold
// zeros. A hit names the record as the intersectable and the lane's
// triangle and instance.
class IntersectSSETriangle final : public Intersectable {
public:
    IntersectSSETriangle();
    IntersectSSETriangle(const IntersectSSETriangle& other);
    IntersectSSETriangle& operator=(const IntersectSSETriangle&) = default;

    // Writes the triangle into lane count % 4 and counts it.
    void addLane(const IntersectTriangle& t);

    bool boxOverlap(const BoundingBox&) const override { return false; }
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override;
    BoundingBox& getBounds(BoundingBox& box) const override
    {
        box = BoundingBox();
        return box;
    }
    uint32_t memorySize() const override { return 224; }
    uint32_t getType() const override { return KIND_SSE_TRIANGLE; }

    int32_t count = 0;
    __m128 p0x, p0y, p0z;
    __m128 e1x, e1y, e1z;
    __m128 e2x, e2y, e2z;
    const Triangle* triangles[4];
    const Instance* instances[4];
};

} // namespace zr
