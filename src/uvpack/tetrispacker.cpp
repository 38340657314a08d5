/*
 * Packs UV charts into one atlas by their outlines instead of their bounding boxes.
 * TetrisPacker::pack runs packPass at the full resolution and then at halved sizes; each pass
 * starts with a fresh bin and lowers its waste tolerance step by step. Trial positions stay in a
 * map beside the trial atlas and reach the shapes only after the last trial, so a failed smaller
 * size leaves no trace in them.
 */
#include "uvpack/tetrispacker.h"

#include "platform/log.h"
#include "platform/timer.h"
#include "scene/instance.h"
#include "scene/uvtransform.h"
#include "tilerender/meshsearch.h"

#include <algorithm>

namespace zr {

namespace {

// Tolerance levels in percent, strictest first.
constexpr int TOLERANCE_STEP = 5;

} // namespace

// Scans each column from both ends, so a hole between the lowest and highest covered row counts as
// covered and no other chart can be put in it. Padding is added afterwards.
ShapeCoverage buildShapeCoverage(const PackerShape& shape)
{
    const Vec2<int> size = shape.getSize();
    const int32_t w = size.x;
    const int32_t h = size.y;
    ShapeCoverage coverage;
    coverage.low.assign(size_t(std::max(w, 0)), -1);
    coverage.high.assign(size_t(std::max(w, 0)), -1);

    // The query square [0, 1]^2 spans the shape's padded rectangle.
    const UVTransform identity;
    BakeInstanceEntry entry;
    entry.instance = const_cast<Instance*>(shape.getInstance());
    entry.uvSetIndex = shape.getUVSet();
    entry.tangentSetIndex = shape.getUVSet();
    entry.uvTransform = &identity;
    const PackRectF& r = shape.getUVRect();
    UVRange range;
    range.uMin = r.x0;
    range.vMin = r.y0;
    range.uMax = r.x1;
    range.vMax = r.y1;
    range.valid = r.valid;
    MeshSearch search;
    search.build({entry}, 0, range, range);

    const float fw = float(w);
    const float fh = float(h);
    MeshSearchCache cache{};
    // A texel is covered when a triangle lies under its centre or overlaps
    // the texel grown by 0.499 texel on every side.
    const auto covered = [&](int32_t c, int32_t row) {
        MeshSearchElement found;
        const Vec2<float> point((float(c) + 0.5f) / fw, (float(row) + 0.5f) / fh);
        const Vec2<float> boxMin((float(c) - 0.499f) / fw, (float(row) - 0.499f) / fh);
        const Vec2<float> boxMax((float(c) + 1.499f) / fw, (float(row) + 1.499f) / fh);
        return search.lookup(point, found, cache, &boxMin, &boxMax);
    };
    for (int32_t c = 0; c < w; ++c) {
        for (int32_t row = 0; row < h; ++row) {
            if (covered(c, row)) {
                coverage.low[c] = row;
                break;
            }
        }
        if (coverage.low[c] < 0) {
            continue;
        }
        for (int32_t row = h - 1; row >= 0; --row) {
            if (covered(c, row)) {
                coverage.high[c] = row;
                break;
            }
        }
    }
    search.clear();

    const Vec2<int> padding = shape.getPadding();
    for (int32_t c = 0; c < w; ++c) {
        if (coverage.low[c] < 0) {
            continue;
        }
        // An odd texel of padding goes to the high side: padding 3 lowers `low` by 1 and raises
        // `high` by 2, both clamped to the rectangle.
        coverage.low[c] = std::max(0, coverage.low[c] - padding.y / 2);
        coverage.high[c] = std::min(h - 1, coverage.high[c] + padding.y / 2 + padding.y % 2);
    }
    if (padding.x > 0) {
        // Widening reads from copies, because a column already widened in place would pass its
        // span on to the next one and spread it past the padding.
        const std::vector<int32_t> low(coverage.low);
        const std::vector<int32_t> high(coverage.high);
        for (int32_t c = 0; c < w; ++c) {
            const int32_t from = std::max(0, c - padding.x / 2);
            const int32_t to = std::min(w - 1, c + padding.x / 2 + padding.x % 2);
            int32_t lo = -1;
            int32_t hi = -1;
            // With padding 3, column 10 merges columns 9 to 12, so a chart grows by 2 columns to
            // its left and 1 to its right. An empty column within reach of a covered one takes
            // over its span.
            for (int32_t k = from; k <= to; ++k) {
                if (low[k] < 0) {
                    continue;
                }
                lo = lo < 0 ? low[k] : std::min(lo, low[k]);
                hi = std::max(hi, high[k]);
            }
            coverage.low[c] = lo;
            coverage.high[c] = hi;
        }
    }
    for (int32_t c = 0; c < w; ++c) {
        if (coverage.low[c] >= 0) {
            coverage.count += int64_t(coverage.high[c]) - coverage.low[c] + 1;
        }
    }
    return coverage;
}

TexelBin::TexelBin(const PackRect& rect_, const Vec2<int>& alignment_)
    : rect(rect_), alignment(alignment_), floor(size_t(std::max(0, rect_.x1 - rect_.x0)), rect_.y0),
      ceiling(size_t(std::max(0, rect_.x1 - rect_.x0)), rect_.y1 - 1)
{
}

// For every aligned x this finds the range of y where the shape clears both skylines and scores
// the lowest and highest position in it. Only the overall winner is held against the tolerance: if
// it wastes too much the call fails, even when a worse scored position would waste less.
bool TexelBin::fit(const Vec2<int>& size, const ShapeCoverage& coverage, float tolerance, Vec2<int>& position)
{
    const int32_t w = size.x;
    const int32_t h = size.y;
    const int32_t ax = alignment.x;
    const int32_t ay = alignment.y;
    if (rect.x0 > rect.x1 - w) {
        return false;
    }
    const int32_t* low = coverage.low.data();
    const int32_t* high = coverage.high.data();
    bool found = false;
    bool bestRests = true;
    float bestScore = 0.0f;
    int64_t bestWaste = 0;
    int32_t bestX = 0;
    int32_t bestY = 0;
    for (int32_t x = rect.x0; x <= rect.x1 - w; x += ax) {
        const int32_t* fl = floor.data() + (x - rect.x0);
        const int32_t* ce = ceiling.data() + (x - rect.x0);
        int32_t yLow = rect.y0;
        int32_t yHigh = rect.y1 - h;
        bool open = yLow <= yHigh;
        for (int32_t i = 0; i < w && open; ++i) {
            if (low[i] == -1) {
                continue;
            }
            // Each covered column narrows the range: floor 10 under a `low` of 3 demands y >= 7,
            // and ceiling 50 over a `high` of 20 demands y <= 30. Empty columns set no limit,
            // which lets neighbours reach into them.
            yLow = std::max(yLow, fl[i] - low[i]);
            yHigh = std::min(yHigh, ce[i] - high[i]);
            open = yLow <= yHigh;
        }
        if (!open) {
            continue;
        }
        bool rests = true;
        bool hangs = true;
        if (ay > 1) {
            // Rounding the low end up and the high end down keeps both inside the range: with an
            // alignment of 4, the range 5 to 10 gives 8 for both, while 5 to 7 holds no multiple
            // of 4 and this x is dropped.
            const int32_t alignedLow = ((yLow + ay - 1) / ay) * ay;
            const int32_t alignedHigh = (yHigh / ay) * ay;
            rests = alignedLow <= yHigh;
            hangs = yLow <= alignedHigh;
            yLow = alignedLow;
            yHigh = alignedHigh;
            if (!rests && !hangs) {
                continue;
            }
        }
        const int64_t column = 32 * int64_t(x / 4);
        // Resting first: on equal scores the earlier candidate stays.
        const auto consider = [&](bool resting, int32_t y, int64_t rows, int64_t waste) {
            // One row further from the edge weighs as much as 16 columns to the right or 32 wasted
            // texels. Dividing x by 4 makes groups of four columns score alike, so within a group
            // rows and waste decide.
            const float score = float(128 * rows + column + 4 * waste);
            if (!found || score < bestScore) {
                found = true;
                bestRests = resting;
                bestScore = score;
                bestWaste = waste;
                bestX = x;
                bestY = y;
            }
        };
        if (rests) {
            int64_t waste = 0;
            for (int32_t i = 0; i < w; ++i) {
                if (low[i] != -1) {
                    waste += std::max(0, yLow + low[i] - fl[i]);
                }
            }
            consider(true, yLow, yLow, waste);
        }
        if (hangs) {
            int64_t waste = 0;
            for (int32_t i = 0; i < w; ++i) {
                if (high[i] != -1) {
                    waste += std::max(0, ce[i] - yHigh - high[i]);
                }
            }
            consider(false, yHigh, int64_t(rect.y1 - h) - yHigh, waste);
        }
    }
    // At tolerance 1 the waste may reach an eighth of the shape's rectangle, at 0.5 a quarter, and
    // at 0 any position that fits will do. For a 16 by 16 shape that is 32 texels, then 64.
    if (!found || 8.0f * tolerance * float(bestWaste) > float(int64_t(w) * h)) {
        return false;
    }
    int32_t* fl = floor.data() + (bestX - rect.x0);
    int32_t* ce = ceiling.data() + (bestX - rect.x0);
    // Only one skyline moves. A resting shape at y 8 with a `high` of 5 puts the floor at 14, and
    // the gaps left beneath it are lost to later shapes; a hanging one lowers the ceiling in the
    // same way.
    for (int32_t i = 0; i < w; ++i) {
        if (bestRests && high[i] != -1) {
            fl[i] = bestY + high[i] + 1;
        } else if (!bestRests && low[i] != -1) {
            ce[i] = bestY + low[i] - 1;
        }
    }
    usedTexels += coverage.count;
    position = Vec2<int>(bestX, bestY);
    return true;
}

// The lower bound of 1 matters to TexelBin::fit, whose loop over x would never advance with a step
// of 0.
TetrisPacker::TetrisPacker(const Vec2<int>& resolution_, const Vec2<int>& alignment_)
    : resolution(resolution_), alignment(std::max(1, alignment_.x), std::max(1, alignment_.y))
{
}

void TetrisPacker::reset()
{
    bins.clear();
    usedTexels = 0;
}

// The map is keyed by address, so a shape must stay in place and unchanged while the packer is
// used. The returned reference survives later insertions, because std::unordered_map does not move
// its elements.
const ShapeCoverage& TetrisPacker::coverageOf(const PackerShape* shape)
{
    auto found = coverages.find(shape);
    if (found == coverages.end()) {
        found = coverages.emplace(shape, buildShapeCoverage(*shape)).first;
    }
    return found->second;
}

// Goes over the remaining shapes at 21 tolerance levels, from 100 percent to 0, so snug placements
// come first and loose ones later. Placed shapes leave `pending`, rejected ones stay in it.
std::unique_ptr<PackedAtlas> TetrisPacker::packPass(const Vec2<int>& size, PendingSet& pending,
    Positions& positions, std::vector<PackerShape*>& rejected, bool firstPass)
{
    reset();
    bins.emplace_back(new TexelBin(PackRect{0, 0, size.x, size.y, true}, alignment));
    std::unique_ptr<PackedAtlas> atlas(new PackedAtlas);
    atlas->width = size.x;
    atlas->height = size.y;
    Timer timer;
    timer.start(true);
    bool ended = false;
    for (int percent = 100; percent >= 0 && !pending.empty() && !ended; percent -= TOLERANCE_STEP) {
        const float tolerance = float(percent) / 100.0f;
        for (auto it = pending.begin(); it != pending.end();) {
            PackerShape* shape = *it;
            const ShapeCoverage& coverage = coverageOf(shape);
            bool placed = false;
            Vec2<int> position(0, 0);
            for (const std::unique_ptr<TexelBin>& bin : bins) {
                if (bin->fit(shape->getSize(), coverage, tolerance, position)) {
                    placed = true;
                    break;
                }
            }
            if (placed) {
                usedTexels += coverage.count;
                positions[shape] = position;
                atlas->shapes.push_back(shape);
                it = pending.erase(it);
                continue;
            }
            if (percent == 0) {
                rejected.push_back(shape);
                // A smaller atlas that loses a shape is thrown away anyway.
                if (!firstPass) {
                    ended = true;
                    break;
                }
            }
            ++it;
        }
    }
    const double seconds = timer.stop();
    logMessage(LOG_BENCH, 6, "Finished texel packing in %.2f sec. %d shapes assigned.", seconds,
        int(atlas->shapes.size()));
    atlas->usedTexels = usedTexels;
    return atlas;
}

std::unique_ptr<PackedAtlas> TetrisPacker::pack(const std::vector<PackerShape*>& shapes,
    std::vector<PackerShape*>& rejected)
{
    Timer timer;
    timer.start(true);
    PendingSet pending;
    for (PackerShape* shape : shapes) {
        coverageOf(shape);
        pending.insert(shape);
    }
    const double seconds = timer.stop();
    logMessage(LOG_BENCH, 6, "Preparing %d shapes for texel packing in %.2f seconds.", int(shapes.size()), seconds);

    Vec2<int> size = resolution;
    std::unique_ptr<PackedAtlas> accepted;
    Positions acceptedPositions;
    std::vector<PackerShape*> acceptedRejected;
    for (int attempt = 0;; ++attempt) {
        if (size.x <= 16) {
            size.x = 16;
        }
        if (size.y <= 16) {
            size.y = 16;
        }
        const bool minimal = size.x == 16 || size.y == 16;
        Positions positions;
        std::vector<PackerShape*> passRejected;
        std::unique_ptr<PackedAtlas> atlas = packPass(size, pending, positions, passRejected, attempt == 0);
        const bool dense = float(atlas->usedTexels) > 0.95f * float(size.x) * float(size.y);
        // A first pass with rejects is still the result, as no larger size will be tried. A later
        // one is dropped and the previous atlas stands.
        if (!passRejected.empty()) {
            if (attempt == 0) {
                accepted = std::move(atlas);
                acceptedPositions.swap(positions);
                acceptedRejected.swap(passRejected);
            }
            break;
        }
        accepted = std::move(atlas);
        acceptedPositions.swap(positions);
        acceptedRejected.clear();
        if (dense || minimal) {
            break;
        }
        // The successful pass emptied `pending`, so it has to be refilled before the next trial.
        for (PackerShape* shape : accepted->shapes) {
            pending.insert(shape);
        }
        // Halves the longer side, or the height of a square: 1024 by 1024 becomes 1024 by 512,
        // then 512 by 512.
        if (size.x <= size.y) {
            size.y /= 2;
        } else {
            size.x /= 2;
        }
    }
    rejected = acceptedRejected;
    for (PackerShape* shape : accepted->shapes) {
        const Vec2<int>& p = acceptedPositions[shape];
        shape->setPosition(p.x, p.y);
    }
    return accepted;
}

} // namespace zr
