// The sampling options of the final-gather family. Their integrators name
// them as their own: BruteForceLi::SamplingOptions is
// BruteForceSamplingOptions, IrradianceCacheLi::SamplingOptions is
// FinalGatherSamplingOptions.
#pragma once

#include "gi/lightintegrator.h"

#include <cstdint>

namespace zr {

class BruteForceSamplingOptions : public LightIntegrator::SamplingOptions {
public:
    uint32_t rays = 0;
};

class FinalGatherSamplingOptions : public BruteForceSamplingOptions {
public:
    int32_t interpolationPoints = 0;
    int32_t estimatePoints = 0;
    float contrastThreshold = 0.0f;
    float accuracy = 0.0f;
    float smooth = 0.0f;
};

} // namespace zr
