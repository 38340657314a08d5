#include "ptcache/pathtracerquery.h"

#include "intersect/intersection.h"
#include "platform/surfaceoffset.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracerkdtree.h"
#include "scene/ray.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/samplegenerator.h"

#include <cmath>

namespace zr {

bool PathTracerQuery::visibleFrom(const float* q, const float* nq, float lift, bool minimumLength) const
{
    if (!context || !context->passData || !context->passData->giManager ||
        !context->passData->giManager->settings.ptCheckVisibility.value) {
        return true;
    }
    const float offsetA = surfaceOffset(Vec3<float>(position[0], position[1], position[2]), lookupLift());
    const float offsetB = surfaceOffset(Vec3<float>(q[0], q[1], q[2]), lift);
    const Vec3<float> a(position[0] + offsetA * normal[0], position[1] + offsetA * normal[1],
        position[2] + offsetA * normal[2]);
    const Vec3<float> b(q[0] + offsetB * nq[0], q[1] + offsetB * nq[1], q[2] + offsetB * nq[2]);
    const Vec3<float> d(b.x - a.x, b.y - a.y, b.z - a.z);
    const float L = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (minimumLength ? !(L > 1e-5f * lengthScale) : !(L > 0.0f)) {
        return true;
    }
    Ray ray;
    ShadingIntersection unused;
    Intersection hit;
    preparePrimarySample(ray, unused, hit);
    ray.origin = a;
    ray.direction = Vec3<float>(d.x / L, d.y / L, d.z / L);
    return !context->intersect(ray, hit, L);
}

bool PathTracerQuery::isVisible(const PathTracerQuery& query, const KdPoint& point)
{
    return query.visibleFrom(point.position, point.normal, query.lookupLift(), true);
}

bool PathTracerQuery::accepts(const float* q, const float* nq, float lift, bool minimumLength, float& d2) const
{
    const float* p = position;
    const float* n = normal;
    if (!(normalThreshold < n[0] * nq[0] + n[1] * nq[1] + n[2] * nq[2])) {
        return false;
    }
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    d2 = dx * dx + dy * dy + dz * dz;
    if (!(double(d2) < radiusSquared)) {
        return false;
    }
    // A point more than 0.01 (scaled with the scene) off the query's
    // surface lies on another surface and would leak its light: in front,
    // through thin walls; behind, from a surface the query faces away from
    // (a ceiling 0.02 over a lamp panel's underside, whose points would
    // take the panel's light and give the underside the ceiling's). In a
    // room 0.002 across a fixed 0.01 took the points of every face of a box
    // alike. Far from the origin two points of one surface lie off it by up
    // to most of a float spacing each, so the margin is two spacings there.
    // (The spacing is only worked out for a point already past the margin.)
    const float side = std::fabs(dx * (n[0] + nq[0]) + dy * (n[1] + nq[1]) + dz * (n[2] + nq[2])) * 0.5f;
    if (side > 0.01f * lengthScale && side > 2.0f * surfaceOffsetFloor(Vec3<float>(p[0], p[1], p[2]))) {
        return false;
    }
    return visibleFrom(q, nq, lift, minimumLength);
}

void findNearestOctreeSample(const PointOctree& octree, const PointOctree::Node& node, const float* p,
    float* radius, PathTracerQuery& query)
{
    if (node.children) {
        const Vec3<float> position(p[0], p[1], p[2]);
        const int first = PointOctree::childIndex(node, position);
        for (int j = 0; j < 8; ++j) {
            const PointOctree::Node& child = node.children[(first + j) & 7];
            if (j > 0) {
                const float reach = *radius + child.halfSize;
                const float* c = child.centre;
                if (p[0] < c[0] - reach || p[0] > c[0] + reach || p[1] < c[1] - reach || p[1] > c[1] + reach ||
                    p[2] < c[2] - reach || p[2] > c[2] + reach) {
                    continue;
                }
            }
            findNearestOctreeSample(octree, child, p, radius, query);
        }
        return;
    }
    double r2 = double(*radius) * *radius;
    for (PointSample* sample : node.samples) {
        if (considerNearest(*static_cast<PathTracerSample*>(sample), p, r2, query)) {
            *radius = float(std::sqrt(r2));
        }
    }
}

bool considerNearest(PathTracerSample& s, const float* p, double& r2, PathTracerQuery& query)
{
    const float dx = p[0] - s.position.x, dy = p[1] - s.position.y, dz = p[2] - s.position.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (!(r2 > double(d2)) || !(query.bestDistance > d2)) {
        return false;
    }
    const float q[3] = {s.position.x, s.position.y, s.position.z};
    const float nq[3] = {s.normal.x, s.normal.y, s.normal.z};
    float accepted;
    // Deposits trace even between coincident lifted points.
    if (!query.accepts(q, nq, query.depositLift(), false, accepted)) {
        return false;
    }
    query.bestDistance = d2;
    query.bestSample = &s;
    r2 = d2;
    return true;
}

} // namespace zr
