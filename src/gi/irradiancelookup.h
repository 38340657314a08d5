// The lookups of the irradiance cache: the k nearest samples whose normals
// agree with the shading point's, found in the cloud's octree with a radius
// that shrinks to the k-th nearest, then blended with their gradients
// (interpolation, irradiance caching with gradients) or tested for
// agreement (the estimate that decides where the cache grows).
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <vector>

namespace zr {

class IrradianceSample;
class PointCloud;
class ShaderContext;

struct LookupCandidate {
    const IrradianceSample* sample;
    // Distance to the shading point and normal deviation sqrt(1 - cos).
    float d;
    float n;
};

// One query: the shading point, what it accepts, and the candidates found
// so far as a max-heap on distance (the farthest on top).
struct IrradianceLookup {
    IrradianceLookup(ShaderContext& context_, int32_t k_, float normalThreshold_, uint32_t target_ = 0);

    // Takes the sample when it may serve the query's target, lies on the
    // point's surface (the chord between them leaves the plane halfway
    // between their geometric normals by no more than half the angle the
    // threshold lets the normals differ by), its normal deviation is within
    // the threshold and, once k are held, when it is strictly nearer than the farthest;
    // with k held, `radius` becomes the farthest distance.
    void addCandidate(const IrradianceSample* sample, float& radius);

    ShaderContext& context;
    Vec3<float> P;
    Vec3<float> N;
    // The perturbed normal when set, else the shading normal.
    Vec3<float> rotationNormal;
    // At least 1.
    int32_t k;
    float normalThreshold;
    // The bake target the query serves, counted from 1; 0 takes records of
    // every target.
    uint32_t target;
    // The unit geometric normal, and the tangent of half the normal
    // threshold's angle.
    Vec3<float> G;
    float planeSlope = 0.0f;
    std::vector<LookupCandidate> candidates;
};

// Walks the cloud's octree (the child holding P first) under its shared
// lock, adding every sample strictly inside the current radius.
void collectCandidates(const PointCloud& cache, IrradianceLookup& query, float radius);

// The gradient-corrected blend of the k nearest agreeing samples, weights
// falling to 0 at the farthest and at the normal threshold; candidates
// hidden from the point are skipped when checkVisibility is set. False with
// fewer than two candidates or a weight sum of 0.001 or less. A record made
// for another bake target than `target` (both counted from 1) is not read:
// a target bakes as it bakes alone, whatever the targets before it left.
bool interpolateIrradiance(const PointCloud& cache, ShaderContext& context, float radius, int32_t k,
    float normalThreshold, float gradientThreshold, bool checkVisibility, IrradianceSample& result,
    uint32_t target = 0);

// Accepts when k agreeing samples are found and the weighted variance of
// their rotation-corrected irradiance over their count is within contrast²
// on every channel; the weighted mean (no gradients) goes to `result` when
// given.
bool estimateIrradiance(const PointCloud& cache, ShaderContext& context, float radius, int32_t k,
    float normalThreshold, float contrast, IrradianceSample* result, uint32_t target = 0);

} // namespace zr
