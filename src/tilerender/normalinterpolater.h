// The world shading normal of a hit, for the generators that need nothing
// else of the surface.
#pragma once

#include "intersect/intersection.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/motiontriangle.h"
#include "scene/primitive.h"
#include "scene/triangle.h"

namespace zr {

// Made on the stack for one hit and passed to the hit primitive's accept;
// `normal` then holds the normalised world normal. Every visit returns true.
class NormalInterpolater final : public PrimitiveVisitor {
public:
    explicit NormalInterpolater(const Intersection& hit_) : hit(hit_) {}

    bool visitPoint(const Point& point) override
    {
        Vec3<float> n;
        point.getNormal(n);
        return store(n);
    }
    // The segment's direction stands in for a normal.
    bool visitSegment(const LineSegment& segment) override
    {
        Vec3<float> t;
        segment.interpolateSegmentTangent(t, hit.u);
        return store(t);
    }
    bool visitMotionTriangle(const MotionTriangle& moving) override
    {
        return store(moving.triangle->interpolateNormal(hit.u, hit.v));
    }
    bool visitTriangle(const Triangle& triangle) override { return store(triangle.interpolateNormal(hit.u, hit.v)); }

    const Intersection& hit;
    Vec3<float> normal{0.0f, 0.0f, 0.0f};

private:
    bool store(const Vec3<float>& objectNormal)
    {
        normal = vecops::normalized(hit.instance->transformNormal(objectNormal));
        return true;
    }
};

// The normal at a hit through its primitive.
inline Vec3<float> interpolatedHitNormal(const Intersection& hit)
{
    NormalInterpolater interpolater(hit);
    hit.primitive->accept(interpolater);
    return interpolater.normal;
}

} // namespace zr
