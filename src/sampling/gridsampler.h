// The adaptive grid shared by the adaptive grid sampler and the distance
// field sampler: a regular grid of points finer than the pixels, sampled
// first on a coarse subset and refined square by square where neighbouring
// results differ; squares that need no refinement are filled by bilinear
// interpolation. Every point can carry several samples spread over the lens
// and the shutter.
//
// Derived (CRTP) supplies the payload of its Point records:
//   uint64_t payloadBytes() const            bytes carved behind each record
//   void attachPayload(Point&, unsigned char*)  takes those bytes (or null)
//   void resetPoint(Point&)                  fresh payload at tile start
//   bool differs(const Point&, const Point&) const    the contrast test
//   void interpolate(Point&, Point* const c[4], const float w[4])
// Point has x, y, index, sequenceIndex and flags.
#pragma once

#include "platform/alignedblockpool.h"
#include "platform/random.h"
#include "platform/sampling.h"
#include "sampling/antialiasinterface.h"
#include "sampling/samplerlimits.h"
#include "schema/aasettings.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {

// Bits of a grid point's flags.
constexpr uint8_t GRID_REQUESTED = 1;
constexpr uint8_t GRID_INTERPOLATED = 2;
constexpr uint8_t GRID_HIT = 4;
// A sample of a texel that a target leaves empty: covered, but no hit.
constexpr uint8_t GRID_EMPTY_TEXEL = 8;

template <typename Derived, typename Point>
class GridSampler : public AntialiasInterface {
    // Points live in the pool and are never destroyed one by one.
    static_assert(std::is_trivially_destructible<Point>::value, "pool-held points");

public:
    // Restarts the sampler's own random numbers (the constructor seeds them
    // from the object's address); for reproducible tests.
    void reseedRandom(int32_t seed) { random.seed(seed); }

    int32_t getGridScale() const { return gridScale; }
    int32_t getMinStep() const { return minStep; }
    int32_t getMaxStep() const { return maxStep; }
    int32_t getLensSamplesU() const { return lensSamplesU; }
    int32_t getLensSamplesV() const { return lensSamplesV; }
    int32_t getTimeSamples() const { return timeSamples; }
    int64_t getSamplesTaken() const { return samplesTaken; }

    bool getSamples(std::vector<SampleRequest>& list) override
    {
        list = pending;
        pending.clear();
        samplesTaken += int64_t(list.size());
        return true;
    }

    bool nextPass() override
    {
        if (!morePasses) {
            return true;
        }
        refine(step);
        step /= 2;
        return pending.empty();
    }

protected:
    // Reads the rates, the contrast, diagnose and the lens and time sample
    // counts, limited as every sampler limits them.
    GridSampler(uint64_t channelCount_, bool depthChannel_, bool motionChannel_, const AASettingsBase& settings)
        : AntialiasInterface(channelCount_), depthChannel(depthChannel_), motionChannel(motionChannel_),
          pointPool(POOL_BLOCK_SIZE)
    {
        minRate = clampSampleRate(settings.minSampleRate.value);
        maxRate = clampSampleRate(settings.maxSampleRate.value);
        contrast = settings.contrast.value;
        diagnose = settings.diagnose.value;
        const int32_t g = maxRate > 0 ? maxRate : 0;
        gridScale = 1 << g;
        minStep = 1 << (g - maxRate);
        maxStep = minRate >= maxRate ? minStep : (1 << (g - minRate));

        const uint32_t dof = limitDofSamples(settings.dofSamples.value);
        std::pair<uint32_t, uint32_t> lens;
        getNearSquareFactors(dof ? dof : 1, lens);
        lensSamplesU = int32_t(lens.first);
        lensSamplesV = int32_t(lens.second);
        const uint32_t time = settings.timeSamples.value;
        timeSamples = int32_t(limitTimeSamples(time, time ? time : 1, lens.first * lens.second));
        samplesPerPoint = timeSamples * lensSamplesU * lensSamplesV;
        invTimeSamples = 1.0f / float(timeSamples);
        invLensSamplesU = 1.0f / float(lensSamplesU);
        invLensSamplesV = 1.0f / float(lensSamplesV);

        stratifier.reset(new sampletools::SimpleStratifier(g + 5));
        random.seed(int32_t(uint32_t(reinterpret_cast<uintptr_t>(this))));
    }

    // 4^minRate truncated, as the start-up log shows it (0 below one sample
    // per pixel).
    int32_t minSamplesShown() const { return minRate >= 0 ? (1 << (2 * minRate)) : 0; }

    // Lays the grid over the tile (with its filter margin), makes or resets
    // every point and queues the coarse points.
    void beginGrid(const TileRect& tile)
    {
        tileX0 = tile.x0;
        tileY0 = tile.y0;
        tileWidth = int64_t(tile.x1) - int64_t(tile.x0) + 1;
        tileHeight = int64_t(tile.y1) - int64_t(tile.y0) + 1;
        const int64_t G = gridScale;
        gridOriginX = int64_t(tile.x0) * G - filterRadiusX;
        gridOriginY = int64_t(tile.y0) * G - filterRadiusY;
        gridWidth = gridExtent(tileWidth, filterRadiusX);
        gridHeight = gridExtent(tileHeight, filterRadiusY);

        const int64_t count = gridWidth * gridHeight;
        if (count > pointCapacity) {
            points.clear();
            pointPool.reset();
            points.resize(size_t(count));
            const uint64_t recordBytes = (uint64_t(sizeof(Point)) + 15) & ~uint64_t(15);
            const uint64_t extraBytes = (self().payloadBytes() + 15) & ~uint64_t(15);
            for (int64_t i = 0; i < count; ++i) {
                Point* p = reinterpret_cast<Point*>(pointPool.allocate(recordBytes));
                new (p) Point();
                self().attachPayload(*p, extraBytes ? pointPool.allocate(extraBytes) : nullptr);
                points[size_t(i)] = p;
            }
            pointCapacity = count;
        }

        const float invG = 1.0f / float(G);
        int64_t index = 0;
        for (int64_t gy = 0; gy < gridHeight; ++gy) {
            for (int64_t gx = 0; gx < gridWidth; ++gx, ++index) {
                Point& p = *points[size_t(index)];
                Vec2<float> jitter;
                uint32_t sequence = 0;
                stratifier->getSample(uint32_t(int64_t(tile.x0) * G + gx), uint32_t(int64_t(tile.y0) * G + gy),
                    &jitter, &sequence);
                p.x = (float(gridOriginX + gx) - 0.5f + jitter.x) * invG;
                p.y = (float(gridOriginY + gy) - 0.5f + jitter.y) * invG;
                p.index = uint32_t(index);
                p.sequenceIndex = sequence;
                p.flags = 0;
                self().resetPoint(p);
            }
        }

        samplesTaken = 0;
        step = maxStep;
        pending.clear();
        for (int64_t gy = 0; gy < gridHeight; gy += maxStep) {
            for (int64_t gx = 0; gx < gridWidth; gx += maxStep) {
                requestSample(*point(gx, gy));
            }
        }
        morePasses = maxStep > 1;
    }

    Point* point(int64_t gx, int64_t gy) const { return points[size_t(gy * gridWidth + gx)]; }

    // The tile pixel of a grid point, clamped to the tile.
    void pointPixel(uint32_t index, int64_t& px, int64_t& py) const
    {
        const int64_t gx = int64_t(index) % gridWidth;
        const int64_t gy = int64_t(index) / gridWidth;
        px = clampIndex((gx - filterRadiusX) / gridScale, tileWidth);
        py = clampIndex((gy - filterRadiusY) / gridScale, tileHeight);
    }

    // Every channel of each pixel: the share of its G x G points, from its
    // centre point towards larger x and y, that were sampled.
    void densityImage(float* out) const
    {
        const int64_t G = gridScale;
        const float inv = 1.0f / float(G * G);
        for (int64_t py = 0; py < tileHeight; ++py) {
            for (int64_t px = 0; px < tileWidth; ++px) {
                int64_t sampled = 0;
                const int64_t cx = filterRadiusX + px * G;
                const int64_t cy = filterRadiusY + py * G;
                for (int64_t gy = cy; gy < cy + G; ++gy) {
                    for (int64_t gx = cx; gx < cx + G; ++gx) {
                        if (gx >= 0 && gy >= 0 && gx < gridWidth && gy < gridHeight
                            && (point(gx, gy)->flags & GRID_REQUESTED)) {
                            ++sampled;
                        }
                    }
                }
                float* pixel = out + size_t((py * tileWidth + px) * int64_t(channelCount));
                for (uint64_t c = 0; c < channelCount; ++c) {
                    pixel[c] = float(sampled) * inv;
                }
            }
        }
    }

    static int64_t clampIndex(int64_t v, int64_t count) { return v < 0 ? 0 : (v >= count ? count - 1 : v); }

    static constexpr uint64_t POOL_BLOCK_SIZE = 65536;

    bool depthChannel;
    bool motionChannel;
    int32_t minRate = 0;
    int32_t maxRate = 0;
    float contrast = 0.0f;
    bool diagnose = false;
    bool morePasses = false;
    // G: grid points per pixel along each axis.
    int32_t gridScale = 1;
    // Finest and coarsest sample spacing, in grid units.
    int32_t minStep = 1;
    int32_t maxStep = 1;
    int32_t timeSamples = 1;
    int32_t lensSamplesU = 1;
    int32_t lensSamplesV = 1;
    int32_t samplesPerPoint = 1;
    float invTimeSamples = 1.0f;
    float invLensSamplesU = 1.0f;
    float invLensSamplesV = 1.0f;

    int64_t tileX0 = 0;
    int64_t tileY0 = 0;
    // Grid coordinate, in grid units of the whole image, of point (0, 0).
    int64_t gridOriginX = 0;
    int64_t gridOriginY = 0;
    int64_t tileWidth = 0;
    int64_t tileHeight = 0;
    int64_t gridWidth = 0;
    int64_t gridHeight = 0;
    // The spacing the next refinement works on.
    int32_t step = 1;
    int64_t samplesTaken = 0;
    // How far, in grid units, the grid reaches beyond the tile's pixels.
    int64_t filterRadiusX = 0;
    int64_t filterRadiusY = 0;

    AlignedBlockPool pointPool;
    std::vector<Point*> points;
    int64_t pointCapacity = 0;
    std::unique_ptr<sampletools::SimpleStratifier> stratifier;
    RandomGenerator random;
    std::vector<SampleRequest> pending;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    // Points along one axis: the tile's grid plus both margins, rounded up to
    // whole coarsest squares, plus the closing row when squares are wider
    // than one point.
    int64_t gridExtent(int64_t pixels, int64_t radius) const
    {
        int64_t n = int64_t(gridScale) * pixels + 2 * radius;
        n = (n + maxStep - 1) / maxStep * maxStep;
        return maxStep >= 2 ? n + 1 : n;
    }

    // Appends the point's requests (one per lens and time sample) and marks
    // it requested.
    void requestSample(Point& p)
    {
        p.flags |= GRID_REQUESTED;
        SampleRequest request;
        request.x = p.x;
        request.y = p.y;
        request.flags = 0;
        request.gridIndex = p.index;
        request.sequenceIndex = p.sequenceIndex;
        if (samplesPerPoint < 2) {
            request.lensU = 0.5f;
            request.lensV = 0.5f;
            request.time = 0.5f;
            pending.push_back(request);
            return;
        }
        for (int32_t j = 0; j < lensSamplesV; ++j) {
            for (int32_t i = 0; i < lensSamplesU; ++i) {
                // The lens position is shared by the time samples of (i, j).
                const float r0 = random.nextFloat();
                const float r1 = random.nextFloat();
                request.lensU = (r0 + float(i)) * invLensSamplesU;
                request.lensV = (r1 + float(j)) * invLensSamplesV;
                for (int32_t k = 0; k < timeSamples; ++k) {
                    request.time = (random.nextFloat() + float(k)) * invTimeSamples;
                    pending.push_back(request);
                }
            }
        }
    }

    // One refinement over the squares of side s: squares whose corners
    // differ are split and their new corners requested; the rest are
    // interpolated.
    void refine(int64_t s)
    {
        const int64_t h = s / 2;
        for (int64_t gy = 0; gy < gridHeight - 1; gy += s) {
            for (int64_t gx = 0; gx < gridWidth - 1; gx += s) {
                Point* a = point(gx, gy);
                Point* b = point(gx, gy + s);
                Point* c = point(gx + s, gy);
                Point* d = point(gx + s, gy + s);
                const Derived& me = self();
                const bool split = minStep < s
                    && (me.differs(*a, *b) || me.differs(*a, *c) || me.differs(*a, *d) || me.differs(*b, *d)
                        || me.differs(*c, *d) || me.differs(*b, *c));
                if (split) {
                    static const int64_t quarters[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
                    static const int64_t corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
                    for (const auto& q : quarters) {
                        for (const auto& k : corners) {
                            Point* p = point(gx + (q[0] + k[0]) * h, gy + (q[1] + k[1]) * h);
                            if (!(p->flags & (GRID_REQUESTED | GRID_INTERPOLATED))) {
                                requestSample(*p);
                            }
                        }
                    }
                } else {
                    interpolateSquare(gx, gy, s);
                }
            }
        }
    }

    void interpolateSquare(int64_t gx, int64_t gy, int64_t s)
    {
        Point* const c[4] = {point(gx, gy), point(gx, gy + s), point(gx + s, gy), point(gx + s, gy + s)};
        const float inv = 1.0f / float(s);
        for (int64_t j = 0; j <= s; ++j) {
            for (int64_t i = 0; i <= s; ++i) {
                Point* p = point(gx + i, gy + j);
                if (p->flags & (GRID_REQUESTED | GRID_INTERPOLATED)) {
                    continue;
                }
                const float fx = float(i) * inv;
                const float fy = float(j) * inv;
                const float w[4] = {(1.0f - fx) * (1.0f - fy), (1.0f - fx) * fy, fx * (1.0f - fy), fx * fy};
                self().interpolate(*p, c, w);
                p->flags |= GRID_INTERPOLATED;
                for (int k = 0; k < 4; ++k) {
                    if (w[k] > 0.0f && (c[k]->flags & GRID_HIT)) {
                        p->flags |= GRID_HIT;
                    }
                }
            }
        }
    }
};

} // namespace zr
