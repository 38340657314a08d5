// The triangle primitive: three vertex indices into its shape's vertex list,
// with barycentric interpolation and the ray-differential operations that
// texture filtering depends on.
#pragma once

#include "platform/mtx4.h"
#include "scene/primitive.h"

namespace zr {

// Computes a triangle's tangent and bitangent from its positions and uvs;
// both zero when |det| is not above 1e-7; negated when flipping and det <= 0.
void computeTangentsFromUVs(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
    const Vec2<float>& uv0, const Vec2<float>& uv1, const Vec2<float>& uv2, Vec3<float>& tangent,
    Vec3<float>& bitangent, bool flip);

// The per-thread cache record of a triangle's world-space barycentric
// planes; it lives in the thread's 64-byte entry table.
struct BarycentricPlaneCache {
    const void* key;
    float planes[3][4];
    const Transform* transform;
};

// Barycentric (u, v) weight corner 0 by 1 - u - v, corner 1 by u, corner 2
// by v.
class Triangle final : public Primitive {
public:
    Triangle(uint32_t i0, uint32_t i1, uint32_t i2, MaterialInterface* material_, Shape* shape_)
        : Primitive(material_, i0, i1, i2, shape_)
    {
    }

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitTriangle(*this); }
    // Reflects the ray's direction differentials about the interpolated
    // normal (Igehy's ray differentials); only dD/dx and dD/dy change.
    void fillHit(Ray& ray, const Transform* transform, bool flipped, const Vec3<float>& position,
        const Vec3<float>& normal) const override;
    bool getUVDifferentials(Vec2<float>& duvdx, Vec2<float>& duvdy, const Vec3<float>& dPdx,
        const Vec3<float>& dPdy, int uvSet, const Transform* transform) const override;
    int getUVSetCount() const override;
    void getCentroid(Vec3<float>& out) const override;
    bool getVertices(Vec3<float>& p0, Vec3<float>& p1, Vec3<float>& p2) const override;

    // The reflection step of fillHit on explicit differentials: D the
    // incoming direction, dPdx/dPdy the position differentials already
    // transferred to the hit; dDdx and dDdy are updated in place.
    void reflectRayDifferentials(const Vec3<float>& direction, const Vec3<float>& dPdx, const Vec3<float>& dPdy,
        Vec3<float>& dDdx, Vec3<float>& dDdy, const Transform* transform, bool flipped, const Vec3<float>& position,
        const Vec3<float>& normal) const;

    Vec3<float> getVertexNormal(int k) const;
    Vec2<float> getVertexUV(int k, uint32_t set) const;
    const Vec3<float>& getVertexExtraVector(int k, uint32_t set) const;
    Vec3<float> interpolatePosition(float u, float v) const;
    Vec3<float> interpolateNormal(float u, float v) const;
    Vec2<float> interpolateUV(uint32_t set, float u, float v) const;
    Vec3<float> interpolateTangent(uint32_t set, float u, float v) const;
    Vec3<float> interpolateBitangent(uint32_t set, float u, float v) const;
    Color interpolateColor(float u, float v) const;
    // (P1 - P0) x (P2 - P0), object space, not normalised.
    Vec3<float> getGeometricNormal() const;
    void computeUVTangents(Vec3<float>& tangent, Vec3<float>& bitangent, uint32_t set, bool flip) const;
    // World-space position change for two uv steps; false for a set that
    // does not exist.
    bool computePositionDifferentials(Vec3<float>& dPdx, Vec3<float>& dPdy, const Vec2<float>& duvdx,
        const Vec2<float>& duvdy, int set, const Mtx4<float>& objectToWorld) const;
    void uvToPositionDifferentials(Vec3<float>& dPdx, Vec3<float>& dPdy, const Vec2<float>& duvdx,
        const Vec2<float>& duvdy, const Vec2<float> gradients[3], const Mtx4<float>& objectToWorld) const;
    // Area after transforming the corners by the whole matrix.
    float getTransformedArea(const Mtx4<float>& m) const;
    // The three world-space barycentric planes (a, b, c, d) of the corners.
    void computeBarycentricPlanes(const Transform* transform, float planes[3][4]) const;

private:
    const Vec3<float>& position(int k) const;
    // The planes through the calling thread's cache when it has one.
    const float (*planesFor(const Transform* transform, BarycentricPlaneCache& local) const)[4];
};

} // namespace zr
