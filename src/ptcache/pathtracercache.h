// The path tracer cache as the GI manager sees it before the cache itself
// exists: its per-query options.
#pragma once

#include "gi/lightintegrator.h"

#include <cstdint>

namespace zr {

class PathTracerCache {
public:
    class SamplingOptions : public LightIntegrator::SamplingOptions {
    public:
        // A PathTracerFilterType value.
        uint32_t filterType = 0;
        float filterSize = 0.0f;
    };
};

} // namespace zr
