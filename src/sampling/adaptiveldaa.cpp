/*
 * Gathers samples on the base class's grid of points and filters them into pixels, with an option
 * to keep hits and background apart. beginTile clears the pixel buffers, addSample sums samples
 * into grid points, and differs and interpolate compare points and fill them in from four corners.
 * resolveTile then weighs the points around each pixel and writes colour and depth. A point stores
 * a sum and a count, so its values must be divided by the count wherever they are read as a
 * colour. Motion bypasses the filter and goes straight into the pixel that holds the point.
 */
#include "sampling/adaptiveldaa.h"

#include "platform/log.h"
#include "sampling/contrast.h"
#include "sampling/longestmotion.h"
#include "scene/motionblur.h"
#include "scene/ray.h"
#include "shading/shadingintersection.h"

#include <cfloat>
#include <cmath>

namespace zr {

AdaptiveLDAA::AdaptiveLDAA(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
    const AASettingsBase& settings)
    : GridSampler(channelCount_, depthChannel_, motionChannel_, settings), hardEdges(settings.hardEdges.value),
      clamp(settings.clamp.value), minValue(settings.minValue.value), maxValue(settings.maxValue.value)
{
    const Vec2<float> size = limitFilterSize(settings.filterSize.value, true);
    filter.reset(createFilter(settings.filter.getValue(), size.x, size.y));
    filterHalfWidth = size.x / 2.0f;
    filterHalfHeight = size.y / 2.0f;
    // Grid steps the filter reaches beyond the pixel's own half width: a filter 2 wide on a grid
    // of 4 steps per pixel gives ceil((1 - 0.5) * 4) = 2.
    filterRadiusX = int64_t(std::ceil((filterHalfWidth - 0.5f) * float(gridScale)));
    filterRadiusY = int64_t(std::ceil((filterHalfHeight - 0.5f) * float(gridScale)));

    logMessage(LOG_DEBUG, 6, "Adaptive Image Sampler initialize");
    logMessage(LOG_DEBUG, 6, "Min Step      : %d", minStep);
    logMessage(LOG_DEBUG, 6, "Max Step      : %d", maxStep);
    logMessage(LOG_DEBUG, 6, "Min Samples   : %d", minSamplesShown());
    logMessage(LOG_DEBUG, 6, "Max Samples   : %d", gridScale * gridScale);
    logMessage(LOG_DEBUG, 6, "Lens Samples  : %d", lensSamplesU * lensSamplesV);
    logMessage(LOG_DEBUG, 6, "Time Samples  : %d", timeSamples);
    logMessage(LOG_DEBUG, 6, "Contrast      : %f", double(contrast));
    logMessage(LOG_DEBUG, 6, "Filter Type   : %s", filter->getName().c_str());
    logMessage(LOG_DEBUG, 6, "Filter Width  : %f", double(filter->getWidth()));
    logMessage(LOG_DEBUG, 6, "Filter Height : %f", double(filter->getHeight()));
}

bool AdaptiveLDAA::beginTile(const TileRect& tile)
{
    // This comes first because the buffer sizes below use the tile size it sets up.
    beginGrid(tile);
    const size_t pixels = size_t(tileWidth * tileHeight);
    colour.assign(pixels * channelCount, 0.0f);
    if (depthChannel) {
        depth.assign(pixels, FLT_MAX);
    }
    if (motionChannel) {
        motion.assign(pixels * 4, 0.0f);
    }
    return true;
}

// FLT_MAX means no depth yet and lets the first covering sample win the minimum in addSample.
void AdaptiveLDAA::resetPoint(GridPoint& p)
{
    p.count = 0;
    p.depth = FLT_MAX;
    for (uint64_t c = 0; c < channelCount; ++c) {
        p.values[c] = 0.0f;
    }
}

bool AdaptiveLDAA::differs(const GridPoint& p, const GridPoint& q) const
{
    // An empty texel of a target shows what the background shows, but only
    // it covers its pixel: the border between them is refined, not
    // interpolated over.
    return ((p.flags ^ q.flags) & GRID_EMPTY_TEXEL) || contrastExceeds(p.values, q.values, channelCount, contrast);
}

// Corners may hold different numbers of samples, so each is averaged before weighting: a sum of
// 1.2 over 4 samples at weight 0.25 adds 0.075. A corner without samples adds nothing. The result
// counts as one sample.
void AdaptiveLDAA::interpolate(GridPoint& p, GridPoint* const corners[4], const float w[4])
{
    float scale[4];
    for (int k = 0; k < 4; ++k) {
        scale[k] = corners[k]->count ? w[k] / float(corners[k]->count) : 0.0f;
    }
    for (uint64_t c = 0; c < channelCount; ++c) {
        p.values[c] = scale[0] * corners[0]->values[c] + scale[1] * corners[1]->values[c]
            + scale[2] * corners[2]->values[c] + scale[3] * corners[3]->values[c];
    }
    p.count = 1;
    if (depthChannel) {
        // The nearest of the four corners is taken whatever their weights.
        p.depth = std::fmin(std::fmin(corners[0]->depth, corners[1]->depth),
            std::fmin(corners[2]->depth, corners[3]->depth));
    }
    if (motionChannel) {
        int64_t px = 0;
        int64_t py = 0;
        pointPixel(p.index, px, py);
        float* own = motionOf(px, py);
        for (int k = 0; k < 4; ++k) {
            // Motion comes only from corners that carry weight and hit a surface. What is merged
            // is the longest vector of the corner's pixel, since points keep none of their own.
            if (!(w[k] > 0.0f && (corners[k]->flags & GRID_HIT))) {
                continue;
            }
            int64_t cx = 0;
            int64_t cy = 0;
            pointPixel(corners[k]->index, cx, cy);
            keepLongerMotion(own, motionOf(cx, cy));
        }
    }
}

// The point is found by gridIndex, not by position. Several samples may land on one point, and
// misses are counted too, so background takes its share of the average. With clamping on, NaN
// becomes maxValue.
void AdaptiveLDAA::addSample(const float* values, const SampleRequest& request, const ShadingIntersection& hit,
    const Ray&)
{
    GridPoint& p = *points[request.gridIndex];
    for (uint64_t c = 0; c < channelCount; ++c) {
        float v = values[c];
        if (clamp) {
            v = v < minValue ? minValue : std::fmin(v, maxValue);
        }
        p.values[c] += v;
    }
    ++p.count;
    if (!hit.coversTexel()) {
        return;
    }
    p.depth = std::fmin(p.depth, hit.t);
    // A texel a target leaves empty is covered, but holds no hit that
    // edges are kept for.
    if (!hit.isSurface()) {
        p.flags |= GRID_EMPTY_TEXEL;
        return;
    }
    p.flags |= GRID_HIT;
    if (motionChannel) {
        int64_t px = 0;
        int64_t py = 0;
        pointPixel(p.index, px, py);
        const MotionBlurHandler::MotionVector mv = MotionBlurHandler::global().extractMotionVector(hit.motionHit());
        keepLongerMotion(motionOf(px, py), mv.data());
    }
}

// Turns an interval in image units into inclusive grid indices, with origin given in grid steps.
// Centre 10, half 1, 4 steps per pixel and origin 34 give 2 to 10. Double precision keeps single
// steps apart for large coordinates, where a float above 2^24 cannot. The range is only a first
// cut; callers test each point's real distance.
void AdaptiveLDAA::candidateRange(float centre, float half, int64_t origin, int64_t extent, int64_t& first,
    int64_t& last) const
{
    const double G = double(gridScale);
    first = clampIndex(int64_t(std::trunc((double(centre) - double(half)) * G - double(origin))), extent);
    last = clampIndex(int64_t(std::trunc((double(centre) + double(half)) * G - double(origin))), extent);
}

// Points exactly on the filter's edge count. A point without samples adds its weight but no
// colour.
bool AdaptiveLDAA::accumulate(const GridPoint& p, float X, float Y, float* sum, float& weightSum) const
{
    const float dx = p.x - X;
    const float dy = p.y - Y;
    if (!(std::fabs(dx) <= filterHalfWidth && std::fabs(dy) <= filterHalfHeight)) {
        return false;
    }
    const float w = filter->evaluate(dx, dy);
    const float scale = p.count ? w / float(p.count) : 0.0f;
    for (uint64_t c = 0; c < channelCount; ++c) {
        sum[c] += scale * p.values[c];
    }
    weightSum += w;
    return true;
}

// Adds to what the colour buffer already holds, so it relies on the zeros from beginTile and may
// run only once per pixel and tile. With onlyHits set, background and empty texels affect neither
// colour nor depth.
void AdaptiveLDAA::filterPixel(int64_t px, int64_t py, bool onlyHits)
{
    const float X = float(tileX0 + px);
    const float Y = float(tileY0 + py);
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    candidateRange(X, filterHalfWidth, gridOriginX, gridWidth, c0, c1);
    candidateRange(Y, filterHalfHeight, gridOriginY, gridHeight, r0, r1);
    const size_t pixel = size_t(py * tileWidth + px);
    float* sum = colour.data() + pixel * channelCount;
    float weightSum = 0.0f;
    float nearest = depthChannel ? depth[pixel] : FLT_MAX;
    for (int64_t gy = r0; gy <= r1; ++gy) {
        for (int64_t gx = c0; gx <= c1; ++gx) {
            const GridPoint& p = *point(gx, gy);
            if (onlyHits && !(p.flags & GRID_HIT)) {
                continue;
            }
            if (accumulate(p, X, Y, sum, weightSum)) {
                nearest = std::fmin(nearest, p.depth);
            }
        }
    }
    // A pixel always has its own centre point in the support; only a hit
    // filter narrower than the hit search can leave nothing.
    if (weightSum != 0.0f) {
        const float inv = 1.0f / weightSum;
        for (uint64_t c = 0; c < channelCount; ++c) {
            sum[c] *= inv;
        }
    }
    if (depthChannel) {
        depth[pixel] = nearest;
    }
}

float* AdaptiveLDAA::resolveTile()
{
    if (diagnose) {
        densityImage(colour.data());
    } else {
        for (int64_t py = 0; py < tileHeight; ++py) {
            for (int64_t px = 0; px < tileWidth; ++px) {
                if (!hardEdges) {
                    filterPixel(px, py, false);
                    continue;
                }
                // With hard edges, the points within half a pixel of the centre decide first
                // whether the pixel shows a surface. Points on a shared border count for both
                // pixels.
                const float X = float(tileX0 + px);
                const float Y = float(tileY0 + py);
                int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
                candidateRange(X, 0.5f, gridOriginX, gridWidth, c0, c1);
                candidateRange(Y, 0.5f, gridOriginY, gridHeight, r0, r1);
                bool anyHit = false;
                const GridPoint* last = nullptr;
                float nearest = FLT_MAX;
                for (int64_t gy = r0; gy <= r1; ++gy) {
                    for (int64_t gx = c0; gx <= c1; ++gx) {
                        const GridPoint& p = *point(gx, gy);
                        if (std::fabs(p.x - X) <= 0.5f && std::fabs(p.y - Y) <= 0.5f) {
                            last = &p;
                            anyHit = anyHit || (p.flags & GRID_HIT);
                            nearest = std::fmin(nearest, p.depth);
                        }
                    }
                }
                if (anyHit) {
                    // One hit is enough for the whole pixel to be filtered from hits alone,
                    // including those beyond its own square.
                    filterPixel(px, py, true);
                } else if (last) {
                    if (depthChannel) {
                        // Depth can be valid even without a hit, because empty texels store theirs
                        // as well.
                        depth[size_t(py * tileWidth + px)] = nearest;
                    }
                    // No hit nearby: one point, unfiltered, so no background
                    // is blurred into the pixel.
                    float* out = colour.data() + size_t(py * tileWidth + px) * channelCount;
                    const float inv = last->count ? 1.0f / float(last->count) : 0.0f;
                    for (uint64_t c = 0; c < channelCount; ++c) {
                        out[c] = last->values[c] * inv;
                    }
                }
            }
        }
    }
    logMessage(LOG_VERBOSE, 6, "Average samples per pixel: %f", double(samplesTaken) / double(tileWidth * tileHeight));
    return colour.data();
}

// Replaces the FLT_MAX marker with -1 in place, so it must follow resolveTile: a -1 already in the
// buffer would win the minimum in filterPixel. Returns null without a depth channel.
float* AdaptiveLDAA::depthBuffer()
{
    if (!depthChannel) {
        return nullptr;
    }
    for (float& d : depth) {
        if (d == FLT_MAX) {
            d = -1.0f;
        }
    }
    return depth.data();
}

// Four floats per pixel, complete once the last sample is added and the last point interpolated;
// resolveTile does not touch them. Returns null without a motion channel.
float* AdaptiveLDAA::motionBuffer()
{
    return motionChannel ? motion.data() : nullptr;
}

} // namespace zr
