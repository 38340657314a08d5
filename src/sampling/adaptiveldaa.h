// The default image sampler: an adaptive grid refined by contrast, each
// point carrying lens and time samples, filtered into pixels through a
// pixel filter.
#pragma once

#include "sampling/filter.h"
#include "sampling/gridsampler.h"

#include <memory>
#include <vector>

namespace zr {

// One point of the adaptive grid.
struct GridPoint {
    // Image position; pixel centres at whole numbers.
    float x;
    float y;
    // Row-major position in the grid: the gridIndex of its requests.
    uint32_t index;
    uint32_t sequenceIndex;
    // Samples added; 1 for an interpolated point.
    uint32_t count;
    // channelCount floats: the sum of the samples, or the interpolated mean.
    float* values;
    // Nearest hit distance; the largest float when nothing was hit.
    float depth;
    // GRID_REQUESTED, GRID_INTERPOLATED, GRID_HIT.
    uint8_t flags;
};

class AdaptiveLDAA final : public GridSampler<AdaptiveLDAA, GridPoint> {
public:
    AdaptiveLDAA(uint64_t channelCount_, bool depthChannel_, bool motionChannel_, const AASettingsBase& settings);

    bool beginTile(const TileRect& tile) override;
    void addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
        const Ray& ray) override;
    float* resolveTile() override;
    float* depthBuffer() override;
    float* motionBuffer() override;

    const Filter& getFilter() const { return *filter; }

private:
    friend class GridSampler<AdaptiveLDAA, GridPoint>;

    uint64_t payloadBytes() const { return channelCount * sizeof(float); }
    void attachPayload(GridPoint& p, unsigned char* bytes) { p.values = reinterpret_cast<float*>(bytes); }
    void resetPoint(GridPoint& p);
    bool differs(const GridPoint& p, const GridPoint& q) const;
    void interpolate(GridPoint& p, GridPoint* const corners[4], const float w[4]);

    // Adds w x the mean of p to `sum` and returns true when p lies inside the
    // filter's support around (X, Y).
    bool accumulate(const GridPoint& p, float X, float Y, float* sum, float& weightSum) const;
    // Filters pixel (px, py); with onlyHits only points that hit count.
    void filterPixel(int64_t px, int64_t py, bool onlyHits);
    void candidateRange(float centre, float half, int64_t origin, int64_t extent, int64_t& first,
        int64_t& last) const;
    float* motionOf(int64_t px, int64_t py) { return motion.data() + size_t((py * tileWidth + px) * 4); }

    bool hardEdges;
    bool clamp;
    float minValue;
    float maxValue;
    std::unique_ptr<Filter> filter;
    float filterHalfWidth;
    float filterHalfHeight;

    std::vector<float> colour;
    std::vector<float> depth;
    std::vector<float> motion;
};

} // namespace zr
