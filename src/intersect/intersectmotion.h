// Triangles of moving instances, tested at the ray's time, and tapered
// cylinders around line segments.
#pragma once

#include "intersect/intersectable.h"
#include "scene/motiontriangle.h"

namespace zr {

class LineSegment;
class MotionBlurHandler;

// One motion segment of one moving triangle: its world corners at the
// segment's start and their change to its end.
class IntersectMotionTriangle final : public Intersectable {
public:
    // Corners from the process-wide motion-blur state.
    IntersectMotionTriangle(const MotionTriangle* motionTriangle_, uint8_t segment_);
    IntersectMotionTriangle(const MotionTriangle* motionTriangle_, uint8_t segment_, const MotionBlurHandler& handler);
    IntersectMotionTriangle(const IntersectMotionTriangle&) = default;

    bool boxOverlap(const BoundingBox& box) const override;
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override;
    BoundingBox& getBounds(BoundingBox& box) const override;
    uint32_t memorySize() const override { return 96; }
    uint32_t getType() const override { return KIND_MOTION_TRIANGLE; }

    Vec3<float> p0, p1, p2;
    Vec3<float> d0, d1, d2;
    uint8_t segment;
    const MotionTriangle* motionTriangle;

private:
    void init(const MotionBlurHandler& handler);
};

// An oriented box: three axes, a centre and a half extent per axis.
struct OrientedBox {
    OrientedBox() = default;
    explicit OrientedBox(const BoundingBox& box);

    // The separating-axis test of two oriented boxes; touching overlaps.
    static bool overlaps(const OrientedBox& a, const OrientedBox& b);

    Vec3<float> axes[3];
    Vec3<float> centre;
    float halfExtent[3];
};

class IntersectCylinder final : public Intersectable {
public:
    // r0, r1: radii at the two ends; a0, a1: the values the hit's v
    // interpolates.
    IntersectCylinder(const Vec3<float>& start, const Vec3<float>& end, float r0_, float r1_, float a0_, float a1_,
        const LineSegment* segment_, const Instance* instance_);
    IntersectCylinder(const IntersectCylinder&) = default;

    bool boxOverlap(const BoundingBox& box) const override;
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override;
    BoundingBox& getBounds(BoundingBox& box) const override;
    uint32_t memorySize() const override { return 72; }
    uint32_t getType() const override { return KIND_CYLINDER; }

    const LineSegment* segment;
    const Instance* instance;
    Vec3<float> p0;
    Vec3<float> axis;
    float a0, a1;
    float r0, r1;
    float length;
    float invLength;
};

} // namespace zr
