// The query record of the path tracer cache's lookups and the acceptance
// test every walk applies to a candidate point: similar normal, inside the
// radius, not off the query surface, optionally visible.
#pragma once

#include "pointcloud/pointoctree.h"

#include <cfloat>
#include <cstdint>

namespace zr {

class PathTracerSample;
class ShaderContext;
struct KdPoint;

struct PathTracerQuery {
    // Null switches the visibility test off.
    ShaderContext* context = nullptr;
    const float* position = nullptr;
    const float* normal = nullptr;
    float normalThreshold = 0.0f;
    // In double precision: a spacing below about 1e-19 squares to 0 in
    // single precision and would take not even a coincident point.
    double radiusSquared = 0.0;
    // The scene's length scale (scene/scenelength.h): the lifts, the
    // least visibility length and the margin off the query surface
    // are those of a scene 1 across times this.
    float lengthScale = 1.0f;

    // Accumulators of the walk in use.
    float irradiance[3] = {0.0f, 0.0f, 0.0f};
    int64_t countSum = 0;        // box
    float weightedCount = 0.0f;  // triangle, gauss
    float divisor = 0.0f;        // triangle: D; gauss: b
    float falloff = 0.0f;        // gauss: a
    float bestDistance = FLT_MAX; // nearest searches, squared
    int32_t bestSamples = 0;
    PathTracerSample* bestSample = nullptr;

    // How far a lookup lifts a cached point off its surface for the
    // visibility test, and a deposit (a little further, so that it traces
    // even between coincident lifted points).
    float lookupLift() const { return 0.001f * lengthScale; }
    float depositLift() const { return 0.0011f * lengthScale; }

    // The visibility part of the test on its own: true when the point
    // (lifted by `lift` along its normal) counts as visible from the query.
    static bool isVisible(const PathTracerQuery& query, const KdPoint& point);
    bool visibleFrom(const float* q, const float* nq, float lift, bool minimumLength) const;

    // The normal, radius and leak tests, then visibility; d2 is the squared
    // distance of an accepted point.
    bool accepts(const float* q, const float* nq, float lift, bool minimumLength, float& d2) const;
};

// One candidate of a nearest search: becomes the query's best sample when
// it is nearer than r2 (squared) and the best so far and is accepted; r2
// then shrinks to its squared distance. True when it did.
bool considerNearest(PathTracerSample& sample, const float* p, double& r2, PathTracerQuery& query);

// The nearest accepted sample of the octree below `node` whose distance is
// below *radius; *radius shrinks to each new best.
void findNearestOctreeSample(const PointOctree& octree, const PointOctree::Node& node, const float* p,
    float* radius, PathTracerQuery& query);

} // namespace zr
