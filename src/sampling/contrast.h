// The contrast test of the adaptive samplers.
#pragma once

#include <cmath>
#include <cstdint>

namespace zr {

// True when some channel of a and b, taken in order, differs by more than
// the threshold: `contrast` relative to the larger magnitude above 1, absolute
// below.
inline bool contrastExceeds(const float* a, const float* b, uint64_t channels, float contrast)
{
    for (uint64_t c = 0; c < channels; ++c) {
        const float p = a[c];
        const float q = b[c];
        const float m = std::fmax(std::fabs(p), std::fabs(q));
        const float t = m > 1.0f ? m * contrast : contrast;
        if (std::fabs(q - p) > t) {
            return true;
        }
    }
    return false;
}

} // namespace zr
