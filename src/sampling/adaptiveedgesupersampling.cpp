/*
 * Samples a tile from coarse to fine on a lattice of 2^maxLevel steps per pixel, adding finer
 * points only where neighbouring values differ once minLevel is reached. The caller runs
 * beginTile, then repeats getSamples, addSample for each request and nextPass until nextPass
 * returns true. Refinement decisions read the values and flags stored in the lattice, so a round's
 * samples must be added before nextPass runs. mode selects between refining cells (refinePass) and
 * following edges into neighbouring cells (traceEdges), pass is the level both work on, and
 * nextSamples carries the points they queue to the next getSamples.
 */
#include "sampling/adaptiveedgesupersampling.h"

#include "platform/log.h"
#include "sampling/contrast.h"
#include "sampling/longestmotion.h"
#include "sampling/newfilter.h"
#include "sampling/samplerlimits.h"
#include "scene/motionblur.h"
#include "schema/aasettings.h"
#include "shading/shadingintersection.h"

#include <cmath>
#include <memory>

namespace zr {

namespace {

// Filter sizes for the weight tables: 1 to 3 pixels, NaN as 1.
float tableFilterSize(float v)
{
    // The negated comparison is what catches NaN: v < 1.0f would be false for it and let it
    // through to the tables.
    if (!(v >= 1.0f)) {
        return 1.0f;
    }
    return v > 3.0f ? 3.0f : v;
}

} // namespace

AdaptiveEdgeSuperSampling::AdaptiveEdgeSuperSampling(uint64_t channelCount_, bool depthChannel_,
    bool motionChannel_, const AASettingsBase& settings_)
    : AntialiasInterface(channelCount_), settings(settings_), contrast(settings_.contrast.value),
      edgeTracing(settings_.edgeTracing.value), diagnose(settings_.diagnose.value), clamp(settings_.clamp.value),
      minValue(settings_.minValue.value), maxValue(settings_.maxValue.value), depthChannel(depthChannel_),
      motionChannel(motionChannel_)
{
    // The levels keep minLevel within 0 to 3 and maxLevel at least 1 and no lower than minLevel.
    // Clamped rates of 0 and 0 give levels 0 and 1; rates of 5 and 2 give 3 and 5. With maxLevel
    // at least 1 there are two or more lattice steps per pixel, so G / 2 is a lattice point and a
    // pixel centre can be stored.
    const int32_t minRate = clampSampleRate(settings.minSampleRate.value);
    const int32_t maxRate = clampSampleRate(settings.maxSampleRate.value);
    minLevel = minRate <= 0 ? 0 : (minRate >= 3 ? 3 : minRate);
    const int32_t r = maxRate > minRate ? maxRate : minRate;
    maxLevel = r <= 1 ? 1 : r;
    hilbertGridSize = 1 << (maxLevel - minLevel + 1);

    // "filterSize" is read once, here: the border, the lattice offset and the
    // weight tables must agree on it for the sampler's whole life.
    const Vec2<float> size = settings.filterSize.value;
    // A filter wider than a pixel in either direction draws on samples outside the tile, so the
    // lattice gains a pixel on each side and starts 1.5 instead of 0.5 pixels before the first
    // pixel centre. border and latticeOffset must change together, or lattice points no longer
    // line up with their pixels.
    filterExtends = size.x > 1.0f || size.y > 1.0f;
    border = filterExtends ? 1 : 0;
    latticeOffset = filterExtends ? 1.5f : 0.5f;
    std::unique_ptr<NewFilter> filter(createNewFilter(settings.filter.getValue(), size));
    buildLevelFilterTables(*filter, filterTables, tableFilterSize(size.x), tableFilterSize(size.y), minLevel,
        maxLevel);

    // Scratch space that addSample overwrites on each call, so calls on one sampler must not
    // overlap.
    clamped.resize(size_t(channelCount));
    random.seed(int32_t(uint32_t(reinterpret_cast<uintptr_t>(this))));
}

AdaptiveEdgeSuperSampling::~AdaptiveEdgeSuperSampling() = default;

// Pixel centres lie on whole image coordinates. With tileOriginX 10, an offset of 0.5 and G = 4,
// gx 0 is x = 9.5 (the pixel's edge) and gx 2 is x = 10.0 (its centre).
AdaptiveEdgeSuperSampling::Position AdaptiveEdgeSuperSampling::latticePosition(int64_t gx, int64_t gy) const
{
    const float invG = 1.0f / float(gridScale());
    return Position(tileOriginX - latticeOffset + float(gx) * invG, tileOriginY - latticeOffset + float(gy) * invG);
}

// Inverse of latticePosition: with the numbers there, x = 10.0 gives (10 - 10 + 0.5) * 4 = 2. It
// truncates instead of rounding, so it relies on positions that came from the lattice; one
// slightly below a lattice point would land on the point before it.
void AdaptiveEdgeSuperSampling::latticePoint(const Position& p, int64_t& gx, int64_t& gy) const
{
    const float G = float(gridScale());
    gx = int64_t(std::trunc((p.x - tileOriginX + latticeOffset) * G));
    gy = int64_t(std::trunc((p.y - tileOriginY + latticeOffset) * G));
}

bool AdaptiveEdgeSuperSampling::beginTile(const TileRect& tile)
{
    tileOriginX = float(tile.x0);
    tileOriginY = float(tile.y0);
    // The tile's corners are inclusive: x0 = 8 and x1 = 15 make 8 pixels, or 10 with a border of
    // 1.
    paddedWidth = int64_t(tile.x1) - int64_t(tile.x0) + 1 + 2 * border;
    paddedHeight = int64_t(tile.y1) - int64_t(tile.y0) + 1 + 2 * border;
    pass = 0;
    mode = 0;
    samplesTaken = 0;
    nextSamples.clear();
    lattice.setup(minLevel, maxLevel, paddedWidth, paddedHeight, channelCount);
    tileWidth = paddedWidth - 2 * border;
    tileHeight = paddedHeight - 2 * border;
    // The depth and motion arrays cover the tile without its border. A depth of -1 means nothing
    // was hit, the value recordSampleExtras also stores for a miss.
    if (depthChannel) {
        depthValues.assign(size_t(tileWidth * tileHeight), -1.0f);
    }
    if (motionChannel) {
        motionValues.assign(size_t(4 * tileWidth * tileHeight), 0.0f);
    }
    return false;
}

// The two draws stay in separate statements because the order of evaluation inside one expression
// is not fixed, and swapping them would change the sequence a seed produces.
uint32_t drawSequenceIndex(RandomGenerator& random)
{
    const uint32_t a = uint32_t(std::floor(256.0f * random.nextFloat() + 0.5f));
    const uint32_t b = uint32_t(std::floor(256.0f * random.nextFloat() + 0.5f));
    return a + 256 * b;
}

SampleRequest latticeRequest(const Vec2<float>& p, float lensU, float lensV, float time, uint8_t flags,
    uint32_t sequenceIndex)
{
    SampleRequest request;
    request.x = p.x;
    request.y = p.y;
    request.lensU = lensU;
    request.lensV = lensV;
    request.time = time;
    request.flags = flags;
    request.gridIndex = 0;
    request.sequenceIndex = sequenceIndex;
    return request;
}

// Corners are shared between pixels, so a padded area of 4 x 4 pixels yields 5 x 5 = 25 corners in
// pass 0 and 16 centres in pass 1. The mode test matters because edge tracing runs under the same
// pass number and must not hand the fixed points out again.
bool AdaptiveEdgeSuperSampling::fixedPositions(std::vector<Position>& out)
{
    const int64_t G = gridScale();
    if (mode == 0 && pass == 0) {
        for (int64_t j = 0; j <= paddedHeight; ++j) {
            for (int64_t i = 0; i <= paddedWidth; ++i) {
                out.push_back(latticePosition(i * G, j * G));
                lattice.flags(i * G, j * G) |= SampleLattice::PRESENT;
            }
        }
        return true;
    }
    if (mode == 0 && pass == 1 && minLevel >= 1) {
        for (int64_t j = 0; j < paddedHeight; ++j) {
            for (int64_t i = 0; i < paddedWidth; ++i) {
                out.push_back(latticePosition(G / 2 + i * G, G / 2 + j * G));
                lattice.flags(G / 2 + i * G, G / 2 + j * G) |= SampleLattice::PRESENT;
            }
        }
        return true;
    }
    return false;
}

// Appends to the list and leaves nextSamples as it is; refinePass and traceEdges clear it. A
// second call without nextPass in between would request the same points again, and addSample would
// then add their values twice.
bool AdaptiveEdgeSuperSampling::getSamples(std::vector<SampleRequest>& list)
{
    const size_t before = list.size();
    std::vector<Position> fixed;
    const bool isFixed = fixedPositions(fixed);
    for (const Position& p : isFixed ? fixed : nextSamples) {
        list.push_back(latticeRequest(p, 0.5f, 0.5f, 0.0f, 0, drawSequenceIndex(random)));
    }
    samplesTaken += int64_t(list.size() - before);
    return true;
}

// With clamping on, NaN becomes maxValue: it fails the comparison with minValue, and fmin returns
// its other argument.
void AdaptiveEdgeSuperSampling::clampValues(const float* in, float* out) const
{
    for (uint64_t c = 0; c < channelCount; ++c) {
        const float v = in[c];
        out[c] = clamp ? (v < minValue ? minValue : std::fmin(v, maxValue)) : v;
    }
}

// Finds the lattice point from the request's position alone, so x and y must come back unchanged.
// Setting PRESENT matters for traced points, which traceNeighbourCell marks only as TRACED when it
// queues them.
void AdaptiveEdgeSuperSampling::addSample(const float* values, const SampleRequest& request,
    const ShadingIntersection& hit, const Ray&)
{
    const Position position(request.x, request.y);
    int64_t gx = 0;
    int64_t gy = 0;
    latticePoint(position, gx, gy);
    clampValues(values, clamped.data());
    lattice.flags(gx, gy) |= SampleLattice::PRESENT;
    float* stored = lattice.values(gx, gy);
    for (uint64_t c = 0; c < channelCount; ++c) {
        stored[c] += clamped[c];
    }
    recordSampleExtras(position, gx, gy, hit);
}

void AdaptiveEdgeSuperSampling::recordSampleExtras(const Position& position, int64_t gx, int64_t gy,
    const ShadingIntersection& hit)
{
    uint8_t& flags = lattice.flags(gx, gy);
    // Both bits are cleared first so that the point ends up as exactly one of a hit, an empty
    // texel or a miss.
    flags &= uint8_t(~(SampleLattice::HIT | SampleLattice::EMPTY_TEXEL));
    if (!hit.isSurface()) {
        // A texel a target leaves empty is covered all the same.
        const bool empty = hit.coversTexel();
        flags |= empty ? SampleLattice::EMPTY_TEXEL : 0;
        lattice.depth(gx, gy) = empty ? hit.t : -1.0f;
        return;
    }
    flags |= SampleLattice::HIT;
    lattice.depth(gx, gy) = hit.t;
    if (!motionChannel) {
        return;
    }
    const int64_t px = int64_t(std::trunc(position.x - tileOriginX));
    const int64_t py = int64_t(std::trunc(position.y - tileOriginY));
    // With a border, samples reach past the tile, up to 1.5 pixels from the outer pixel centres.
    // Those that fall outside would index beyond motionValues, so they leave no motion.
    if (px < 0 || px >= tileWidth || py < 0 || py >= tileHeight) {
        return;
    }
    const MotionBlurHandler::MotionVector mv = MotionBlurHandler::global().extractMotionVector(hit.motionHit());
    keepLongerMotion(motionValues.data() + size_t(4 * (py * tileWidth + px)), mv.data());
}

// Returns true once refining has nothing left to sample. A pass refines first and, with edge
// tracing on, then repeats traceEdges until it finds no new point; only then does pass advance. A
// false return can come with nothing queued, in which case the next getSamples may be empty and
// the caller must still carry on.
bool AdaptiveEdgeSuperSampling::nextPass()
{
    if (mode == 0) {
        if (refinePass()) {
            return true;
        }
        if (edgeTracing) {
            mode = 1;
        } else {
            ++pass;
        }
        return false;
    }
    if (traceEdges()) {
        mode = 0;
        ++pass;
    }
    return false;
}

bool AdaptiveEdgeSuperSampling::exceeds(int64_t ax, int64_t ay, int64_t bx, int64_t by) const
{
    // An empty texel of a target shows what the background shows, but only
    // it covers its pixel.
    return ((lattice.flags(ax, ay) ^ lattice.flags(bx, by)) & SampleLattice::EMPTY_TEXEL)
        || contrastExceeds(lattice.values(ax, ay), lattice.values(bx, by), channelCount, contrast);
}

// The point is marked present before its value arrives, so that another cell sharing it in the
// same pass does not queue it again.
void AdaptiveEdgeSuperSampling::queuePoint(int64_t gx, int64_t gy)
{
    nextSamples.push_back(latticePosition(gx, gy));
    lattice.flags(gx, gy) |= SampleLattice::PRESENT;
}

// A point already present is left alone, so the first cell to reach a shared edge midpoint settles
// it. This gives a consistent result because both cells judge that midpoint by the same two edge
// ends. Returns true only when a point was queued, not when points were merely interpolated.
bool AdaptiveEdgeSuperSampling::refineTriangle(const int64_t p[3][2], const bool queue[3],
    const int64_t neighbours[3][2][2])
{
    bool queued = false;
    for (int k = 0; k < 3; ++k) {
        const int64_t x = p[k][0];
        const int64_t y = p[k][1];
        uint8_t& flags = lattice.flags(x, y);
        if (flags & SampleLattice::PRESENT) {
            continue;
        }
        if (queue[k]) {
            queuePoint(x, y);
            queued = true;
            continue;
        }
        flags |= SampleLattice::PRESENT | SampleLattice::INTERPOLATED;
        float* out = lattice.values(x, y);
        const float* a = lattice.values(neighbours[k][0][0], neighbours[k][0][1]);
        const float* b = lattice.values(neighbours[k][1][0], neighbours[k][1][1]);
        for (uint64_t c = 0; c < channelCount; ++c) {
            // The mean of the two neighbours: 0.2 and 0.4 give 0.3. Both come from earlier passes,
            // so their values are already in the lattice.
            out[c] += 0.5f * (a[c] + b[c]);
        }
    }
    return queued;
}

bool AdaptiveEdgeSuperSampling::refinePass()
{
    traceCells.clear();
    refinedCells.clear();
    nextSamples.clear();
    // At pass == maxLevel the cell size below would be 2 and its quarter 0, leaving no lattice
    // point to refine to.
    if (pass >= maxLevel) {
        return true;
    }
    const bool uniform = pass < minLevel;
    // When force is set, each point of a refined triangle is sampled and none is interpolated.
    const bool force = edgeTracing || uniform;
    const int64_t G = gridScale();
    if (pass == 0) {
        // The pixel centres come from fixedPositions in the next pass, so an empty queue must not
        // be reported as the end here.
        if (minLevel > 0) {
            return false;
        }
        for (int64_t j = 0; j < paddedHeight; ++j) {
            for (int64_t i = 0; i < paddedWidth; ++i) {
                const int64_t x0 = i * G;
                const int64_t y0 = j * G;
                // Only the two diagonals are compared. A pixel whose opposite corners agree gets
                // no centre, and later passes skip it unless edge tracing samples it.
                if (exceeds(x0, y0, x0 + G, y0 + G) || exceeds(x0, y0 + G, x0 + G, y0)) {
                    queuePoint(x0 + G / 2, y0 + G / 2);
                    refinedCells.push_back(Cell(x0, y0));
                }
            }
        }
        return nextSamples.empty();
    }

    // Cells halve with each pass. With maxLevel 3, pass 1 has s = 8, h = 4 and q = 2 (whole
    // pixels), and pass 2 has s = 4, h = 2 and q = 1.
    const int64_t s = int64_t(1) << (maxLevel - pass + 1);
    const int64_t h = s / 2;
    const int64_t q = s / 4;
    const int64_t X = paddedWidth * G;
    const int64_t Y = paddedHeight * G;
    for (int64_t y0 = 0; y0 < Y; y0 += s) {
        for (int64_t x0 = 0; x0 < X; x0 += s) {
            const int64_t mx = x0 + h;
            const int64_t my = y0 + h;
            // A cell is open to refinement only if its centre exists, which is how quiet areas
            // stay coarse through all finer passes.
            if (!(lattice.flags(mx, my) & SampleLattice::PRESENT)) {
                continue;
            }
            // Corners A lower left, B upper left, C upper right, D lower right.
            const int64_t ax = x0, ay = y0, bx = x0, by = y0 + s, cx = x0 + s, cy = y0 + s, dx = x0 + s, dy = y0;
            const bool eAB = exceeds(ax, ay, bx, by);
            const bool eAD = exceeds(ax, ay, dx, dy);
            const bool eBC = exceeds(bx, by, cx, cy);
            const bool eCD = exceeds(cx, cy, dx, dy);
            const bool mA = exceeds(mx, my, ax, ay);
            const bool mB = exceeds(mx, my, bx, by);
            const bool mC = exceeds(mx, my, cx, cy);
            const bool mD = exceeds(mx, my, dx, dy);

            struct Triangle {
                bool condition;
                int64_t points[3][2];
                bool queue[3];
                int64_t neighbours[3][2][2];
                int64_t cell[2];
            };
            // Each triangle serves one corner: it holds the midpoints of the two edges meeting
            // there and the point halfway to the centre, which is the centre of that quadrant in
            // the next pass. Without force, if only A and the centre differ, (x0 + q, y0 + q) is
            // sampled and the two edge midpoints are interpolated.
            const Triangle triangles[4] = {
                {mA || uniform || eAB || eAD,
                    {{x0 + h, y0}, {x0 + q, y0 + q}, {x0, y0 + h}},
                    {force || eAD, mA || force, force || eAB},
                    {{{ax, ay}, {dx, dy}}, {{ax, ay}, {mx, my}}, {{ax, ay}, {bx, by}}},
                    {x0, y0}},
                {mB || uniform || eAB || eBC,
                    {{x0, y0 + h}, {x0 + q, y0 + 3 * q}, {x0 + h, y0 + s}},
                    {force || eAB, mB || force, force || eBC},
                    {{{bx, by}, {ax, ay}}, {{bx, by}, {mx, my}}, {{bx, by}, {cx, cy}}},
                    {x0, y0 + h}},
                {mC || uniform || eBC || eCD,
                    {{x0 + h, y0 + s}, {x0 + 3 * q, y0 + 3 * q}, {x0 + s, y0 + h}},
                    {force || eBC, mC || force, force || eCD},
                    {{{cx, cy}, {bx, by}}, {{cx, cy}, {mx, my}}, {{cx, cy}, {dx, dy}}},
                    {x0 + h, y0 + h}},
                {mD || uniform || eAD || eCD,
                    {{x0 + s, y0 + h}, {x0 + 3 * q, y0 + q}, {x0 + h, y0}},
                    {force || eCD, mD || force, force || eAD},
                    {{{dx, dy}, {cx, cy}}, {{dx, dy}, {mx, my}}, {{dx, dy}, {ax, ay}}},
                    {x0 + h, y0}},
            };
            for (const Triangle& t : triangles) {
                if (!t.condition) {
                    continue;
                }
                // The quadrant is recorded as a starting cell for traceEdges. Uniform passes
                // record none, since traceEdges does nothing below minLevel.
                if (refineTriangle(t.points, t.queue, t.neighbours) && !uniform) {
                    refinedCells.push_back(Cell(t.cell[0], t.cell[1]));
                }
            }
        }
    }
    return nextSamples.empty();
}

// Works on cells half the size of those refinePass has just split, which are the quadrants it
// recorded. Returns true when no new point was queued, which ends tracing for this pass.
bool AdaptiveEdgeSuperSampling::traceEdges()
{
    nextSamples.clear();
    if (pass < minLevel) {
        return true;
    }
    const int64_t s = int64_t(1) << (maxLevel - pass);
    // The swap lets traceNeighbourCell fill refinedCells with the cells reached in this round
    // while the previous round's are being read. The next call starts from those, so an edge is
    // followed one cell further each time.
    traceCells.swap(refinedCells);
    refinedCells.clear();
    if (traceCells.empty()) {
        return true;
    }
    const int64_t X = paddedWidth * gridScale();
    const int64_t Y = paddedHeight * gridScale();
    for (const Cell& cell : traceCells) {
        const int64_t x = cell.x;
        const int64_t y = cell.y;
        const int64_t mx = x + s / 2;
        const int64_t my = y + s / 2;
        if (!lattice.isPresent(mx, my)) {
            continue;
        }
        // An edge must show between the centre and at least one corner; differences among the
        // corners alone do not spread.
        if (!(exceeds(mx, my, x, y) || exceeds(mx, my, x, y + s) || exceeds(mx, my, x + s, y + s)
                || exceeds(mx, my, x + s, y))) {
            continue;
        }
        const bool eAB = exceeds(x, y, x, y + s);
        const bool eAD = exceeds(x, y, x + s, y);
        const bool eBC = exceeds(x, y + s, x + s, y + s);
        const bool eCD = exceeds(x + s, y + s, x + s, y);
        const bool below = y >= 1;
        const bool left = x >= 1;
        const bool right = x + s < X;
        const bool above = y + s < Y;
        // An edge whose ends differ carries over to the cell across it, and a diagonal neighbour
        // is taken when either edge meeting at the shared corner differs. The four flags keep the
        // neighbours inside the padded lattice.
        if (below && eAD) {
            traceNeighbourCell(x, y - s, s);
        }
        if (left && eAB) {
            traceNeighbourCell(x - s, y, s);
        }
        if (right && eCD) {
            traceNeighbourCell(x + s, y, s);
        }
        if (above && eBC) {
            traceNeighbourCell(x, y + s, s);
        }
        if (below && left && (eAD || eAB)) {
            traceNeighbourCell(x - s, y - s, s);
        }
        if (below && right && (eAD || eCD)) {
            traceNeighbourCell(x + s, y - s, s);
        }
        if (above && left && (eBC || eAB)) {
            traceNeighbourCell(x - s, y + s, s);
        }
        if (above && right && (eBC || eCD)) {
            traceNeighbourCell(x + s, y + s, s);
        }
    }
    return nextSamples.empty();
}

void AdaptiveEdgeSuperSampling::traceNeighbourCell(int64_t x, int64_t y, int64_t s)
{
    lattice.traceLevel(x, y) = uint8_t(pass);
    const size_t before = nextSamples.size();
    const int64_t points[5][2] = {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}, {x + s / 2, y + s / 2}};
    for (const auto& p : points) {
        uint8_t& flags = lattice.flags(p[0], p[1]);
        // TRACED stops a point shared by several traced cells from being queued twice before its
        // sample arrives.
        if (!(flags & (SampleLattice::PRESENT | SampleLattice::TRACED))) {
            nextSamples.push_back(latticePosition(p[0], p[1]));
            flags |= SampleLattice::TRACED;
        }
    }
    // A cell that brought no new point is not traced again, so tracing ends once the points along
    // the edge are used up.
    if (nextSamples.size() > before) {
        refinedCells.push_back(Cell(x, y));
    }
}

} // namespace zr
