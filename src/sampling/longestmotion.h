// Pixels keep the longest motion vector among their samples.
#pragma once

namespace zr {

// Replaces the four stored floats with the candidate's when its squared
// length over all four components is larger.
inline void keepLongerMotion(float* stored, const float* candidate)
{
    const float s = stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2] + stored[3] * stored[3];
    const float c = candidate[0] * candidate[0] + candidate[1] * candidate[1] + candidate[2] * candidate[2]
        + candidate[3] * candidate[3];
    if (c > s) {
        for (int i = 0; i < 4; ++i) {
            stored[i] = candidate[i];
        }
    }
}

} // namespace zr
