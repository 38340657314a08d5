// The point kind of the path tracer cache, its factory and its cloud.
#pragma once

#include "pointcloud/fixedkindfactory.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudvisitor.h"

namespace zr {

class PathTracerSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override { visitor.visitPathTracerSample(*this); }

    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    Vec3<float> irradiance{0.0f, 0.0f, 0.0f}; // r, g, b
    int32_t numSamples = 0; // path samples accumulated into the point
};

// Pool blocks of 65520 bytes holding 1170 samples in 56-byte slots.
class PathTracerSampleFactory : public FixedKindFactory<PathTracerSample, 56> {
public:
    PathTracerSampleFactory() : FixedKindFactory(POINT_SAMPLE_PATH_TRACER)
    {
        addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"irradiance", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"numSamples", POINT_DATA_INT, 1});
    }
};
static_assert(PathTracerSampleFactory::PER_BLOCK == 1170, "path tracer blocks hold 1170 samples");

class PathTracerPointCloud : public KindPointCloud<PathTracerSampleFactory> {
public:
    explicit PathTracerPointCloud(const BoundingBox& bounds, ZRRWLock* lock = nullptr) : KindPointCloud(bounds, lock)
    {
    }
};

} // namespace zr
