/*
 * Sizes the flat stores for one padded tile and clears the part it uses. Stores left larger by an
 * earlier tile keep their size, and only the leading entries in use are reset.
 */
#include "sampling/samplelattice.h"

#include <algorithm>

namespace zr {

void SampleLattice::setup(int32_t minLevel_, int32_t maxLevel_, int64_t paddedWidth_, int64_t paddedHeight_,
    uint64_t channelCount)
{
    minLevel = minLevel_;
    maxLevel = maxLevel_;
    paddedWidth = paddedWidth_;
    paddedHeight = paddedHeight_;
    channels = channelCount;
    const int64_t G = int64_t(1) << maxLevel;
    const int64_t S = G / 2;
    width = paddedWidth * G;
    height = paddedHeight * G;
    d = paddedWidth * S;
    // Number of even points, (paddedWidth * S + 1) * (paddedHeight * S + 1) multiplied out, so the
    // odd points follow directly. A 3 x 3 tile at maxLevel 1 has S = 1, 16 even and 9 odd points,
    // and count 25.
    oddStart = (paddedWidth + paddedHeight + paddedWidth * paddedHeight * S) * S + 1;
    count = paddedWidth * S + paddedHeight * S + 2 * paddedWidth * paddedHeight * S * S + 1;
    traceCellsAcross = paddedWidth << minLevel;
    const int64_t traceCells = traceCellsAcross * (paddedHeight << minLevel);
    if (count > capacity) {
        flagStore.resize(size_t(count));
        valueStore.resize(size_t(count) * channels);
        depthStore.resize(size_t(count));
        capacity = count;
    }
    if (traceStore.size() < size_t(traceCells)) {
        traceStore.resize(size_t(traceCells));
    }
    std::fill(flagStore.begin(), flagStore.begin() + count, uint8_t(0));
    std::fill(valueStore.begin(), valueStore.begin() + int64_t(size_t(count) * channels), 0.0f);
    std::fill(depthStore.begin(), depthStore.begin() + count, -1.0f);
    std::fill(traceStore.begin(), traceStore.begin() + traceCells, uint8_t(0));
}

} // namespace zr
