// The point clouds of the final-gather and occlusion caches. Each embeds the
// factory of its sample kind, so the cloud makes, copies and writes samples
// of that kind; lookups walk the cloud's octree under its shared lock.
#pragma once

#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/samplekinds.h"

namespace zr {

class ShaderContext;
class ZRRWLock;

// Irradiance samples of the old irradiance cache (one cloud per ray depth)
// and of the adaptive occlusion cache.
class IrradianceCacheOld : public KindPointCloud<IrradianceSampleFactory> {
public:
    // Read, written and merged only: no octree.
    IrradianceCacheOld() : KindPointCloud(nullptr) {}
    // With an octree over the box, for lookups.
    IrradianceCacheOld(const BoundingBox& bounds, bool disableMinRadius_, ZRRWLock* lock = nullptr)
        : KindPointCloud(bounds, lock), disableMinRadius(disableMinRadius_)
    {
    }

    // The three lookups share their arguments: accuracy scales the error
    // (larger: smaller regions per sample); smoothing widens the radius
    // bounds of interpolate and findNearestSample; normalThreshold is
    // sqrt(1 - cos) of the largest normal deviation at accuracy 1;
    // footprintArea is the ray footprint's area at the point. They write the
    // result's irradiance and occlusion, only when they accept a sample, and
    // return whether they did.
    //
    // The first sample that passes every test; result may be null.
    bool findValidSample(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
        float footprintArea, IrradianceSample* result) const;
    // The blend of every accepted sample, corrected by its gradients.
    bool interpolate(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
        float footprintArea, IrradianceSample* result) const;
    // The nearest accepted sample.
    bool findNearestSample(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
        float footprintArea, IrradianceSample* result) const;

    // Lookups use the fixed minimum radius 1e-6 when set.
    bool disableMinRadius = false;
};

// The common base of the newer caches; only its type.
class SampleCacheBase : public PointCloud {
public:
    // Without an octree: the temporary clouds of cache files.
    SampleCacheBase() : PointCloud(nullptr) {}
    // With an octree over the box, for lookups.
    explicit SampleCacheBase(const BoundingBox& bounds) : PointCloud(bounds, nullptr) {}
};

// A newer cache with the factory of its kind embedded after the cloud part.
template <class Factory>
class KindSampleCache : public SampleCacheBase {
public:
    KindSampleCache() = default;
    explicit KindSampleCache(const BoundingBox& bounds) : SampleCacheBase(bounds) {}

    const PointSampleFactory& getFactory() const override { return kindFactory; }
    PointSampleFactory& getFactory() override { return kindFactory; }

protected:
    Factory kindFactory;
};

// Irradiance samples of the newer irradiance cache.
class IrradianceCache : public KindSampleCache<IrradianceSampleFactory> {
public:
    using KindSampleCache::KindSampleCache;
};

// Radiance samples (SH coefficients per channel) of the radiance cache.
// Both lookups take the k nearest samples within `radius` of the shading
// point whose normal deviation sqrt(1 - n . N) is at most normalThreshold
// (k below 1 counts as 1), and weigh each by
// 1 - max(distance / farthest distance, deviation / normalThreshold), a
// term whose divisor is 0 counting 0. Coefficients come back in the query
// frame about the point's normal (radianceQueryFrame).
class RadianceCache : public KindSampleCache<RadianceSampleFactory> {
public:
    using KindSampleCache::KindSampleCache;

    // Whether k neighbours were found and agree: the variance of their
    // irradiance, weighted by distance (equally when every distance weight
    // is 0), stays within contrastThreshold squared per channel. When they
    // agree and a result is given, it gets the blend of their own
    // coefficients and occlusion.
    bool tryInterpolate(const ShaderContext& context, float radius, int32_t k, float normalThreshold,
        float contrastThreshold, RadianceSample* result) const;
    // The blend of at least two neighbours (those visible from the point
    // when "fgCheckVisibility" is on), each moved to the point along its
    // gradients, the change held to gradientThreshold times its luminance.
    // True when the weights sum above 0.001: the result then holds the
    // point, the query frame (ugrad, vgrad, normal = facenormal), the
    // coefficients and the occlusion.
    bool interpolate(ShaderContext& context, float radius, int32_t k, float normalThreshold,
        float contrastThreshold, float gradientThreshold, RadianceSample* result) const;
};

// The sample's 27 coefficients (r, g, b, in its own frame) moved to `point`
// along its gradients; a change beyond gradientThreshold times the
// sample's luminance is scaled down to it (black samples move unscaled).
void extrapolateRadiance(const RadianceSample& s, const Vec3<float>& point, float gradientThreshold, float* out);

// Whether the sample (its position, facenormal and radius) is seen from the
// shading point lifted off its surface: the light-leak test of the caches.
bool isSampleVisible(ShaderContext& context, const Vec3<float>& position, const Vec3<float>& facenormal,
    float radius);

} // namespace zr
