// The cloud of the old radiance cache: SH radiance samples with their
// tangent frames and gradients, and its two searches. Answers are rotated
// from each sample's frame into a frame about the query's normal.
#pragma once

#include "pointcloud/pointcloud.h"
#include "pointcloud/samplekinds.h"

namespace zr {

class ShaderContext;
class ZRRWLock;

class RadianceCacheOld : public KindPointCloud<RadianceSampleFactory> {
public:
    // Read, written and merged only: no octree.
    RadianceCacheOld() : KindPointCloud(nullptr) {}
    // With an octree over the box, for the searches.
    RadianceCacheOld(const BoundingBox& bounds, bool disableMinRadius_, ZRRWLock* lock = nullptr)
        : KindPointCloud(bounds, lock), disableMinRadius(disableMinRadius_)
    {
    }

    // Both searches: accuracy scales the errors (larger: smaller regions
    // per sample); smoothing widens the interpolation's radii;
    // normalThreshold is sqrt(1 - cos) of the largest normal deviation at
    // accuracy 1; footprintArea is the ray footprint's area at the point.
    //
    // The weighted blend of every acceptable sample, each extrapolated along
    // its gradients and rotated into the query frame. On success the result
    // holds the point, the query frame (ugrad, vgrad, normal = facenormal),
    // the coefficients and the occlusion.
    bool interpolate(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
        float footprintArea, RadianceSample& result) const;
    // Whether some sample is acceptable, by stricter radii; the first one
    // found gives the result's coefficients (rotated, not extrapolated) and
    // occlusion when a result is asked for.
    bool findAcceptable(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
        float footprintArea, RadianceSample* result) const;

    // The searches use the fixed minimum radius 1e-6 when set.
    bool disableMinRadius = false;
};

// The frame (t, b, n) the searches rotate into: t from the first axis whose
// component of n lies strictly within (-0.6, 0.6).
void radianceQueryFrame(const Vec3<float>& n, Vec3<float>& t, Vec3<float>& b);

} // namespace zr
