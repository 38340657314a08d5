// Turns a texture bake into a signed distance field image: samples are
// classified inside (first value above 0.5) or outside on the adaptive grid,
// boundary crossings between neighbouring points are found, and each covered
// pixel gets its world-space distance to the nearest crossing, 0.5 on the
// boundary, towards 1 inside and 0 outside.
#pragma once

#include "sampling/gridsampler.h"

#include <vector>

namespace zr {

struct DistanceFieldPoint {
    // World position and shading normal of the hit, or interpolated.
    Vec3<float> position;
    Vec3<float> normal;
    float x;
    float y;
    uint32_t index;
    uint32_t sequenceIndex;
    bool inside;
    // GRID_REQUESTED, GRID_INTERPOLATED, GRID_HIT.
    uint8_t flags;
};

class DistanceFieldSampler final : public GridSampler<DistanceFieldSampler, DistanceFieldPoint> {
public:
    // searchRange: pixels searched around a crossing (limited to
    // MAX_SEARCH_RANGE); maxDistance: the world distance mapped to the ends
    // of the value range. Without depthChannel the coverage is kept inside
    // and depthBuffer returns null.
    DistanceFieldSampler(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
        const AASettingsBase& settings, uint32_t searchRange, float maxDistance_);

    bool beginTile(const TileRect& tile) override;
    void addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
        const Ray& ray) override;
    float* resolveTile() override;
    // The coverage: +1 for mostly covered pixels, -1 for the rest.
    float* depthBuffer() override;
    float* motionBuffer() override { return nullptr; }

    int32_t getRingRadius() const { return ringRadius; }

private:
    friend class GridSampler<DistanceFieldSampler, DistanceFieldPoint>;

    uint64_t payloadBytes() const { return 0; }
    void attachPayload(DistanceFieldPoint&, unsigned char*) {}
    void resetPoint(DistanceFieldPoint& p);
    bool differs(const DistanceFieldPoint& p, const DistanceFieldPoint& q) const;
    void interpolate(DistanceFieldPoint& p, DistanceFieldPoint* const corners[4], const float w[4]);

    bool insideTile(int64_t px, int64_t py) const { return px >= 0 && py >= 0 && px < tileWidth && py < tileHeight; }
    // Classifies pixel (px, py) from its block of points, once.
    void preparePixel(int64_t px, int64_t py);
    // Moves the pixel's value towards 0.5 when the crossing at m is nearer
    // than its current distance; true when it did.
    bool updatePixel(int64_t px, int64_t py, const Vec3<float>& m, const Vec3<float>& n);
    void spread(const Vec3<float>& m, const Vec3<float>& n, int64_t gx, int64_t gy);
    void setValue(int64_t px, int64_t py, float v);
    float firstValue(int64_t px, int64_t py) const { return colour[size_t(py * tileWidth + px) * channelCount]; }
    float& coverageOf(int64_t px, int64_t py) { return coverage[size_t(py * tileWidth + px)]; }

    int32_t ringRadius;
    float cosThreshold;
    float maxDistance;
    std::vector<float> colour;
    std::vector<float> coverage;
};

} // namespace zr
