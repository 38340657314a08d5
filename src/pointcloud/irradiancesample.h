// The point kind of the irradiance and occlusion caches and its factory.
#pragma once

#include "pointcloud/fixedkindfactory.h"
#include "pointcloud/pointcloudvisitor.h"

namespace zr {

class IrradianceSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override { visitor.visitIrradianceSample(*this); }

    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    Vec3<float> facenormal{0.0f, 0.0f, 0.0f};
    Vec3<float> irradiance{0.0f, 0.0f, 0.0f}; // r, g, b
    Vec3<float> rgrad{0.0f, 0.0f, 0.0f};
    Vec3<float> tgrad{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float time = 0.0f;
    float animdist = 0.0f;
    int8_t depth = 0;
    float occlusion = 0.0f;
    // The bake target whose gathers made the record, counted from 1, or 0
    // for one read from a file. Kept in memory only: files do not hold it.
    uint32_t target = 0;
};

// Pool blocks of 65520 bytes holding 630 samples in 104-byte slots.
class IrradianceSampleFactory : public FixedKindFactory<IrradianceSample, 104> {
public:
    IrradianceSampleFactory() : FixedKindFactory(POINT_SAMPLE_IRRADIANCE)
    {
        addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"facenormal", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"irradiance", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"rgrad", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"tgrad", POINT_DATA_FLOAT, 3});
        addVariableDefinition({"radius", POINT_DATA_FLOAT, 1});
        addVariableDefinition({"time", POINT_DATA_FLOAT, 1});
        addVariableDefinition({"animdist", POINT_DATA_FLOAT, 1});
        addVariableDefinition({"depth", POINT_DATA_BYTE, 1});
        addVariableDefinition({"occlusion", POINT_DATA_FLOAT, 1});
    }
};
static_assert(IrradianceSampleFactory::PER_BLOCK == 630, "irradiance blocks hold 630 samples");

} // namespace zr
