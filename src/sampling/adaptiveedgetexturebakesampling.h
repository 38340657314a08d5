// The edge-adaptive sampler for texture bakes: once a pixel has received a
// sample that hit a surface, samples that hit nothing no longer count for
// it, so the background does not bleed into texels at UV chart borders.
#pragma once

#include "sampling/adaptiveedgesupersampling.h"

#include <cstdint>
#include <vector>

namespace zr {

class AdaptiveEdgeTextureBakeSampling : public AdaptiveEdgeSuperSampling {
public:
    using AdaptiveEdgeSuperSampling::AdaptiveEdgeSuperSampling;

    float* resolveTile() override;
    void splatValue(int64_t pixelIndex, int32_t levelIndex, int64_t tableIndex, bool hit,
        const float* values) override;

private:
    static constexpr uint8_t NO_HIT_YET = 1;
    static constexpr uint8_t HIT_SEEN = 2;

    // Per tile pixel: the sum of the weights it kept, and whether a hit
    // reached it.
    std::vector<float> weightSums;
    std::vector<uint8_t> pixelStates;
};

} // namespace zr
