/*
 * Looks up corner data in the shape's vertex list through the stored indices and blends it
 * linearly along segments. The shape and its vertex list are dereferenced without a test, so both
 * must exist before these calls.
 */
#include "scene/primitive.h"

#include "scene/shape.h"

namespace zr {

const float* Primitive::getVertexPosition(int k) const
{
    // Callers read y and z through this pointer to x. It points into the vertex list, so it must
    // not be kept beyond the list's storage.
    return &shape->vertexList->getPosition(vertices[k]).x;
}

float Primitive::getVertexU(int k) const
{
    return shape->vertexList->getUV(vertices[k], 0).x;
}

float Primitive::getVertexV(int k) const
{
    return shape->vertexList->getUV(vertices[k], 0).y;
}

Vec3<float> Primitive::interpolateSegmentPosition(float t) const
{
    const Vec3<float>& a = shape->vertexList->getPosition(vertices[0]);
    const Vec3<float>& b = shape->vertexList->getPosition(vertices[1]);
    // t is not clamped: 0 gives corner 0, 1 gives corner 1, and values outside that range
    // extrapolate.
    return {(1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y, (1.0f - t) * a.z + t * b.z};
}

void Primitive::interpolateSegmentTangent(Vec3<float>& out, float t) const
{
    const Vec3<float> a = shape->vertexList->getTangent(vertices[0], 0);
    const Vec3<float> b = shape->vertexList->getTangent(vertices[1], 0);
    // The blend is not renormalized: halfway between (1, 0, 0) and (0, 1, 0) its length is about
    // 0.707.
    out = Vec3<float>((1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y, (1.0f - t) * a.z + t * b.z);
}

Color Primitive::interpolateSegmentColor(float t) const
{
    const Color a = shape->vertexList->getColor(vertices[0]);
    const Color b = shape->vertexList->getColor(vertices[1]);
    return {(1.0f - t) * a.r + t * b.r, (1.0f - t) * a.g + t * b.g, (1.0f - t) * a.b + t * b.b,
        (1.0f - t) * a.a + t * b.a};
}

void Point::getCentroid(Vec3<float>& out) const
{
    out = shape->vertexList->getPosition(vertices[0]);
}

void Point::getNormal(Vec3<float>& out) const
{
    out = shape->vertexList->getNormal(vertices[0]);
}

int LineSegment::getUVSetCount() const
{
    return int(shape->vertexList->getUVSetCount());
}

} // namespace zr
