// The image-sampler protocol between the tile renderer and the samplers: the
// tile, the sample request, the sampler's slots and the factory.
#pragma once

#include <cstdint>
#include <vector>

namespace zr {

class AASettingsBase;
struct Ray;
struct ShadingIntersection;

// A tile as the tile order hands it out: first and last pixel column and
// row, both ends inclusive.
struct TileRect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
    bool valid;
};

// One sample the sampler wants shaded.
struct SampleRequest {
    // Image position in pixels; pixel i covers i - 0.5 to i + 0.5.
    float x;
    float y;
    // Lens position in [0, 1]; 0.5 is the lens centre.
    float lensU;
    float lensV;
    // Time in [0, 1] within the shutter.
    float time;
    // FLAG_TIME_SAMPLE: one of several time samples of its position.
    uint8_t flags;
    // The sampler point the result belongs to.
    uint32_t gridIndex;
    // Position in a sampling sequence, handed on with the sample's ray.
    uint32_t sequenceIndex;

    static constexpr uint8_t FLAG_TIME_SAMPLE = 1;
};

// An image sampler: hands out sample requests per tile, takes the shaded
// results back, refines, and reduces the tile to per-pixel buffers. One
// sampler belongs to one worker thread. Per tile: beginTile; then, until
// nextPass returns true, getSamples and one addSample per request; then
// resolveTile, depthBuffer and motionBuffer once. The buffers belong to the
// sampler and stay valid until the next beginTile.
class AntialiasInterface {
public:
    explicit AntialiasInterface(uint64_t channelCount_) : channelCount(channelCount_) {}
    virtual ~AntialiasInterface() = default;

    AntialiasInterface(const AntialiasInterface&) = delete;
    AntialiasInterface& operator=(const AntialiasInterface&) = delete;

    // Starts a tile and (re)sizes what it needs; the result is not used.
    virtual bool beginTile(const TileRect& tile) = 0;
    // Appends the requests of this pass to `list`.
    virtual bool getSamples(std::vector<SampleRequest>& list) = 0;
    // Records one shaded sample: channelCount values of the request.
    virtual void addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
        const Ray& ray) = 0;
    // True when the tile needs no more samples.
    virtual bool nextPass() = 0;
    // channelCount floats per tile pixel, rows from y0, each from x0.
    virtual float* resolveTile() = 0;
    // One float per pixel, the nearest hit distance (-1 for none); null
    // without the depth channel.
    virtual float* depthBuffer() = 0;
    // Four floats per pixel, the longest motion vector; null without the
    // motion channel.
    virtual float* motionBuffer() = 0;

    uint64_t getChannelCount() const { return channelCount; }

protected:
    // Floats per shaded sample and per pixel of the value buffer.
    uint64_t channelCount;
};

// A new sampler, owned by the caller, chosen by settings.samplingMode:
// 2 AdaptiveEdgeSuperSampling, 4 AdaptiveEdgeTextureBakeSampling,
// 5 TemporalAdaptiveEdgeAA, every other value AdaptiveLDAA. The settings
// must outlive the edge-adaptive kinds, which keep a reference.
AntialiasInterface* createAntialiasSampler(const AASettingsBase& settings, uint32_t channelCount, bool depthChannel,
    bool motionChannel);

// Puts within its range, once, what the sampler chosen by
// settings.samplingMode checks each time it is made (on every render thread
// of every pass): AdaptiveLDAA's filterSize, with its one warning. A run
// settles it before its passes, so that no sampler repeats the warning.
void settleSamplerSettings(AASettingsBase& settings);

} // namespace zr
