/*
 * Expands each lattice position into lens and time samples and averages their results into one
 * lattice point. With motion blur a tile starts with one centred sample per position. addSample
 * marks the pixels whose rays report motion and queues the positions that need the full set, and
 * nextPass lets that queue run before the base class takes over. The set and the sampler each keep
 * a firstPass flag: the set's ends once the requests are made, the sampler's only after their
 * results are in.
 */
#include "sampling/temporaladaptiveedgeaa.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "sampling/samplerlimits.h"
#include "scene/ray.h"
#include "schema/aasettings.h"

#include <algorithm>
#include <cmath>

namespace zr {

TemporalSampleSet::TemporalSampleSet(const AASettingsBase& settings) : motionBlur(settings.motionBlur.value)
{
    const uint32_t dof = limitDofSamples(settings.dofSamples.value);
    // Rounds down to a square grid: 10 lens samples become 3 x 3 = 9. A setting of 0 gives one
    // lens sample.
    lensSide = int32_t(std::trunc(std::sqrt(float(dof))));
    if (lensSide < 1) {
        lensSide = 1;
    }
    depthOfField = lensSide > 1;
    timeSamples = 1;
    if (motionBlur) {
        // 0 counts as 1, as in the grid sampler: no moving position may go
        // without samples.
        const uint32_t time = settings.timeSamples.value;
        timeSamples = int32_t(limitTimeSamples(time, time ? time : 1, uint32_t(lensSide * lensSide)));
        logMessage(LOG_INFO, 6, "Using Motion Blur with %d samples", timeSamples);
    }
    if (depthOfField) {
        logMessage(LOG_INFO, 6, "Using DOF with %d samples", lensSide * lensSide);
    }
}

void TemporalSampleSet::prepareTile(const TileRect& tile, int32_t maxLevel, float offset)
{
    originX = float(tile.x0);
    originY = float(tile.y0);
    latticeOffset = offset;
    // One extra pixel on either side for each whole unit of the offset: 0.5 adds none, 1.5 adds
    // two in all.
    const int64_t margin = 2 * int64_t(std::trunc(offset));
    pixelsWide = int64_t(tile.x1) - int64_t(tile.x0) + 1 + margin;
    pixelsHigh = int64_t(tile.y1) - int64_t(tile.y0) + 1 + margin;
    subdivision = 1 << maxLevel;
    // Lattice points also lie on the far edge, which needs one more column: 3 pixels at
    // subdivision 2 have columns 0 to 6.
    cellsWide = pixelsWide * subdivision + (subdivision >= 2 ? 1 : 0);
    cellsHigh = pixelsHigh * subdivision + (subdivision >= 2 ? 1 : 0);
    cellCounts.assign(size_t(cellsWide * cellsHigh), 0u);
    movingPixels.assign(size_t(pixelsWide * pixelsHigh), false);
    firstPass = motionBlur;
}

int64_t TemporalSampleSet::cellIndex(const Vec2<float>& position, int64_t& column, int64_t& row) const
{
    // An integer position is a pixel's centre at offset 0.5: the tile's first pixel maps to 0.5 *
    // 2 = column 1 at subdivision 2.
    column = int64_t(std::trunc((position.x - originX + latticeOffset) * float(subdivision)));
    row = int64_t(std::trunc((position.y - originY + latticeOffset) * float(subdivision)));
    return column + row * cellsWide;
}

int64_t TemporalSampleSet::pixelIndex(const Vec2<float>& position) const
{
    int64_t column = 0;
    int64_t row = 0;
    cellIndex(position, column, row);
    // Points on the far edge belong to the last pixel: column 6 at subdivision 2 would be pixel 3
    // of 3, and becomes 2.
    const int64_t px = std::min(column / subdivision, pixelsWide - 1);
    const int64_t py = std::min(row / subdivision, pixelsHigh - 1);
    return px + py * pixelsWide;
}

void TemporalSampleSet::markMoving(const Vec2<float>& position)
{
    movingPixels[size_t(pixelIndex(position))] = true;
}

bool TemporalSampleSet::isMoving(const Vec2<float>& position) const
{
    return movingPixels[size_t(pixelIndex(position))];
}

uint32_t TemporalSampleSet::cellCount(const Vec2<float>& position) const
{
    int64_t column = 0;
    int64_t row = 0;
    return cellCounts[size_t(cellIndex(position, column, row))];
}

void TemporalSampleSet::expand(const std::vector<Vec2<float>>& positions, std::vector<SampleRequest>& list)
{
    list.clear();
    // One lock for the whole expansion: the draws stay in the same order as
    // with one lock per number, without a lock round trip for each.
    ScopedLock lock(&globalMutex());
    RandomGenerator*& shared = globalRandomGenerator();
    if (!shared) {
        shared = new RandomGenerator(RandomGenerator::DEFAULT_SEED);
    }
    RandomGenerator& random = *shared;
    if (firstPass) {
        for (const Vec2<float>& p : positions) {
            list.push_back(latticeRequest(p, 0.5f, 0.5f, 0.5f, 0, drawSequenceIndex(random)));
            int64_t column = 0;
            int64_t row = 0;
            // Gives the cell a count of 1, so a centred sample that is not queued again is stored
            // with full weight.
            ++cellCounts[size_t(cellIndex(p, column, row))];
        }
        firstPass = false;
        return;
    }
    const float invSide = 1.0f / float(lensSide);
    const float invTime = 1.0f / float(timeSamples);
    for (const Vec2<float>& p : positions) {
        int64_t column = 0;
        int64_t row = 0;
        uint32_t& count = cellCounts[size_t(cellIndex(p, column, row))];
        // Drops the count of the earlier pass, which would otherwise make the new samples weigh
        // too little. The count covers one position per cell, so a list must not name a cell
        // twice.
        count = 0;
        const bool moving = isMoving(p);
        for (int32_t i = 0; i < lensSide; ++i) {
            for (int32_t j = 0; j < lensSide; ++j) {
                // One jittered draw per lens stratum: with lensSide 2 and i = 1, a draw of 0.25
                // gives (2 - 0.25) / 2 = 0.875. All time samples of the stratum share this u and
                // v.
                const float u = (float(i) + 1.0f - random.nextFloat()) * invSide;
                const float v = (float(j) + 1.0f - random.nextFloat()) * invSide;
                if (!moving) {
                    list.push_back(latticeRequest(p, u, v, 0.0f, 0, drawSequenceIndex(random)));
                    ++count;
                    continue;
                }
                for (int32_t k = 0; k < timeSamples; ++k) {
                    const float t = (float(k) + random.nextFloat()) * invTime;
                    list.push_back(latticeRequest(p, u, v, t, SampleRequest::FLAG_TIME_SAMPLE, drawSequenceIndex(random)));
                }
                count += uint32_t(timeSamples);
            }
        }
    }
}

TemporalAdaptiveEdgeAA::TemporalAdaptiveEdgeAA(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
    const AASettingsBase& settings_)
    : AdaptiveEdgeSuperSampling(channelCount_, depthChannel_, motionChannel_, settings_),
      sampleSet(new TemporalSampleSet(settings_)), motionBlur(settings_.motionBlur.value),
      depthOfField(settings_.dofSamples.value > 0)
{
}

TemporalAdaptiveEdgeAA::~TemporalAdaptiveEdgeAA() = default;

bool TemporalAdaptiveEdgeAA::beginTile(const TileRect& tile)
{
    AdaptiveEdgeSuperSampling::beginTile(tile);
    sampleSet->prepareTile(tile, maxLevel, latticeOffset);
    firstPass = motionBlur;
    return false;
}

bool TemporalAdaptiveEdgeAA::getSamples(std::vector<SampleRequest>& list)
{
    if (nextSamples.empty()) {
        fixedPositions(nextSamples);
    }
    sampleSet->expand(nextSamples, list);
    samplesTaken += int64_t(list.size());
    // Must be emptied before the results arrive, because addSample queues positions here during
    // the first pass.
    nextSamples.clear();
    return true;
}

void TemporalAdaptiveEdgeAA::addSample(const float* values, const SampleRequest& request,
    const ShadingIntersection& hit, const Ray& ray)
{
    const Position position(request.x, request.y);
    int64_t gx = 0;
    int64_t gy = 0;
    latticePoint(position, gx, gy);
    // The motion mark is set before it is tested, so the ray that finds the motion has its own
    // position queued. A queued sample returns without storing anything, which leaves the point at
    // zero for the full set to add to.
    if (firstPass) {
        if (ray.flags & RAY_FLAG_MOTION) {
            sampleSet->markMoving(position);
        }
        if (depthOfField || sampleSet->isMoving(position)) {
            // Sampled again with its whole lens and time set.
            nextSamples.push_back(position);
            return;
        }
    }
    const uint32_t count = sampleSet->cellCount(position);
    // Equal shares of the latest expansion: 3 x 3 lens and 4 time samples weigh 1 / 36 each. The
    // point holds its average only once the last of them is added, though PRESENT is set from the
    // first.
    const float w = count ? 1.0f / float(count) : 0.0f;
    clampValues(values, clamped.data());
    lattice.flags(gx, gy) |= SampleLattice::PRESENT;
    float* stored = lattice.values(gx, gy);
    for (uint64_t c = 0; c < channelCount; ++c) {
        stored[c] += clamped[c] * w;
    }
    recordSampleExtras(position, gx, gy, hit);
}

bool TemporalAdaptiveEdgeAA::nextPass()
{
    if (firstPass) {
        firstPass = false;
        // Queued positions are sampled first, with their full sets; the base class gets its turn
        // at the following call. With nothing queued it gets it at once.
        if (!nextSamples.empty()) {
            return false;
        }
    }
    return AdaptiveEdgeSuperSampling::nextPass();
}

} // namespace zr
