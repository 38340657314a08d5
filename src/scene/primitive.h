// The surface elements of shapes and the visitor over their kinds.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"

#include <cstdint>

namespace zr {

class MaterialInterface;
class Shape;
class Transform;
struct Ray;
class Triangle;
class Point;
class LineSegment;
class MotionTriangle;

// One slot per primitive kind; true when the visitor's result is valid.
class PrimitiveVisitor {
public:
    virtual bool visitPoint(const Point& point) = 0;
    virtual bool visitSegment(const LineSegment& segment) = 0;
    virtual bool visitMotionTriangle(const MotionTriangle& triangle) = 0;
    virtual bool visitTriangle(const Triangle& triangle) = 0;

protected:
    ~PrimitiveVisitor() = default;
};

// Primitives are held by value in their shape's lists and point back to the
// shape, which gives the vertex data. Every kind keeps its material first,
// then up to three vertex indices, then the shape: the corner accessors read
// corner k as the k-th index.
class Primitive {
public:
    virtual bool accept(PrimitiveVisitor& visitor) const = 0;
    virtual MaterialInterface* getMaterial() const { return material; }
    // Prepares a ray spawned at a hit on this primitive (still holding the
    // incoming direction and differentials) for leaving it.
    virtual void fillHit(Ray& ray, const Transform* transform, bool flipped, const Vec3<float>& position,
        const Vec3<float>& normal) const = 0;
    // The change of a uv set's coordinates along two world-space surface
    // vectors; false when the set does not exist.
    virtual bool getUVDifferentials(Vec2<float>& duvdx, Vec2<float>& duvdy, const Vec3<float>& dPdx,
        const Vec3<float>& dPdy, int uvSet, const Transform* transform) const = 0;
    virtual int getUVSetCount() const = 0;
    virtual void getCentroid(Vec3<float>& out) const = 0;
    virtual bool getVertices(Vec3<float>& p0, Vec3<float>& p1, Vec3<float>& p2) const = 0;

    // Object-space position of corner k.
    const float* getVertexPosition(int k) const;
    // u and v of corner k in uv set 0 (with the vertex list's fallbacks).
    float getVertexU(int k) const;
    float getVertexV(int k) const;
    // Along the segment of corners 0 and 1.
    Vec3<float> interpolateSegmentPosition(float t) const;
    void interpolateSegmentTangent(Vec3<float>& out, float t) const;
    Color interpolateSegmentColor(float t) const;

    Shape* getShape() const { return shape; }
    uint32_t getVertexIndex(int k) const { return vertices[k]; }

protected:
    Primitive(MaterialInterface* material_, uint32_t i0, uint32_t i1, uint32_t i2, Shape* shape_)
        : material(material_), vertices{i0, i1, i2}, shape(shape_)
    {
    }
    ~Primitive() = default;
    Primitive(const Primitive&) = default;
    Primitive& operator=(const Primitive&) = default;

    MaterialInterface* material;
    uint32_t vertices[3];
    Shape* shape;
};

// One vertex of a point shape.
class Point final : public Primitive {
public:
    Point(uint32_t vertexIndex, MaterialInterface* material_, Shape* shape_)
        : Primitive(material_, vertexIndex, 0, 0, shape_)
    {
    }

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitPoint(*this); }
    void fillHit(Ray&, const Transform*, bool, const Vec3<float>&, const Vec3<float>&) const override {}
    bool getUVDifferentials(Vec2<float>&, Vec2<float>&, const Vec3<float>&, const Vec3<float>&, int,
        const Transform*) const override
    {
        return false;
    }
    int getUVSetCount() const override { return 1; }
    void getCentroid(Vec3<float>& out) const override;
    bool getVertices(Vec3<float>&, Vec3<float>&, Vec3<float>&) const override { return false; }

    const float* getPosition() const { return getVertexPosition(0); }
    void getNormal(Vec3<float>& out) const;
};

// A line segment between two vertices with a radius at each end; nothing
// in the program makes one yet, the intersection turns them into cylinders.
class LineSegment final : public Primitive {
public:
    LineSegment(uint32_t i0, uint32_t i1, float radius0, float radius1, MaterialInterface* material_, Shape* shape_)
        : Primitive(material_, i0, i1, 0, shape_), r0(radius0), r1(radius1)
    {
    }

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitSegment(*this); }
    void fillHit(Ray&, const Transform*, bool, const Vec3<float>&, const Vec3<float>&) const override {}
    bool getUVDifferentials(Vec2<float>&, Vec2<float>&, const Vec3<float>&, const Vec3<float>&, int,
        const Transform*) const override
    {
        return false;
    }
    int getUVSetCount() const override;
    void getCentroid(Vec3<float>& out) const override { out = interpolateSegmentPosition(0.5f); }
    bool getVertices(Vec3<float>&, Vec3<float>&, Vec3<float>&) const override { return false; }

    float interpolateSegmentRadius(float t) const { return t * r1 + (1.0f - t) * r0; }

    float r0, r1;
};

} // namespace zr
