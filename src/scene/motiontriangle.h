// One triangle of one moving instance, standing for it in hits and shading.
#pragma once

#include "scene/triangle.h"

namespace zr {

class Instance;

// Forwards the material, hit preparation, uv differentials and centroid to
// its triangle; it has no fixed corners.
class MotionTriangle final : public Primitive {
public:
    MotionTriangle(const Triangle* triangle_, const Instance* instance_);

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitMotionTriangle(*this); }
    MaterialInterface* getMaterial() const override { return triangle->getMaterial(); }
    void fillHit(Ray& ray, const Transform* transform, bool flipped, const Vec3<float>& position,
        const Vec3<float>& normal) const override
    {
        triangle->fillHit(ray, transform, flipped, position, normal);
    }
    bool getUVDifferentials(Vec2<float>& duvdx, Vec2<float>& duvdy, const Vec3<float>& dPdx,
        const Vec3<float>& dPdy, int uvSet, const Transform* transform) const override
    {
        return triangle->getUVDifferentials(duvdx, duvdy, dPdx, dPdy, uvSet, transform);
    }
    // The uv sets of the instance's shape.
    int getUVSetCount() const override;
    void getCentroid(Vec3<float>& out) const override { triangle->getCentroid(out); }
    bool getVertices(Vec3<float>&, Vec3<float>&, Vec3<float>&) const override { return false; }

    const Triangle* triangle;
    const Instance* instance;
};

} // namespace zr
