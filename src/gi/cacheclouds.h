// The point clouds of the final-gather and occlusion caches. Each embeds the
// factory of its sample kind, so the cloud makes, copies and writes samples
// of that kind; lookups walk the cloud's octree under its shared lock.
#pragma once

#include "pointcloud/pointcloud.h"
#include "pointcloud/samplekinds.h"
#include "ptcache/irradiancesample.h"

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
class RadianceCache : public KindSampleCache<RadianceSampleFactory> {
public:
    using KindSampleCache::KindSampleCache;
};

// Whether the sample (its position, facenormal and radius) is seen from the
// shading point lifted off its surface: the light-leak test of the caches.
bool isSampleVisible(ShaderContext& context, const Vec3<float>& position, const Vec3<float>& facenormal,
    float radius);

} // namespace zr
