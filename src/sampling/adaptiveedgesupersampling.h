// The edge-adaptive supersampler: samples on a hierarchical lattice over the
// tile (pixel corners, then centres, then finer points only inside cells
// whose samples differ), optionally following detected edges into
// neighbouring cells, and splats the lattice into pixels through per-level
// filter weight tables.
#pragma once

#include "platform/random.h"
#include "platform/vec.h"
#include "sampling/antialiasinterface.h"
#include "sampling/samplelattice.h"

#include <cstdint>
#include <vector>

namespace zr {

// A request's sequence index: a + 256 b, a and b the nearest whole numbers
// (halves upward) to 256 times two successive draws, a first.
uint32_t drawSequenceIndex(RandomGenerator& random);

// A request of the edge-adaptive family at image position p (grid index 0).
SampleRequest latticeRequest(const Vec2<float>& p, float lensU, float lensV, float time, uint8_t flags,
    uint32_t sequenceIndex);

class AdaptiveEdgeSuperSampling : public AntialiasInterface {
public:
    // Reads the settings at once, "filterSize" and "filter" included (the
    // weight tables are built here); keeps a reference to the record.
    AdaptiveEdgeSuperSampling(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
        const AASettingsBase& settings_);
    ~AdaptiveEdgeSuperSampling() override;

    bool beginTile(const TileRect& tile) override;
    bool getSamples(std::vector<SampleRequest>& list) override;
    void addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
        const Ray& ray) override;
    bool nextPass() override;
    float* resolveTile() override;
    float* depthBuffer() override;
    float* motionBuffer() override;
    // Adds the table weight times the values to one pixel of the tile.
    virtual void splatValue(int64_t pixelIndex, int32_t levelIndex, int64_t tableIndex, bool hit,
        const float* values);

    // Restarts the sampler's own random numbers (seeded from the object's
    // address); for reproducible tests.
    void reseedRandom(int32_t seed) { random.seed(seed); }

    int32_t getMinLevel() const { return minLevel; }
    int32_t getMaxLevel() const { return maxLevel; }
    int32_t getBorder() const { return border; }
    float getLatticeOffset() const { return latticeOffset; }
    int64_t getSamplesTaken() const { return samplesTaken; }
    const SampleLattice& getLattice() const { return lattice; }
    const std::vector<std::vector<float>>& getFilterTables() const { return filterTables; }

protected:
    using Position = Vec2<float>;
    using Cell = Vec2<int64_t>;

    // G: lattice units per pixel.
    int64_t gridScale() const { return int64_t(1) << maxLevel; }
    // Image position of lattice point (gx, gy).
    Position latticePosition(int64_t gx, int64_t gy) const;
    // Lattice point of an image position.
    void latticePoint(const Position& p, int64_t& gx, int64_t& gy) const;
    // Clamps each channel when clamping is on.
    void clampValues(const float* in, float* out) const;
    // Hit flag, depth and motion vector of a sample at lattice (gx, gy).
    void recordSampleExtras(const Position& position, int64_t gx, int64_t gy, const ShadingIntersection& hit);
    // Queues (gx, gy) for the next getSamples and marks it present.
    void queuePoint(int64_t gx, int64_t gy);
    // The positions of the fixed passes: every pixel corner in pass 0, every
    // pixel centre in pass 1 (when minLevel >= 1), each marked present;
    // otherwise nothing. True when the pass had fixed positions.
    bool fixedPositions(std::vector<Position>& out);

    // Reconstruction.
    void resolveCells();
    void resolveCell(int64_t x, int64_t y, int64_t s, int32_t level);
    void splatPoint(const float* values, int64_t lx, int64_t ly, int32_t fx, int32_t fy, int32_t level, bool hit);
    float cellDepth(int64_t x, int64_t y, int64_t s, int32_t level) const;
    // Every position of the trace level in the traced region (x, y, s),
    // with the present lattice point nearest to it: visit(i, j, nx, ny,
    // traceLevel), all relative to (x, y).
    template <typename Visit>
    void visitTracedRegion(int64_t x, int64_t y, int64_t s, Visit visit) const;
    // Counts the present lattice points of each pixel's square (taken from
    // the lattice origin) and writes the share into every channel.
    float* densityImage();
    // Present lattice points of tile pixel (c, r)'s square [cG, (c+1)G) x
    // [rG, (r+1)G), taken from the lattice origin without the border.
    int64_t presentInSquare(int64_t c, int64_t r) const;

    float tileOriginX = 0.0f;
    float tileOriginY = 0.0f;
    int64_t paddedWidth = 0;
    int64_t paddedHeight = 0;
    int64_t tileWidth = 0;
    int64_t tileHeight = 0;
    std::vector<Position> nextSamples;
    std::vector<Cell> refinedCells;
    std::vector<Cell> traceCells;
    const AASettingsBase& settings;
    float contrast;
    bool edgeTracing;
    bool diagnose;
    bool clamp;
    float minValue;
    float maxValue;
    int32_t minLevel;
    int32_t maxLevel;
    int32_t pass = 0;
    int32_t border;
    float latticeOffset;
    int64_t samplesTaken = 0;
    bool filterExtends;
    int32_t hilbertGridSize;
    // 0 while refining, 1 while tracing edges.
    int32_t mode = 0;
    bool depthChannel;
    bool motionChannel;
    SampleLattice lattice;
    std::vector<float> colourBuffer;
    std::vector<float> depthValues;
    std::vector<float> motionValues;
    // One weight table per level from minLevel to maxLevel.
    std::vector<std::vector<float>> filterTables;
    RandomGenerator random;
    // One sample's values after clamping.
    std::vector<float> clamped;

private:
    bool refinePass();
    bool traceEdges();
    // The three points of one triangle of a refined cell: each is queued
    // when its flag says so, else interpolated from its two neighbours.
    bool refineTriangle(const int64_t p[3][2], const bool queue[3], const int64_t neighbours[3][2][2]);
    void traceNeighbourCell(int64_t x, int64_t y, int64_t s);
    bool exceeds(int64_t ax, int64_t ay, int64_t bx, int64_t by) const;
};

} // namespace zr
