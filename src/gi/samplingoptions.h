// The sampling options of the final-gather family and of the path tracer
// cache, which the GI manager fills in. Their integrators name them as their
// own: BruteForceLi::SamplingOptions is BruteForceSamplingOptions,
// IrradianceCacheLi::SamplingOptions is FinalGatherSamplingOptions,
// PathTracerCache::SamplingOptions is PathTracerSamplingOptions.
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

class PathTracerSamplingOptions : public LightIntegrator::SamplingOptions {
public:
    // A PathTracerFilterType value.
    uint32_t filterType = 0;
    // The lookup radius in units of the point spacing.
    float filterSize = 0.0f;
};

} // namespace zr
