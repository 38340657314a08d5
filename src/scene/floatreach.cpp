/*
 * Judges whether single-precision coordinates are fine enough for an instance at its place in the
 * world, and finds lights standing close to its surface. floatReach takes offset floors from the
 * farthest coordinates of the world box; floatsMayMatter sets them against the box's size as a
 * quick test, and TexelExtent::resolvedBy against the mean world step of a texel. The measures
 * give no value when the geometry cannot support one. The light search works separately, rejecting
 * by box before it measures the distance to each triangle in double precision.
 */
#include "scene/floatreach.h"

#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/lightsource.h"
#include "scene/scenelength.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <cmath>

namespace zr {

namespace {

// The largest of a box's coordinates' magnitudes along each axis.
Vec3<float> farthestCorner(const BoundingBox& box)
{
    // Magnitudes count because float spacing grows with distance from zero on either side: x from
    // -5 to 3 gives 5.
    return Vec3<float>(std::fmax(std::fabs(box.min.x), std::fabs(box.max.x)),
        std::fmax(std::fabs(box.min.y), std::fabs(box.max.y)),
        std::fmax(std::fabs(box.min.z), std::fabs(box.max.z)));
}

double length(double x, double y, double z)
{
    // In double, the square of even the largest float does not overflow.
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

FloatReach floatReach(const Instance& instance)
{
    const Vec3<float> far = farthestCorner(instance.worldBox);
    FloatReach reach;
    reach.extent = std::fmax(far.x, std::fmax(far.y, far.z));
    reach.spacing = surfaceOffsetFloor(far);
    // Each axis is evaluated with the other two at zero, so a large x does not make the entries
    // for y and z coarser.
    reach.axis[0] = surfaceOffsetFloor(Vec3<float>(far.x, 0.0f, 0.0f));
    reach.axis[1] = surfaceOffsetFloor(Vec3<float>(0.0f, far.y, 0.0f));
    reach.axis[2] = surfaceOffsetFloor(Vec3<float>(0.0f, 0.0f, far.z));
    return reach;
}

bool floatsMayMatter(const Instance& instance, const FloatReach& reach, double across)
{
    constexpr double MARGIN = 1024.0;
    const BoundingBox& box = instance.worldBox;
    // The limit grows with across: a spacing of 0.001 gives about 1.02 for across = 1 and 4.1 for
    // across = 4. A diagonal of 2 clears the first and not the second. Writing the test as a
    // negated comparison makes a NaN diagonal answer true, the cautious result.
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
        // Edges are subtracted in object space before the transform; subtracting two world points
        // would bring in their rounding far from the origin.
        const Vec3<float> e1 = instance.transformVector(vecops::sub(c1, c0));
        const Vec3<float> e2 = instance.transformVector(vecops::sub(c2, c0));
        area += 0.5 * std::sqrt(double(vecops::lengthSquared(vecops::cross(e1, e2))));
    }
    // Twice the mean area under the root is the leg of a right isosceles triangle of that area: a
    // single triangle with legs of 3 has area 4.5 and gives 3.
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
    // Per-axis sums are kept beside the lengths because resolvedBy compares each world axis with
    // its own float spacing.
    double uAxis[3] = {0.0, 0.0, 0.0}, vAxis[3] = {0.0, 0.0, 0.0};
    for (const Triangle& t : shape->triangles) {
        const uint32_t i0 = t.getVertexIndex(0), i1 = t.getVertexIndex(1), i2 = t.getVertexIndex(2);
        // A triangle whose indices run past this uv set is left out of the mean instead of reading
        // beyond the array.
        if (i0 >= uvs.size() || i1 >= uvs.size() || i2 >= uvs.size()) {
            continue;
        }
        const Vec2<float> a = vecops::sub(uvs[i1], uvs[i0]);
        const Vec2<float> b = vecops::sub(uvs[i2], uvs[i0]);
        // toTexels is a 2 x 2 matrix by rows: the first two numbers give the texel u, the last two
        // the texel v.
        const double d1x = toTexels[0] * a.x + toTexels[1] * a.y, d1y = toTexels[2] * a.x + toTexels[3] * a.y;
        const double d2x = toTexels[0] * b.x + toTexels[1] * b.y, d2y = toTexels[2] * b.x + toTexels[3] * b.y;
        // The absolute value lets mirrored uv triangles count like the others. One collapsed in uv
        // space covers no texels and is skipped.
        const double det = std::fabs(d1x * d2y - d1y * d2x);
        if (!(det > 0.0) || !std::isfinite(det)) {
            continue;
        }
        Vec3<float> c0, c1, c2;
        t.getVertices(c0, c1, c2);
        const Vec3<float> e1 = instance.transformVector(vecops::sub(c1, c0));
        const Vec3<float> e2 = instance.transformVector(vecops::sub(c2, c0));
        // With legs of 2 along world x and y mapped to 8 texels each, d1 = (8, 0), d2 = (0, 8) and
        // det = 64. Then u is 2 * 8 = 16, and 16 / 64 = 0.25 world units per texel, which is 2 /
        // 8.
        const double u = length(e1.x * d2y - e2.x * d1y, e1.y * d2y - e2.y * d1y, e1.z * d2y - e2.z * d1y);
        const double v = length(e2.x * d1x - e1.x * d2x, e2.y * d1x - e1.y * d2x, e2.z * d1x - e1.z * d2x);
        // Tested before anything is added, so one overflowing triangle spoils neither the sums nor
        // the texel count they are divided by.
        if (!std::isfinite(u) || !std::isfinite(v)) {
            continue;
        }
        texels += det;
        alongU += u;
        alongV += v;
        const double e1k[3] = {e1.x, e1.y, e1.z}, e2k[3] = {e2.x, e2.y, e2.z};
        for (int k = 0; k < 3; ++k) {
            // Magnitudes are summed, otherwise faces turned opposite ways would cancel out.
            uAxis[k] += std::fabs(e1k[k] * d2y - e2k[k] * d1y);
            vAxis[k] += std::fabs(e2k[k] * d1x - e1k[k] * d2x);
        }
    }
    if (!(texels > 0.0)) {
        return std::nullopt;
    }
    TexelExtent extent;
    extent.u = alongU / texels;
    extent.v = alongV / texels;
    for (int k = 0; k < 3; ++k) {
        extent.uAxis[k] = uAxis[k] / texels;
        extent.vAxis[k] = vAxis[k] / texels;
    }
    return extent;
}

bool TexelExtent::resolvedBy(const FloatReach& reach) const
{
    const auto resolved = [&](const double* step) {
        for (int k = 0; k < 3; ++k) {
            // One axis on which the step reaches the float spacing is enough to tell neighbouring
            // texels apart. A zero step must not count, as it would pass against a spacing of 0.
            if (step[k] > 0.0 && !(step[k] < reach.axis[k])) {
                return true;
            }
        }
        return false;
    };
    // Both texel directions have to pass, though they may do so on different world axes.
    return resolved(uAxis) && resolved(vAxis);
}

std::optional<double> texelsAcross(const Instance& instance, uint32_t uvSet, const double toTexels[4])
{
    const Shape* shape = instance.shape;
    if (!shape || uvSet >= shape->uvBounds.size()) {
        return std::nullopt;
    }
    const UVBounds& b = shape->uvBounds[uvSet];
    const double w = double(b.uMax) - double(b.uMin), h = double(b.vMax) - double(b.vMin);
    // Negated so that NaN bounds are refused together with inverted ones.
    if (!(w >= 0.0 && h >= 0.0)) {
        return std::nullopt;
    }
    // The box's sides taken into texels bound the taken box's.
    const double across = std::fmax(std::fabs(toTexels[0] * w) + std::fabs(toTexels[1] * h),
        std::fabs(toTexels[2] * w) + std::fabs(toTexels[3] * h));
    // For toTexels = {512, 0, 0, 256} and bounds 2 wide and 1 high, the result is max(1024, 256) =
    // 1024. Absolute values keep a rotation or flip in the matrix from cancelling the two sides.
    return std::isfinite(across) ? std::optional<double>(across) : std::nullopt;
}

} // namespace zr

namespace zr {

// The distance from p to the triangle abc, in double precision.
double triangleDistance(const double p[3], const double a[3], const double b[3], const double c[3])
{
    double ab[3], ac[3], ap[3];
    for (int k = 0; k < 3; ++k) {
        ab[k] = b[k] - a[k];
        ac[k] = c[k] - a[k];
        ap[k] = p[k] - a[k];
    }
    const auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // The nearest point as a + v ab + w ac, by the regions of the triangle.
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    double v = 0.0, w = 0.0;
    // Corner regions are tested before edges, and edges before the interior, so each later formula
    // can rely on the earlier regions being ruled out. Here the nearest point is corner a.
    if (d1 <= 0.0 && d2 <= 0.0) {
        v = w = 0.0;
    } else {
        double bp[3], cp[3];
        for (int k = 0; k < 3; ++k) {
            bp[k] = p[k] - b[k];
            cp[k] = p[k] - c[k];
        }
        const double d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp), d6 = dot(ac, cp);
        // Unnormalised weights of c, b and a for the projection of p onto the plane; one that is
        // not positive puts p beyond the opposite edge.
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0.0 && d4 <= d3) {
            v = 1.0;
        } else if (d6 >= 0.0 && d5 <= d6) {
            w = 1.0;
        } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
            // d1 - d3 is the squared length of ab, so v is the fraction of the way from a to b.
            v = d1 / (d1 - d3);
        } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
            w = d2 / (d2 - d6);
        } else if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
            // Along bc the weight of a is zero, so v and w add up to 1.
            w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            v = 1.0 - w;
        } else {
            const double denominator = va + vb + vc;
            // The sum is zero for a triangle without area; the distance to a is returned rather
            // than dividing by it.
            if (!(denominator != 0.0)) {
                return length(ap[0], ap[1], ap[2]);
            }
            // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (0.25, 0.25, 2), va, vb, vc
            // are 0.5, 0.25, 0.25, so v = w = 0.25 and the distance is 2.
            v = vb / denominator;
            w = vc / denominator;
        }
    }
    return length(ap[0] - v * ab[0] - w * ac[0], ap[1] - v * ab[1] - w * ac[1], ap[2] - v * ab[2] - w * ac[2]);
}



std::optional<NearLight> nearestLight(
    const Instance& instance, const std::vector<LightSource*>& lights, double within, double flush)
{
    std::optional<NearLight> nearest;
    const Shape* shape = instance.shape;
    const BoundingBox& box = instance.worldBox;
    if (!shape || !box.isValid()) {
        return nearest;
    }
    for (LightSource* light : lights) {
        if (!light) {
            continue;
        }
        // Where the light stands, from a corner of the box: its direction
        // and distance there.
        const Vec3<float> from = box.min;
        const float distance = light->getDistance(from);
        // Lights without a finite distance have no point to measure from and are passed over; the
        // negated test also drops NaN.
        if (!(distance >= 0.0f) || !std::isfinite(distance)) {
            continue;
        }
        Vec3<float> direction;
        light->getDirection(direction, from);
        // Walking the distance along the direction recovers the light's position, which relies on
        // the direction having unit length and pointing at the light.
        const double at[3] = {double(from.x) + double(direction.x) * distance,
            double(from.y) + double(direction.y) * distance, double(from.z) + double(direction.z) * distance};
        const double lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
        double outside[3];
        for (int k = 0; k < 3; ++k) {
            // How far the point lies outside the box on this axis: 5 against 0 to 3 gives 2. The
            // box encloses the triangles, so a light farther from it than within cannot be near
            // enough to one of them, and the loop below is spared.
            outside[k] = at[k] < lo[k] ? lo[k] - at[k] : at[k] > hi[k] ? at[k] - hi[k] : 0.0;
        }
        if (!(length(outside[0], outside[1], outside[2]) <= within)) {
            continue;
        }
        for (const Triangle& t : shape->triangles) {
            Vec3<float> c[3];
            t.getVertices(c[0], c[1], c[2]);
            double w[3][3];
            for (int i = 0; i < 3; ++i) {
                const Vec3<float> p = instance.transformPoint(c[i]);
                w[i][0] = p.x;
                w[i][1] = p.y;
                w[i][2] = p.z;
            }
            const double d = triangleDistance(at, w[0], w[1], w[2]);
            // Accepted distances run from flush to within, both included. flush is judged per
            // triangle, so a light lying on one triangle can still be reported through another.
            // Equal distances keep the earlier light, and the pointer returned is borrowed from
            // the list.
            if (d <= within && !(d < flush) && (!nearest || d < nearest->distance)) {
                nearest = NearLight{light, d};
            }
        }
    }
    return nearest;
}

} // namespace zr
