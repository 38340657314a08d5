// The edge-adaptive sampler's reconstruction: the refined lattice splatted
// into pixels through the per-level weight tables, depths by the nearest
// representing point, and the sample-density image.
#include "platform/log.h"
#include "sampling/adaptiveedgesupersampling.h"
#include "sampling/hilbertrtree.h"
#include "sampling/newfilter.h"

#include <algorithm>

namespace zr {

namespace {

// The nearer of two depths, -1 meaning none.
float nearer(float a, float b)
{
    // Returning b even when it is negative lets -1 serve as the starting value of a running
    // minimum: (-1, 5) gives 5, (5, -1) gives 5 and (-1, -1) stays -1.
    if (a < 0.0f) {
        return b;
    }
    return (b >= 0.0f && b < a) ? b : a;
}

} // namespace

// The returned pointer refers to colourBuffer, which the object owns and refills on the next call.
// The buffer is zeroed first because every splat adds to it.
float* AdaptiveEdgeSuperSampling::resolveTile()
{
    if (diagnose) {
        return densityImage();
    }
    logMessage(LOG_VERBOSE, 6, "Samples taken per pixel: %f", double(samplesTaken) / double(tileWidth * tileHeight));
    colourBuffer.assign(size_t(tileWidth * tileHeight) * channelCount, 0.0f);
    resolveCells();
    return colourBuffer.data();
}

void AdaptiveEdgeSuperSampling::resolveCells()
{
    // Side of a minLevel cell in lattice units: maxLevel 4 and minLevel 1 give 8. The loops cover
    // the padded area, so that samples in the border can reach pixels of the tile.
    const int64_t t = int64_t(1) << (maxLevel - minLevel);
    const int64_t X = paddedWidth * gridScale();
    const int64_t Y = paddedHeight * gridScale();
    for (int64_t y = 0; y < Y; y += t) {
        for (int64_t x = 0; x < X; x += t) {
            resolveCell(x, y, t, minLevel);
        }
    }
}

// Calls visit with each position (i, j) of the finer trace grid and the sample (nx, ny) nearest to
// it, all relative to the corner (x, y). If the region holds no sample, visit is not called.
template <typename Visit>
void AdaptiveEdgeSuperSampling::visitTracedRegion(int64_t x, int64_t y, int64_t s, Visit visit) const
{
    // The shift below needs the stored trace level to be less than maxLevel, or its count would be
    // negative.
    const int32_t traceLevel = int32_t(lattice.traceLevel(x, y)) + 1;
    // The spacing of the points edge tracing queued there.
    const int64_t step = int64_t(1) << (maxLevel - traceLevel);
    // Local coordinates run from 0 to s inclusive, so hilbertGridSize has to be greater than s to
    // meet the tree's range.
    HilbertRTree index(4, hilbertGridSize);
    for (int64_t py = y; py <= y + s; py += step) {
        for (int64_t px = x; px <= x + s; px += step) {
            if (lattice.isPresent(px, py)) {
                index.insert(int32_t(px - x), int32_t(py - y));
            }
        }
    }
    for (int64_t j = 0; j <= s; j += step) {
        for (int64_t i = 0; i <= s; i += step) {
            // Keeps the checkerboard of positions whose step indices have an even sum. With s = 4
            // and step = 2 these are the four corners and the centre.
            if (((i / step) ^ (j / step)) & 1) {
                continue;
            }
            int32_t nx = 0;
            int32_t ny = 0;
            if (index.nearest(int32_t(i), int32_t(j), nx, ny)) {
                visit(i, j, int64_t(nx), int64_t(ny), traceLevel);
            }
        }
    }
}

// Walks down to the undivided cells and splats their corners. The flags fx and fy tell splatPoint
// which corner of its cell a point is, 1 meaning right or upper.
void AdaptiveEdgeSuperSampling::resolveCell(int64_t x, int64_t y, int64_t s, int32_t level)
{
    const int64_t h = s / 2;
    // A sample at the centre marks the cell as divided. At maxLevel the side is 1 and h is 0, so
    // the test would find the corner itself; the level check ends the recursion.
    if (level < maxLevel && lattice.isPresent(x + h, y + h)) {
        resolveCell(x, y, h, level + 1);
        resolveCell(x + h, y, h, level + 1);
        resolveCell(x, y + h, h, level + 1);
        resolveCell(x + h, y + h, h, level + 1);
        return;
    }
    if (edgeTracing && level < maxLevel && level < int32_t(lattice.traceLevel(x, y))) {
        // Every position of the trace level takes its nearest actual sample.
        visitTracedRegion(x, y, s, [&](int64_t i, int64_t j, int64_t nx, int64_t ny, int32_t traceLevel) {
            const float* values = lattice.values(x + nx, y + ny);
            const bool hit = (lattice.flags(x + nx, y + ny) & SampleLattice::HIT) != 0;
            // A position is splatted once for each small cell of this region that it touches: four
            // times inside, twice on a side, once at a corner. Cells across the border add their
            // own share, so nothing is counted twice. The weight follows (i, j), the values come
            // from the nearest sample.
            if (i > 0 && j > 0) {
                splatPoint(values, x + i, y + j, 1, 1, traceLevel, hit);
            }
            if (i > 0 && j < s) {
                splatPoint(values, x + i, y + j, 1, 0, traceLevel, hit);
            }
            if (i < s && j > 0) {
                splatPoint(values, x + i, y + j, 0, 1, traceLevel, hit);
            }
            if (i < s && j < s) {
                splatPoint(values, x + i, y + j, 0, 0, traceLevel, hit);
            }
        });
        return;
    }
    const auto splat = [this, level](int64_t px, int64_t py, int32_t fx, int32_t fy) {
        const bool hit = (lattice.flags(px, py) & SampleLattice::HIT) != 0;
        splatPoint(lattice.values(px, py), px, py, fx, fy, level, hit);
    };
    if (level >= 1) {
        // One diagonal stands for the cell.
        if (lattice.isPresent(x, y) && lattice.isPresent(x + s, y + s)) {
            splat(x, y, 0, 0);
            splat(x + s, y + s, 1, 1);
        } else {
            splat(x + s, y, 1, 0);
            splat(x, y + s, 0, 1);
        }
        return;
    }
    splat(x, y, 0, 0);
    splat(x + s, y, 1, 0);
    splat(x, y + s, 0, 1);
    splat(x + s, y + s, 1, 1);
}

// Turns a lattice position into a pixel and an index into that level's weight table, then adds the
// values to the pixel or, with a wider filter, to its neighbours too.
void AdaptiveEdgeSuperSampling::splatPoint(const float* values, int64_t lx, int64_t ly, int32_t fx, int32_t fy,
    int32_t level, bool hit)
{
    const int64_t G = gridScale();
    int64_t px = lx / G;
    int64_t rx = lx % G;
    int64_t py = ly / G;
    int64_t ry = ly % G;
    // A right or upper corner on a pixel border belongs to the pixel before.
    if (fx == 1 && rx == 0) {
        --px;
        rx = G;
    }
    if (fy == 1 && ry == 0) {
        --py;
        ry = G;
    }
    const int64_t qx = rx >> (maxLevel - level);
    const int64_t qy = ry >> (maxLevel - level);
    // Above level 0 a cell has two entries, told apart by fy, since either diagonal has one end
    // with fy 0 and one with fy 1. At level 2, column 3, row 1 and fy = 1 give 6 + 1 + 8 = 15.
    // Level 0 has one entry for each corner, 0 to 3.
    const int64_t entry = level == 0 ? (qx != 0 ? 1 : 0) + (qy != 0 ? 2 : 0)
                                     : 2 * (qx - fx) + fy + (int64_t(2) << level) * (qy - fy);
    const int64_t base = (px - border) + (py - border) * tileWidth;
    const int32_t levelIndex = level - minLevel;
    // No range check is made on this path, so it relies on the resolved area having no border
    // pixels.
    if (!filterExtends) {
        splatValue(base, levelIndex, entry, hit, values);
        return;
    }
    const int64_t block = LEVEL_SAMPLE_COUNTS[level];
    for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t rxp = px + dx;
            const int64_t ryp = py + dy;
            // The limits fit a border of one pixel. A sample in padded column 0 has base column
            // -1, and dx = 1 brings it to tile column 0.
            if (rxp < 1 || rxp > paddedWidth - 2 || ryp < 1 || ryp > paddedHeight - 2) {
                continue;
            }
            // The table holds nine blocks per level, with block 4 for the sample's own pixel. The
            // signs are reversed because the receiving pixel sees the sample from the other side:
            // dx = dy = 1 uses block 0, dx = dy = -1 uses block 8.
            splatValue(base + dx + dy * tileWidth, levelIndex, entry + (4 - dx - 3 * dy) * block, hit, values);
        }
    }
}

void AdaptiveEdgeSuperSampling::splatValue(int64_t pixelIndex, int32_t levelIndex, int64_t tableIndex, bool,
    const float* values)
{
    // Nothing divides by a sum of weights afterwards, so the result depends on the table weights
    // as they stand.
    const float w = filterTables[size_t(levelIndex)][size_t(tableIndex)];
    float* out = colourBuffer.data() + size_t(pixelIndex) * channelCount;
    for (uint64_t c = 0; c < channelCount; ++c) {
        out[c] += w * values[c];
    }
}

// The upper limits are exclusive, so a sample on a shared border is counted for one square only.
int64_t AdaptiveEdgeSuperSampling::presentInSquare(int64_t c, int64_t r) const
{
    const int64_t G = gridScale();
    int64_t present = 0;
    for (int64_t gy = r * G; gy < (r + 1) * G; ++gy) {
        // Lattice points have coordinates of equal parity.
        for (int64_t gx = c * G + ((gy - c * G) & 1); gx < (c + 1) * G; gx += 2) {
            present += lattice.isPresent(gx, gy) ? 1 : 0;
        }
    }
    return present;
}

float* AdaptiveEdgeSuperSampling::densityImage()
{
    colourBuffer.assign(size_t(tileWidth * tileHeight) * channelCount, 0.0f);
    const int64_t G = gridScale();
    // Half of the G * G positions can hold a sample. With G = 4 that is 8, so two samples give
    // 0.25.
    const float inv = 1.0f / float((G * G) / 2);
    for (int64_t r = 0; r < tileHeight; ++r) {
        for (int64_t c = 0; c < tileWidth; ++c) {
            float* out = colourBuffer.data() + size_t(r * tileWidth + c) * channelCount;
            std::fill(out, out + channelCount, float(presentInSquare(c, r)) * inv);
        }
    }
    return colourBuffer.data();
}

// Makes the same choices as resolveCell, so a cell's depth comes from the samples that stand for
// it in the colours. A negative result means that no depth was found.
float AdaptiveEdgeSuperSampling::cellDepth(int64_t x, int64_t y, int64_t s, int32_t level) const
{
    const int64_t h = s / 2;
    if (level < maxLevel && lattice.isPresent(x + h, y + h)) {
        float d = -1.0f;
        d = nearer(d, cellDepth(x, y, h, level + 1));
        d = nearer(d, cellDepth(x + h, y, h, level + 1));
        d = nearer(d, cellDepth(x, y + h, h, level + 1));
        d = nearer(d, cellDepth(x + h, y + h, h, level + 1));
        return d;
    }
    if (edgeTracing && level < maxLevel && level < int32_t(lattice.traceLevel(x, y))) {
        float d = -1.0f;
        // Several positions may share one nearest sample, which does not matter for a minimum.
        visitTracedRegion(x, y, s, [&](int64_t, int64_t, int64_t nx, int64_t ny, int32_t) {
            d = nearer(d, lattice.depth(x + nx, y + ny));
        });
        return d;
    }
    if (level == 0) {
        float d = -1.0f;
        d = nearer(d, lattice.depth(x, y));
        d = nearer(d, lattice.depth(x + s, y));
        d = nearer(d, lattice.depth(x + s, y + s));
        d = nearer(d, lattice.depth(x, y + s));
        return d;
    }
    float a = 0.0f;
    float b = 0.0f;
    if (lattice.isPresent(x, y) && lattice.isPresent(x + s, y + s)) {
        a = lattice.depth(x, y);
        b = lattice.depth(x + s, y + s);
    } else {
        a = lattice.depth(x + s, y);
        b = lattice.depth(x, y + s);
    }
    if (a < 0.0f || (b > 0.0f && b < a)) {
        return b;
    }
    return a;
}

float* AdaptiveEdgeSuperSampling::depthBuffer()
{
    if (!depthChannel) {
        return nullptr;
    }
    // No clearing is needed, as the loops below write every pixel of the tile.
    depthValues.resize(size_t(tileWidth * tileHeight));
    const int64_t G = gridScale();
    // In these cases the samples in the pixel's square are scanned directly; otherwise cellDepth
    // walks the cells from level 0.
    const bool squares = maxLevel == minLevel || (maxLevel - minLevel == 1 && minLevel >= 2);
    for (int64_t r = border; r <= paddedHeight - border - 1; ++r) {
        for (int64_t c = border; c <= paddedWidth - border - 1; ++c) {
            float d = -1.0f;
            if (squares) {
                // Both limits are inclusive, unlike in presentInSquare, so a sample on a shared
                // border counts for the pixels on both sides.
                for (int64_t gy = r * G; gy <= (r + 1) * G; ++gy) {
                    for (int64_t gx = c * G + ((gy - c * G) & 1); gx <= (c + 1) * G; gx += 2) {
                        if (lattice.isPresent(gx, gy)) {
                            d = nearer(d, lattice.depth(gx, gy));
                        }
                    }
                }
            } else {
                d = cellDepth(c * G, r * G, G, 0);
            }
            depthValues[size_t((r - border) * tileWidth + (c - border))] = d;
        }
    }
    return depthValues.data();
}

float* AdaptiveEdgeSuperSampling::motionBuffer()
{
    // Null covers both a missing motion channel and an empty buffer, so one test is enough for the
    // caller.
    return (motionChannel && !motionValues.empty()) ? motionValues.data() : nullptr;
}

} // namespace zr
