/*
 * Resolves the lattice for texture bakes so that a pixel reached by a surface hit is built from
 * hits alone. resolveTile clears the per-pixel sums and states, has resolveCells spread the
 * samples, and divides each pixel by the weight it kept. splatValue makes the choice through
 * pixelStates, which moves once from NO_HIT_YET to HIT_SEEN within a resolve.
 */
#include "sampling/adaptiveedgetexturebakesampling.h"

#include "platform/log.h"
#include "schema/aasettings.h"

#include <algorithm>

namespace zr {

float* AdaptiveEdgeTextureBakeSampling::resolveTile()
{
    if (settings.diagnose.value) {
        return densityImage();
    }
    logMessage(LOG_VERBOSE, 6, "Samples taken per pixel: %f", double(samplesTaken) / double(tileWidth * tileHeight));
    const size_t pixels = size_t(tileWidth * tileHeight);
    colourBuffer.assign(pixels * channelCount, 0.0f);
    weightSums.assign(pixels, 0.0f);
    pixelStates.assign(pixels, NO_HIT_YET);
    resolveCells();
    for (int64_t r = 0; r < tileHeight; ++r) {
        for (int64_t c = 0; c < tileWidth; ++c) {
            const size_t pixel = size_t(r * tileWidth + c);
            float* out = colourBuffer.data() + pixel * channelCount;
            const float sum = weightSums[pixel];
            // No point present, or kept weights that cancel: nothing to
            // normalise, the texel is empty.
            if (sum == 0.0f || presentInSquare(c, r) == 0) {
                std::fill(out, out + channelCount, 0.0f);
                continue;
            }
            const float inv = 1.0f / sum;
            for (uint64_t k = 0; k < channelCount; ++k) {
                out[k] *= inv;
            }
        }
    }
    return colourBuffer.data();
}

void AdaptiveEdgeTextureBakeSampling::splatValue(int64_t pixelIndex, int32_t levelIndex, int64_t tableIndex,
    bool hit, const float* values)
{
    const float w = filterTables[size_t(levelIndex)][size_t(tableIndex)];
    const size_t pixel = size_t(pixelIndex);
    float* out = colourBuffer.data() + pixel * channelCount;
    if (!hit && pixelStates[pixel] == HIT_SEEN) {
        return;
    }
    if (hit && pixelStates[pixel] == NO_HIT_YET) {
        // Restarting on a weight of zero or less could leave the pixel without a usable sum, so it
        // waits for a hit with positive weight.
        if (w <= 0.0f) {
            return;
        }
        // The first hit drops what background samples had added.
        for (uint64_t k = 0; k < channelCount; ++k) {
            out[k] = values[k] * w;
        }
        // The sum restarts with the colour: background 0.2 at weight 0.5, then a hit of 0.8 at
        // 0.25, leaves 0.2 over 0.25, which is 0.8.
        weightSums[pixel] = w;
        pixelStates[pixel] = HIT_SEEN;
        return;
    }
    for (uint64_t k = 0; k < channelCount; ++k) {
        out[k] += values[k] * w;
    }
    weightSums[pixel] += w;
}

} // namespace zr
