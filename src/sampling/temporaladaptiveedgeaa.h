// The edge-adaptive sampler for renders with 3D motion blur: every lattice
// position it wants sampled becomes a stratified set of lens samples and,
// where something moves, of time samples, which share the position's
// lattice point equally.
#pragma once

#include "sampling/adaptiveedgesupersampling.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

// The lens and time expansion of lattice positions over one tile.
class TemporalSampleSet {
public:
    // Reads "motionBlur", "timeSamples" and "dofSamples" (limited so that no
    // position gets more than MAX_SAMPLES_PER_POINT requests) and logs the
    // sample counts it uses.
    explicit TemporalSampleSet(const AASettingsBase& settings);

    void prepareTile(const TileRect& tile, int32_t maxLevel, float offset);
    // Replaces `list` with the requests of the positions: in the set's first
    // pass one centred request each, afterwards each position's lens set,
    // with time samples in moving pixels. Draws from the process-wide random
    // generator under its mutex, taken once per call.
    void expand(const std::vector<Vec2<float>>& positions, std::vector<SampleRequest>& list);

    // The pixel of the padded tile that holds an image position.
    void markMoving(const Vec2<float>& position);
    bool isMoving(const Vec2<float>& position) const;
    // Requests made for the lattice cell of `position` in its latest
    // expansion.
    uint32_t cellCount(const Vec2<float>& position) const;

    bool hasDepthOfField() const { return depthOfField; }
    int32_t getTimeSamples() const { return timeSamples; }
    int32_t getLensSide() const { return lensSide; }

private:
    int64_t cellIndex(const Vec2<float>& position, int64_t& column, int64_t& row) const;
    int64_t pixelIndex(const Vec2<float>& position) const;

    bool motionBlur;
    bool depthOfField;
    int32_t timeSamples;
    int32_t lensSide;
    int64_t cellsWide = 0;
    int64_t cellsHigh = 0;
    int64_t pixelsWide = 0;
    int64_t pixelsHigh = 0;
    float originX = 0.0f;
    float originY = 0.0f;
    float latticeOffset = 0.5f;
    int32_t subdivision = 1;
    bool firstPass = false;
    std::vector<uint32_t> cellCounts;
    std::vector<bool> movingPixels;
};

class TemporalAdaptiveEdgeAA final : public AdaptiveEdgeSuperSampling {
public:
    TemporalAdaptiveEdgeAA(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
        const AASettingsBase& settings_);
    ~TemporalAdaptiveEdgeAA() override;

    bool beginTile(const TileRect& tile) override;
    bool getSamples(std::vector<SampleRequest>& list) override;
    void addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
        const Ray& ray) override;
    bool nextPass() override;

    const TemporalSampleSet& getSampleSet() const { return *sampleSet; }

private:
    std::unique_ptr<TemporalSampleSet> sampleSet;
    // The first pass of a tile with motion blur: centred samples that find
    // the moving pixels.
    bool firstPass = false;
    bool motionBlur;
    bool depthOfField;
};

} // namespace zr
