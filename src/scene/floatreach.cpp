#include "scene/floatreach.h"

#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/scenelength.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <cmath>

namespace zr {

namespace {

// The largest of a box's coordinates' magnitudes along each axis.
Vec3<float> farthestCorner(const BoundingBox& box)
{
    return Vec3<float>(std::fmax(std::fabs(box.min.x), std::fabs(box.max.x)),
        std::fmax(std::fabs(box.min.y), std::fabs(box.max.y)),
        std::fmax(std::fabs(box.min.z), std::fabs(box.max.z)));
}

double length(double x, double y, double z)
{
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

FloatReach floatReach(const Instance& instance)
{
    const Vec3<float> far = farthestCorner(instance.worldBox);
    FloatReach reach;
    reach.extent = std::fmax(far.x, std::fmax(far.y, far.z));
    reach.spacing = surfaceOffsetFloor(far);
    return reach;
}

bool floatsMayMatter(const Instance& instance, const FloatReach& reach, double across)
{
    constexpr double MARGIN = 1024.0;
    const BoundingBox& box = instance.worldBox;
    const double diagonal = boxDiagonal(box);
    // A box that is not a box (empty, or past the floats) is walked.
    return !(diagonal > double(reach.spacing) * MARGIN * across);
}

std::optional<double> meanTriangleSize(const Instance& instance)
{
    const Shape* shape = instance.shape;
    if (!shape || shape->triangles.empty()) {
        return std::nullopt;
    }
    double area = 0.0;
    for (const Triangle& t : shape->triangles) {
        Vec3<float> c0, c1, c2;
        t.getVertices(c0, c1, c2);
        const Vec3<float> e1 = instance.transformVector(vecops::sub(c1, c0));
        const Vec3<float> e2 = instance.transformVector(vecops::sub(c2, c0));
        area += 0.5 * std::sqrt(double(vecops::lengthSquared(vecops::cross(e1, e2))));
    }
    return std::sqrt(2.0 * area / double(shape->triangles.size()));
}

std::optional<TexelExtent> meanTexelExtent(const Instance& instance, uint32_t uvSet, const double toTexels[4])
{
    const Shape* shape = instance.shape;
    const VertexList* list = shape ? shape->vertexList : nullptr;
    if (!list || uvSet >= list->getUVSetCount()) {
        return std::nullopt;
    }
    const std::vector<Vec2<float>>& uvs = list->uvSets[uvSet];
    // Over each triangle, with its texel-space edges d1, d2 and world edges
    // e1, e2, a step of one texel along the grid's u axis moves
    // (e1 d2.y - e2 d1.y) / det in the world, det = d1 x d2 its texels
    // (twice); weighted by its texels, what is summed is that numerator.
    double texels = 0.0, alongU = 0.0, alongV = 0.0;
    for (const Triangle& t : shape->triangles) {
        const uint32_t i0 = t.getVertexIndex(0), i1 = t.getVertexIndex(1), i2 = t.getVertexIndex(2);
        if (i0 >= uvs.size() || i1 >= uvs.size() || i2 >= uvs.size()) {
            continue;
        }
        const Vec2<float> a = vecops::sub(uvs[i1], uvs[i0]);
        const Vec2<float> b = vecops::sub(uvs[i2], uvs[i0]);
        const double d1x = toTexels[0] * a.x + toTexels[1] * a.y, d1y = toTexels[2] * a.x + toTexels[3] * a.y;
        const double d2x = toTexels[0] * b.x + toTexels[1] * b.y, d2y = toTexels[2] * b.x + toTexels[3] * b.y;
        const double det = std::fabs(d1x * d2y - d1y * d2x);
        if (!(det > 0.0) || !std::isfinite(det)) {
            continue;
        }
        Vec3<float> c0, c1, c2;
        t.getVertices(c0, c1, c2);
        const Vec3<float> e1 = instance.transformVector(vecops::sub(c1, c0));
        const Vec3<float> e2 = instance.transformVector(vecops::sub(c2, c0));
        const double u = length(e1.x * d2y - e2.x * d1y, e1.y * d2y - e2.y * d1y, e1.z * d2y - e2.z * d1y);
        const double v = length(e2.x * d1x - e1.x * d2x, e2.y * d1x - e1.y * d2x, e2.z * d1x - e1.z * d2x);
        if (!std::isfinite(u) || !std::isfinite(v)) {
            continue;
        }
        texels += det;
        alongU += u;
        alongV += v;
    }
    if (!(texels > 0.0)) {
        return std::nullopt;
    }
    TexelExtent extent;
    extent.u = alongU / texels;
    extent.v = alongV / texels;
    return extent;
}

std::optional<double> texelsAcross(const Instance& instance, uint32_t uvSet, const double toTexels[4])
{
    const Shape* shape = instance.shape;
    if (!shape || uvSet >= shape->uvBounds.size()) {
        return std::nullopt;
    }
    const UVBounds& b = shape->uvBounds[uvSet];
    const double w = double(b.uMax) - double(b.uMin), h = double(b.vMax) - double(b.vMin);
    if (!(w >= 0.0 && h >= 0.0)) {
        return std::nullopt;
    }
    // The box's sides taken into texels bound the taken box's.
    const double across = std::fmax(std::fabs(toTexels[0] * w) + std::fabs(toTexels[1] * h),
        std::fabs(toTexels[2] * w) + std::fabs(toTexels[3] * h));
    return std::isfinite(across) ? std::optional<double>(across) : std::nullopt;
}

} // namespace zr
