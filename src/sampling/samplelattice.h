// The per-tile sample store of the edge-adaptive sampler: a hierarchical
// quincunx lattice over the padded tile, one flat array per kind of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zr {

class SampleLattice {
public:
    // Bits of a point's flags.
    static constexpr uint8_t PRESENT = 1;
    static constexpr uint8_t INTERPOLATED = 2;
    // Queued by edge tracing; PRESENT follows when the sample arrives.
    static constexpr uint8_t TRACED = 4;
    // The sample hit a surface.
    static constexpr uint8_t HIT = 8;
    // The sample lies on a texel that a target leaves empty: covered, but
    // no hit.
    static constexpr uint8_t EMPTY_TEXEL = 16;

    // Sizes the lattice for a padded tile (growing the stores, never
    // shrinking them) and clears it: values 0, flags 0, depths -1, trace
    // levels 0.
    void setup(int32_t minLevel, int32_t maxLevel, int64_t paddedWidth, int64_t paddedHeight, uint64_t channelCount);

    // True for (gx, gy) inside the lattice with both coordinates of equal
    // parity.
    bool isPoint(int64_t gx, int64_t gy) const
    {
        return gx >= 0 && gy >= 0 && gx <= width && gy <= height && ((gx ^ gy) & 1) == 0;
    }
    // Storage index of lattice point (gx, gy): the even points row by row,
    // then the odd ones.
    int64_t index(int64_t gx, int64_t gy) const
    {
        if ((gx & 1) == 0) {
            return (gy / 2) * (d + 1) + gx / 2;
        }
        return oddStart + (gy / 2) * d + gx / 2;
    }

    uint8_t& flags(int64_t gx, int64_t gy) { return flagStore[size_t(index(gx, gy))]; }
    uint8_t flags(int64_t gx, int64_t gy) const { return flagStore[size_t(index(gx, gy))]; }
    float* values(int64_t gx, int64_t gy) { return valueStore.data() + size_t(index(gx, gy)) * channels; }
    const float* values(int64_t gx, int64_t gy) const
    {
        return valueStore.data() + size_t(index(gx, gy)) * channels;
    }
    float& depth(int64_t gx, int64_t gy) { return depthStore[size_t(index(gx, gy))]; }
    float depth(int64_t gx, int64_t gy) const { return depthStore[size_t(index(gx, gy))]; }

    // A lattice point that holds a value (sampled or interpolated).
    bool isPresent(int64_t gx, int64_t gy) const { return isPoint(gx, gy) && (flags(gx, gy) & PRESENT); }

    // The last pass in which edge tracing entered the minimum-level cell of
    // lattice point (x, y).
    uint8_t& traceLevel(int64_t x, int64_t y) { return traceStore[size_t(traceCell(x, y))]; }
    uint8_t traceLevel(int64_t x, int64_t y) const { return traceStore[size_t(traceCell(x, y))]; }

    int64_t getPointCount() const { return count; }
    int64_t getCapacity() const { return capacity; }
    // Lattice units across and up: paddedWidth x G and paddedHeight x G.
    int64_t getWidth() const { return width; }
    int64_t getHeight() const { return height; }

private:
    int64_t traceCell(int64_t x, int64_t y) const
    {
        const int32_t shift = maxLevel - minLevel;
        return (x >> shift) + traceCellsAcross * (y >> shift);
    }

    int64_t paddedWidth = 0;
    int64_t paddedHeight = 0;
    int32_t maxLevel = 1;
    int32_t minLevel = 0;
    // Even points per row less one: paddedWidth x G / 2.
    int64_t d = 0;
    int64_t oddStart = 0;
    int64_t count = 0;
    int64_t capacity = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t traceCellsAcross = 0;
    uint64_t channels = 0;

    std::vector<uint8_t> flagStore;
    std::vector<float> valueStore;
    std::vector<float> depthStore;
    std::vector<uint8_t> traceStore;
};

} // namespace zr
