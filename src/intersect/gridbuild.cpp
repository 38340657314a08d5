// Building the nested uniform grids: the layout of the voxels, the
// insertion of the elements, the nested grids of crowded voxels, the
// distances that let the walk jump over empty voxels, and the four-wide
// grouping of each voxel's triangles.
#include "intersect/grid.h"

#include "intersect/boxgeometry.h"
#include "intersect/fourwide.h"
#include "intersect/gridpairmodel.h"
#include "intersect/intersectablestore.h"
#include "intersect/voxelwalk.h"
#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/workserver.h"
#include "scene/scenelength.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <emmintrin.h>
#include <memory>
#include <new>

namespace zr {

namespace {

// The voxels of a box whose extents differ by many orders: each axis gets
// voxels in proportion to its extent, an axis too thin for one voxel gets
// one and the others share out the rest, so that the product stays near v.
void spreadVoxels(double v, const float* d, double* r)
{
    bool single[3] = {false, false, false};
    for (int round = 0; round < 3; ++round) {
        // In logarithms: the product of the extents may overflow a double.
        double logVolume = 0.0;
        int shared = 0;
        for (int a = 0; a < 3; ++a) {
            if (!single[a]) {
                logVolume += std::log(double(d[a]));
                ++shared;
            }
        }
        const double k = std::exp((std::log(v) - logVolume) / shared);
        bool thin = false;
        for (int a = 0; a < 3; ++a) {
            if (!single[a] && !(double(d[a]) * k >= 1.0)) {
                single[a] = thin = true;
                r[a] = 1.0;
            }
        }
        if (!thin) {
            for (int a = 0; a < 3; ++a) {
                if (!single[a]) {
                    r[a] = std::ceil(double(d[a]) * k);
                }
            }
            return;
        }
    }
}

// The formula below may lay out this many times the voxels it was asked
// for before the voxels are spread over the axes instead.
constexpr double VOXEL_EXCESS = 8.0;

} // namespace

bool Grid::chooseResolution(uint32_t elements, float density, const float* d, int32_t* n)
{
    const float v = float(elements) * density;
    if (!(v > 0.0f)) {
        return false;
    }
    const float fz = std::ceil(std::cbrt(d[2] * v * d[2] / (d[0] * d[1])));
    const float fy = std::ceil(std::sqrt(v * d[1] / (d[0] * fz)));
    const double yz = double(fy) * double(fz);
    double r[3] = {NAN, fy, fz};
    if (yz >= 1.0 && yz < 9e18) {
        r[0] = std::ceil(v / float(int64_t(yz)));
    }
    if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) {
        // Float overflow on huge extents: the same formula in double.
        const double dv = double(elements) * double(density);
        const double dd[3] = {d[0], d[1], d[2]};
        r[2] = std::ceil(std::cbrt(dd[2] * dv * dd[2] / (dd[0] * dd[1])));
        r[1] = std::ceil(std::sqrt(dv * dd[1] / (dd[0] * r[2])));
        r[0] = std::ceil(dv / (r[1] * r[2]));
    }
    for (double& x : r) {
        if (!(x >= 1.0)) {
            x = 1.0; // also NaN
        }
        x = std::min(x, double(Grid::MAX_VOXELS));
    }
    double product = r[0] * r[1] * r[2];
    // The formula rounds two axes up to at least one voxel each and gives
    // the third what is left: along a box that is far longer on one axis
    // than the others (a stretched instance), that is far more voxels than
    // asked for, each spanned by every element as long as the box.
    const double wanted = std::max(1.0, double(elements) * double(density));
    if (product > VOXEL_EXCESS * wanted) {
        double spread[3] = {1.0, 1.0, 1.0};
        spreadVoxels(wanted, d, spread);
        for (double& x : spread) {
            x = std::min(std::max(x, 1.0), double(Grid::MAX_VOXELS));
        }
        const double spreadProduct = spread[0] * spread[1] * spread[2];
        if (spreadProduct < product) {
            std::copy(spread, spread + 3, r);
            product = spreadProduct;
        }
    }
    while (product > double(Grid::MAX_VOXELS)) {
        const double shrink = std::cbrt(double(Grid::MAX_VOXELS) / product);
        for (double& x : r) {
            x = std::max(1.0, std::floor(x * shrink));
        }
        product = r[0] * r[1] * r[2];
    }
    n[0] = int32_t(r[0]);
    n[1] = int32_t(r[1]);
    n[2] = int32_t(r[2]);
    return true;
}

namespace {

inline float sanitizedDensity(float density)
{
    return (density > 0.0f && std::isfinite(density)) ? density : 1.0f;
}

// The widening of the grid's box: an axis thinner than this (scaled with
// the grid's box, see scene/scenelength.h) gains it on both sides.
constexpr float MIN_AXIS_SIZE = 0.0015f;

// The least eps of a grid, scaled alike: where floats lie closer than
// this, the walk's tolerance covers their rounding. A fixed 0.001 in a
// scene 0.0016 across let the walk take a triangle up to 0.00094 beyond
// the nearest, listed in a voxel it passed first.
constexpr float MIN_EPS = 0.001f;

// How far apart floats lie at the box's farthest coordinate.
float spacingOf(const BoundingBox& b)
{
    float farthest = 0.0f;
    for (const float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) {
        farthest = std::max(farthest, std::fabs(v));
    }
    return std::nextafter(farthest, INFINITY) - farthest;
}

// Fewer elements than this are inserted on the calling thread alone.
constexpr size_t PARALLEL_MINIMUM = 4096;
// The fewest voxels of one part of a pass over the voxels.
constexpr size_t PART_VOXELS = size_t(1) << 16;
// The (voxel, element) pairs a root or secondary grid may list:
// PAIRS_PER_ELEMENT per element, and never fewer than MIN_PAIR_LIMIT (a few
// megabytes), so that small scenes keep the resolution their density asks
// for. A layout whose elements would list more is given up and laid out
// again.
constexpr uint64_t MIN_PAIR_LIMIT = uint64_t(1) << 20;
// The pairs a thread of the insertion finds before it adds them to the
// count that all of them check against the limit.
constexpr uint64_t PAIRS_PER_REPORT = 4096;

uint64_t pairLimit(size_t elements)
{
    return std::max(Grid::PAIRS_PER_ELEMENT * uint64_t(elements), MIN_PAIR_LIMIT);
}
// A layout made again after one over the limit aims at this share of it:
// the model foretells the pairs within a few percent.
constexpr double RELAYOUT_FILL = 0.875;
// Elements summed into one model by one task.
constexpr size_t MODEL_PART = size_t(1) << 16;
// No cell of a layout made again is thinner than this share of its widest
// along another axis: an axis that no element is long on would otherwise
// take every voxel left.
constexpr double MAX_CELL_ASPECT = 32.0;

} // namespace

// Grown from one voxel an axis at a time, each step on the axis with the
// widest cells that may grow: the cells stay as near cubes as the limit
// lets them, and long along the axes the elements are long on.
void Grid::boundedResolution(const PairModel& model, const float* d, uint64_t voxels, double target, int32_t* n)
{
    int64_t r[3] = {1, 1, 1};
    for (;;) {
        int best = -1;
        int64_t bestCount = 0;
        for (int a = 0; a < 3; ++a) {
            int64_t q[3] = {r[0], r[1], r[2]};
            q[a] += std::max<int64_t>(1, q[a] / 16);
            if (double(q[0]) * double(q[1]) * double(q[2]) > double(voxels)) {
                continue;
            }
            const double c[3] = {double(d[0]) / double(q[0]), double(d[1]) / double(q[1]), double(d[2]) / double(q[2])};
            if (c[a] * MAX_CELL_ASPECT < std::max({c[0], c[1], c[2]}) || !(model.pairs(c) <= target)) {
                continue;
            }
            if (best < 0 || double(d[a]) / double(r[a]) > double(d[best]) / double(r[best])) {
                best = a;
                bestCount = q[a];
            }
        }
        if (best < 0) {
            break;
        }
        r[best] = bestCount;
    }
    for (int a = 0; a < 3; ++a) {
        n[a] = int32_t(r[a]);
    }
}

// The pools of the store a grid takes its elements from, one after the
// other, read in place: a list of a million pointers made on one thread
// cost more than inserting them on several.
class Grid::Elements {
public:
    enum Pool { TRIANGLES, MOTION, DISPLACED, CYLINDERS, SECONDARY_TRIANGLES, INSTANCE_GRIDS, SECONDARY_GRIDS };

    Elements(IntersectableStore& store_, std::initializer_list<Pool> pools) : store(store_)
    {
        for (const Pool pool : pools) {
            runs[runCount++] = Run{pool, size_t(poolSize(pool))};
            total += runs[runCount - 1].count;
        }
    }
    size_t size() const { return total; }

    // fn(element) for elements [begin, end), in order.
    template <class Fn>
    void forEach(size_t begin, size_t end, const Fn& fn) const
    {
        size_t first = 0;
        for (int r = 0; r < runCount; ++r) {
            const size_t lo = std::max(begin, first), hi = std::min(end, first + runs[r].count);
            for (size_t i = lo; i < hi; ++i) {
                fn(at(runs[r].pool, int32_t(i - first)));
            }
            first += runs[r].count;
        }
    }

private:
    struct Run {
        Pool pool;
        size_t count;
    };

    int32_t poolSize(Pool pool) const
    {
        switch (pool) {
        case TRIANGLES:
            return store.triangles.size();
        case MOTION:
            return store.motionIntersectables.size();
        case DISPLACED:
            return store.displacedTriangles.size();
        case CYLINDERS:
            return store.cylinders.size();
        case SECONDARY_TRIANGLES:
            return store.secondaryTriangles.size();
        default:
            return store.instanceGrids.size();
        }
    }
    Intersectable* at(Pool pool, int32_t i) const
    {
        switch (pool) {
        case TRIANGLES:
            return &store.triangles[i];
        case MOTION:
            return &store.motionIntersectables[i];
        case DISPLACED:
            return &store.displacedTriangles[i];
        case CYLINDERS:
            return &store.cylinders[i];
        case SECONDARY_TRIANGLES:
            return &store.secondaryTriangles[i];
        case INSTANCE_GRIDS:
            return &store.instanceGrids[i];
        default: {
            // An instance grid's flat copy where it has one.
            IntersectInstanceGrid* primary = &store.instanceGrids[i];
            const auto it = store.secondaryOf.find(primary);
            return it != store.secondaryOf.end() ? const_cast<IntersectInstanceGrid*>(it->second) : primary;
        }
        }
    }

    IntersectableStore& store;
    Run runs[5];
    int runCount = 0;
    size_t total = 0;
};

Grid::Grid(IntersectableStore* store_, float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_,
    bool useSSE, uint32_t threads_, BatchServer* workers)
    : depth(depth_), maxDepth(maxDepth_), mode(useSSE ? 3 : 2), threshold(threshold_),
      density(sanitizedDensity(density_)), store(store_), threads(threads_ ? threads_ : 1)
{
    box = BoundingBox();
    if (!store) {
        return;
    }
    BatchServer own(nullptr, threads);
    BatchServer& w = workers ? *workers : own;
    const Elements elements(*store, {Elements::TRIANGLES, Elements::MOTION, Elements::DISPLACED, Elements::CYLINDERS,
                                        Elements::INSTANCE_GRIDS});
    fill(uint32_t(store->getPrimaryCount()), store->primaryBounds, elements, w);
}

void Grid::fill(uint32_t elementCount, const BoundingBox& bounds, const Elements& elements, BatchServer& workers)
{
    WorkServer* const server = serverFor(workers, size_t(elementCount) >= PARALLEL_MINIMUM);
    const uint64_t limit = pairLimit(elements.size());
    setup(elementCount, bounds, server, density);
    if (insertAll(elements, workers, limit)) {
        return;
    }
    const int32_t asked[3] = {nx, ny, nz};
    // Each part of the elements sums its own model, added up in order, so
    // that every thread count lays out the same grid.
    const size_t n = elements.size();
    std::vector<PairModel> parts((n + MODEL_PART - 1) / MODEL_PART);
    runBatch(server, parts.size(), [&](size_t k) {
        elements.forEach(k * MODEL_PART, std::min(n, (k + 1) * MODEL_PART),
            [&](Intersectable* e) { measure(e, parts[k]); });
    });
    PairModel model;
    for (const PairModel& part : parts) {
        model.add(part);
    }
    relayOut(elementCount, bounds, server, limit, model, [&]() { return insertAll(elements, workers, limit); });
    logMessage(LOG_VERBOSE, 0,
        "Grid of %u elements laid out as %d x %d x %d voxels rather than %d x %d x %d, for %u voxel entries",
        elementCount, nx, ny, nz, asked[0], asked[1], asked[2], uint32_t(items.size()));
}

void Grid::measure(const Intersectable* element, PairModel& model) const
{
    BoundingBox b;
    element->getBounds(b);
    // The part within the box: a nested grid's elements reach beyond it.
    const float lo[3] = {std::max(b.min.x, box.min.x), std::max(b.min.y, box.min.y), std::max(b.min.z, box.min.z)};
    const float hi[3] = {std::min(b.max.x, box.max.x), std::min(b.max.y, box.max.y), std::min(b.max.z, box.max.z)};
    double w[3];
    for (int a = 0; a < 3; ++a) {
        w[a] = std::isfinite(hi[a] - lo[a]) ? std::max(0.0, double(hi[a]) - double(lo[a])) : 0.0;
    }
    // Projected areas: a triangle's own, a box's sides for the others.
    double area[3] = {w[1] * w[2], w[0] * w[2], w[0] * w[1]};
    double volume = w[0] * w[1] * w[2];
    if (element->getType() == KIND_TRIANGLE) {
        const IntersectTriangle* t = static_cast<const IntersectTriangle*>(element);
        const double e1[3] = {t->e1[0], t->e1[1], t->e1[2]};
        const double e2[3] = {t->e2[0], t->e2[1], t->e2[2]};
        const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
            e1[0] * e2[1] - e1[1] * e2[0]};
        for (int a = 0; a < 3; ++a) {
            const double own = 0.5 * std::fabs(cross[a]);
            area[a] = std::isfinite(own) ? std::min(area[a], own) : area[a];
        }
        volume = 0.0;
    }
    model.count += 1.0;
    for (int a = 0; a < 3; ++a) {
        model.width[a] += w[a];
        model.area[a] += area[a];
    }
    model.volume += volume;
}

void Grid::relayOut(uint32_t elementCount, const BoundingBox& bounds, WorkServer* server, uint64_t limit,
    const PairModel& model, const std::function<bool()>& fits)
{
    const uint64_t budget = voxelCount;
    // How far the model fell short of the pairs found, at least: the
    // target shrinks by that, and at least by half once the model has
    // been wrong, so that the layouts end at one voxel (which always fits)
    // at the latest.
    double shortfall = 1.0;
    for (bool first = true; !cells.empty(); first = false) {
        float d[3];
        layoutExtents(d);
        const double cell[3] = {double(d[0]) / nx, double(d[1]) / ny, double(d[2]) / nz};
        const double foretold = model.pairs(cell);
        shortfall = std::max(first ? 1.0 : 2.0 * shortfall, foretold > 0.0 ? double(limit) / foretold : 1.0);
        int32_t n[3];
        boundedResolution(model, d, budget, RELAYOUT_FILL * double(limit) / shortfall, n);
        setup(elementCount, bounds, server, density, n);
        if (fits()) {
            return;
        }
    }
}
WorkServer* Grid::serverFor(BatchServer& workers, bool worth) const
{
    return threads > 1 ? workers.get(worth) : nullptr;
}

Grid::Grid(float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_, uint8_t mode_)
    : depth(depth_), maxDepth(maxDepth_), mode(mode_), threshold(threshold_), density(sanitizedDensity(density_))
{
}

Grid::~Grid()
{
    for (Grid* child : children) {
        delete child;
    }
    delete store;
}

void Grid::clearLayout()
{
    box = BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 0.0f));
    nx = ny = nz = 0;
    voxelCount = 0;
    cellSize = Vec3<float>(0.0f, 0.0f, 0.0f);
    cells.clear();
    cells.shrink_to_fit();
    occupied.clear();
    examined.clear();
    motion.clear();
}

bool Grid::planLayout(uint32_t elementCount, const BoundingBox& bounds, float voxelDensity, const int32_t* resolution)
{
    layoutFailed = false;
    if (elementCount == 0) {
        clearLayout();
        return false;
    }
    if (!bounds.isValid()) {
        clearLayout();
        layoutFailed = true;
        logMessage(LOG_ERROR, 0, "Scene Bounding Box is broken, not rendering (%s)\n", bounds.toString().c_str());
        return false;
    }
    box = bounds;
    const float unit = lengthScale(bounds);
    const float leastEps = MIN_EPS * unit;
    nearLimit = FOUR_WIDE_NEAR * unit;
    triangleNear = TRIANGLE_NEAR * unit;
    box.enlarge(MIN_AXIS_SIZE * unit, 1.001f);
    // The widening is rounded about a rounded centre: far from the origin,
    // a box across a power of two can come out a spacing short of its
    // elements on one side, and every hit there would be missed. There it
    // keeps its elements' bounds whole (near the origin it is as before).
    if (spacingOf(bounds) > leastEps) {
        box.extend(bounds);
    }
    // Far from the origin a float cannot hold that widening (at 2e7 floats
    // lie 2 apart): a flat axis stays flat, and the resolution formula,
    // which divides by the extents, would lay out the cap of voxels for a
    // handful of triangles, in each nested grid again. Such an axis counts
    // as wide as the widening leaves every axis near the origin.
    float d[3];
    layoutExtents(d);
    int32_t n[3];
    if (resolution) {
        std::copy(resolution, resolution + 3, n);
    } else if (!chooseResolution(elementCount, voxelDensity, d, n)) {
        const BoundingBox broken = bounds;
        clearLayout();
        layoutFailed = true;
        logMessage(LOG_ERROR, 0, "Scene Bounding Box is broken, not rendering (%s)\n", broken.toString().c_str());
        return false;
    }
    nx = n[0];
    ny = n[1];
    nz = n[2];
    voxelCount = uint32_t(nx) * uint32_t(ny) * uint32_t(nz);
    cellSize = Vec3<float>(d[0] / float(nx), d[1] / float(ny), d[2] / float(nz));
    invCellSize[0] = 1.0f / cellSize.x;
    invCellSize[1] = 1.0f / cellSize.y;
    invCellSize[2] = 1.0f / cellSize.z;
    const float cellDiagonal =
        std::sqrt(cellSize.x * cellSize.x + cellSize.y * cellSize.y + cellSize.z * cellSize.z);
    eps = std::max(leastEps, 1e-5f * cellDiagonal);
    const float spacing = spacingOf(box);
    ownFrame = spacing > eps;
    frameSlack = ownFrame ? spacing : 0.0f;
    return true;
}

void Grid::layoutExtents(float* d) const
{
    const float least = MIN_AXIS_SIZE * lengthScale(box);
    d[0] = std::max(box.max.x - box.min.x, least);
    d[1] = std::max(box.max.y - box.min.y, least);
    d[2] = std::max(box.max.z - box.min.z, least);
}

void Grid::setup(
    uint32_t elementCount, const BoundingBox& bounds, WorkServer* server, float voxelDensity, const int32_t* resolution)
{
    items.clear();
    pending.clear();
    motion.clear();
    if (!planLayout(elementCount, bounds, voxelDensity, resolution)) {
        return;
    }
    try {
        reserveHugePages(cells, size_t(voxelCount) + 1);
        cells.resize(size_t(voxelCount) + 1);
        // Cleared in parts: the first touch of the fresh pages is most of it.
        const size_t n = cells.size();
        const size_t parts = server ? partCount(n, threads, PART_VOXELS) : 1;
        runBatch(server, parts, [&](size_t k) {
            std::fill(cells.begin() + std::ptrdiff_t(partBegin(n, parts, k)),
                cells.begin() + std::ptrdiff_t(partBegin(n, parts, k + 1)), Cell{0, 0});
        });
        occupied.assign((size_t(voxelCount) + 63) / 64, 0);
        examined.assign((size_t(voxelCount) + 63) / 64, 0);
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 0, "Not enough memory for %u voxels, not rendering (%s)", voxelCount,
            bounds.toString().c_str());
        clearLayout();
        layoutFailed = true;
    }
}

void Grid::cellRange(const BoundingBox& b, int32_t* lo, int32_t* hi) const
{
    const float bmin[3] = {b.min.x, b.min.y, b.min.z};
    const float bmax[3] = {b.max.x, b.max.y, b.max.z};
    const float gmin[3] = {box.min.x, box.min.y, box.min.z};
    const int32_t n[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a) {
        lo[a] = clampCell((bmin[a] - gmin[a]) * invCellSize[a], n[a]);
        hi[a] = clampCell((bmax[a] - gmin[a]) * invCellSize[a], n[a]);
    }
}

void Grid::insert(Intersectable* element)
{
    insertPending(element);
    seal();
}

namespace {

bool withinOverlap4Limit(const BoundingBox& b)
{
    const float v[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    for (float x : v) {
        if (!(std::fabs(x) <= OVERLAP4_LIMIT)) {
            return false;
        }
    }
    return true;
}

} // namespace

void Grid::insertPending(Intersectable* element)
{
    if (cells.empty()) {
        return;
    }
    const size_t first = pending.size();
    ownTests += collect(element, pending);
    for (size_t i = first; i < pending.size(); ++i) {
        markVoxel(pending[i]);
    }
}

void Grid::markVoxel(const Pending& p)
{
    setBit(occupied, p.voxel);
    if (kindOf(p.item) == KIND_MOTION_TRIANGLE) {
        if (motion.empty()) {
            motion.assign(occupied.size(), 0);
        }
        setBit(motion, p.voxel);
    }
}

uint64_t Grid::collect(Intersectable* element, std::vector<Pending>& out, float spread) const
{
    const uint32_t kind = element->getType();
    const Item item = tag(element, kind);
    // A grid in its own frame tests triangles moved by its corner against
    // cells measured from it, as its walk sees them (near the origin the
    // shift is 0 and changes no bit).
    const float shift[3] = {ownFrame ? box.min.x : 0.0f, ownFrame ? box.min.y : 0.0f, ownFrame ? box.min.z : 0.0f};
    // Plain triangles, by far the most elements, are tested directly, their
    // corners rebuilt once the way their own overlap test rebuilds them.
    const IntersectTriangle* tri = kind == KIND_TRIANGLE ? static_cast<const IntersectTriangle*>(element) : nullptr;
    float c0[3], c1[3], c2[3];
    BoundingBox b;
    if (tri) {
        tri->IntersectTriangle::getBounds(b);
        for (int a = 0; a < 3; ++a) {
            c0[a] = tri->p0[a] - shift[a];
            c1[a] = (tri->p0[a] + tri->e1[a]) - shift[a];
            c2[a] = (tri->p0[a] + tri->e2[a]) - shift[a];
        }
    } else {
        element->getBounds(b);
    }
    // A near-copy's point lies within the spread of the first's point
    // alike placed, so it meets a cell only where the first meets the cell
    // widened by the spread; and by the rounding of the corners in this
    // frame, which lie as far from the origin as the box's far corner.
    float widen = 0.0f;
    if (spread > 0.0f) {
        float reach = 0.0f;
        const float far[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
        for (const float v : far) {
            reach = std::max(reach, std::fabs(v));
        }
        const float bmax[3] = {box.max.x, box.max.y, box.max.z}, bmin[3] = {box.min.x, box.min.y, box.min.z};
        for (int a = 0; a < 3; ++a) {
            reach = std::max(reach, std::max(std::fabs(bmin[a]), std::fabs(bmax[a])));
        }
        widen = spread + 8.0f * FLT_EPSILON * reach;
        b.min = Vec3<float>(b.min.x - widen, b.min.y - widen, b.min.z - widen);
        b.max = Vec3<float>(b.max.x + widen, b.max.y + widen, b.max.z + widen);
    }
    int32_t lo[3], hi[3];
    cellRange(b, lo, hi);
    const int wideAxes = (lo[0] != hi[0]) + (lo[1] != hi[1]) + (lo[2] != hi[2]);
    auto add = [&](int64_t index) { out.push_back(Pending{uint32_t(index), item}); };
    // A cell's box in the frame of the triangles' corners.
    const Vec3<float> base(box.min.x - shift[0], box.min.y - shift[1], box.min.z - shift[2]);
    auto cellBox = [&](int32_t x, int32_t y, int32_t z) {
        const Vec3<float> cmin(
            base.x + float(x) * cellSize.x, base.y + float(y) * cellSize.y, base.z + float(z) * cellSize.z);
        BoundingBox cell(cmin, Vec3<float>(cmin.x + cellSize.x, cmin.y + cellSize.y, cmin.z + cellSize.z));
        cell.enlarge(0.0f, 1.0001f);
        if (widen > 0.0f) {
            cell.min = Vec3<float>(cell.min.x - widen, cell.min.y - widen, cell.min.z - widen);
            cell.max = Vec3<float>(cell.max.x + widen, cell.max.y + widen, cell.max.z + widen);
        }
        return cell;
    };
    // Other elements test boxes in the world's coordinates: in a grid's own
    // frame the cell's box there, widened by the rounding of its faces.
    auto worldCellBox = [&](int32_t x, int32_t y, int32_t z) {
        BoundingBox cell = cellBox(x, y, z);
        if (ownFrame) {
            cell.min = Vec3<float>(cell.min.x + shift[0] - frameSlack, cell.min.y + shift[1] - frameSlack,
                cell.min.z + shift[2] - frameSlack);
            cell.max = Vec3<float>(cell.max.x + shift[0] + frameSlack, cell.max.y + shift[1] + frameSlack,
                cell.max.z + shift[2] + frameSlack);
        }
        return cell;
    };
    // Each voxel's list takes its elements in insertion order whatever the
    // order of one element's voxels, so these go in memory order.
    if (tri && wideAxes > 1 && withinOverlap4Limit(b) && withinOverlap4Limit(box)) {
        // Four voxels per overlap test.
        float centre[3][4], half[3][4];
        int64_t lane[4];
        int n = 0;
        uint64_t tests = 0;
        auto flush = [&]() {
            tests += uint64_t(n);
            const int overlap = triangleBoxOverlap4(c0, c1, c2, centre, half);
            for (int i = 0; i < n; ++i) {
                if (overlap & (1 << i)) {
                    add(lane[i]);
                }
            }
            n = 0;
        };
        for (int32_t z = lo[2]; z <= hi[2]; ++z) {
            for (int32_t y = lo[1]; y <= hi[1]; ++y) {
                for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                    setOverlap4Lane(centre, half, n, cellBox(x, y, z));
                    lane[n] = voxelIndex(x, y, z);
                    if (++n == 4) {
                        flush();
                    }
                }
            }
        }
        if (n) {
            // Unused lanes repeat the last box.
            for (int i = n; i < 4; ++i) {
                for (int a = 0; a < 3; ++a) {
                    centre[a][i] = centre[a][n - 1];
                    half[a][i] = half[a][n - 1];
                }
            }
            flush();
        }
        return tests;
    }
    uint64_t tests = 0;
    for (int32_t z = lo[2]; z <= hi[2]; ++z) {
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
            for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                if (wideAxes > 1) {
                    ++tests;
                    if (!(tri ? triangleBoxOverlap(cellBox(x, y, z), c0, c1, c2)
                              : element->boxOverlap(worldCellBox(x, y, z)))) {
                        continue;
                    }
                }
                add(voxelIndex(x, y, z));
            }
        }
    }
    return tests;
}

bool Grid::insertAll(const Elements& elements, BatchServer& workers, uint64_t limit)
{
    const size_t n = elements.size();
    WorkServer* const server =
        serverFor(workers, n >= PARALLEL_MINIMUM && !cells.empty() && items.empty() && pending.empty());
    if (!server) {
        // Most elements fall in one or two voxels: room for two each
        // spares the copies of a growing list.
        reserveHugePages(pending, n * 2);
        bool over = false;
        elements.forEach(0, n, [&](Intersectable* e) {
            if (!over) {
                insertPending(e);
                over = pending.size() > limit;
            }
        });
        if (over) {
            pending.clear();
            pending.shrink_to_fit();
            return false;
        }
        seal();
        return true;
    }
    // Consecutive chunks of elements find their voxels at once, each pair
    // filed by the range of voxels it falls in. Each range (whole words of
    // the bit arrays) then takes its pairs chunk by chunk, so that every
    // voxel gets its elements in insertion order, as one thread gives them.
    const size_t words = occupied.size();
    const size_t rangeCount = std::min(words, size_t(threads));
    std::vector<uint32_t> rangeEnd(rangeCount);
    for (size_t r = 0; r < rangeCount; ++r) {
        rangeEnd[r] = uint32_t(std::min<uint64_t>(uint64_t(words * (r + 1) / rangeCount) * 64, voxelCount));
    }
    const size_t chunkCount = std::min(n / (PARALLEL_MINIMUM / 4), size_t(threads) * 4);
    std::vector<std::vector<Pending>> filed(chunkCount * rangeCount);
    std::vector<uint8_t> chunkMotion(chunkCount, 0);
    // The pairs found so far by all chunks, reported in batches; once past
    // the limit every chunk stops.
    std::atomic<uint64_t> reported{0};
    std::atomic<bool> over{false};
    runBatch(server, chunkCount, [&](size_t c) {
        std::vector<Pending> found;
        found.reserve((n / chunkCount + 1) * 2);
        size_t unreported = 0;
        auto report = [&]() {
            if (reported.fetch_add(unreported) + unreported > limit) {
                over.store(true, std::memory_order_relaxed);
            }
            unreported = 0;
        };
        elements.forEach(n * c / chunkCount, n * (c + 1) / chunkCount, [&](Intersectable* e) {
            if (over.load(std::memory_order_relaxed)) {
                return;
            }
            const size_t before = found.size();
            collect(e, found);
            unreported += found.size() - before;
            if (unreported >= PAIRS_PER_REPORT) {
                report();
            }
        });
        report();
        if (over.load(std::memory_order_relaxed)) {
            return;
        }
        std::vector<size_t> count(rangeCount, 0);
        auto rangeOf = [&](uint32_t voxel) {
            return size_t(std::upper_bound(rangeEnd.begin(), rangeEnd.end(), voxel) - rangeEnd.begin());
        };
        for (const Pending& p : found) {
            ++count[rangeOf(p.voxel)];
        }
        for (size_t r = 0; r < rangeCount; ++r) {
            filed[c * rangeCount + r].reserve(count[r]);
        }
        for (const Pending& p : found) {
            filed[c * rangeCount + rangeOf(p.voxel)].push_back(p);
            if (kindOf(p.item) == KIND_MOTION_TRIANGLE) {
                chunkMotion[c] = 1;
            }
        }
    });
    if (over.load()) {
        return false;
    }
    uint64_t total = 0;
    for (const std::vector<Pending>& f : filed) {
        total += f.size();
    }
    if (std::find(chunkMotion.begin(), chunkMotion.end(), uint8_t(1)) != chunkMotion.end()) {
        motion.assign(occupied.size(), 0);
    }
    if (total > uint64_t(UINT32_MAX)) {
        for (const std::vector<Pending>& f : filed) {
            for (const Pending& p : f) {
                markVoxel(p);
            }
        }
        logMessage(LOG_ERROR, 0, "Too many voxel entries (%llu), elements dropped", (unsigned long long)total);
        return true;
    }
    // Per voxel its count (in `others` for now), the bits, each range's sum.
    std::vector<uint64_t> rangeTotal(rangeCount, 0);
    runBatch(server, rangeCount, [&](size_t r) {
        uint64_t sum = 0;
        for (size_t c = 0; c < chunkCount; ++c) {
            for (const Pending& p : filed[c * rangeCount + r]) {
                ++cells[p.voxel].others;
                setBit(occupied, p.voxel);
                if (!motion.empty() && kindOf(p.item) == KIND_MOTION_TRIANGLE) {
                    setBit(motion, p.voxel);
                }
            }
            sum += filed[c * rangeCount + r].size();
        }
        rangeTotal[r] = sum;
    });
    reserveHugePages(items, size_t(total));
    items.resize(size_t(total));
    runBatch(server, rangeCount, [&](size_t r) {
        uint64_t at = 0;
        for (size_t q = 0; q < r; ++q) {
            at += rangeTotal[q];
        }
        const uint32_t lo = r ? rangeEnd[r - 1] : 0;
        for (uint32_t v = lo; v < rangeEnd[r]; ++v) {
            const uint32_t count = cells[v].others;
            cells[v] = Cell{uint32_t(at), uint32_t(at)};
            at += count;
        }
        // `others` runs as the cursor, then comes back to `begin`: no
        // grouped triangles before finalize.
        for (size_t c = 0; c < chunkCount; ++c) {
            for (const Pending& p : filed[c * rangeCount + r]) {
                items[cells[p.voxel].others++] = p.item;
            }
        }
        for (uint32_t v = lo; v < rangeEnd[r]; ++v) {
            cells[v].others = cells[v].begin;
        }
    });
    cells[voxelCount] = Cell{uint32_t(total), uint32_t(total)};
    distance.clear();
    ahead.clear();
    blockAhead.clear();
    return true;
}

void Grid::seal()
{
    if (pending.empty()) {
        return;
    }
    const uint64_t total = uint64_t(items.size()) + pending.size();
    if (total > uint64_t(UINT32_MAX)) {
        logMessage(LOG_ERROR, 0, "Too many voxel entries (%llu), elements dropped", (unsigned long long)total);
        pending.clear();
        pending.shrink_to_fit();
        return;
    }
    // A stable counting sort by voxel: each voxel keeps its elements, then
    // gets the new ones in insertion order, outside its four-wide group.
    std::vector<uint32_t> cursor;
    reserveHugePages(cursor, size_t(voxelCount) + 1);
    cursor.assign(size_t(voxelCount) + 1, 0);
    for (const Pending& p : pending) {
        ++cursor[p.voxel];
    }
    Cells next;
    reserveHugePages(next, size_t(voxelCount) + 1);
    next.resize(size_t(voxelCount) + 1);
    Items merged;
    reserveHugePages(merged, size_t(total));
    merged.resize(size_t(total));
    uint32_t at = 0;
    for (uint32_t v = 0; v < voxelCount; ++v) {
        const Cell c = cells[v];
        const uint32_t end = cells[size_t(v) + 1].begin;
        next[v].begin = at;
        next[v].others = at + (c.others - c.begin);
        std::copy(items.begin() + c.begin, items.begin() + end, merged.begin() + at);
        at += end - c.begin;
        const uint32_t added = cursor[v];
        cursor[v] = at;
        at += added;
    }
    next[voxelCount] = Cell{at, at};
    for (const Pending& p : pending) {
        merged[cursor[p.voxel]++] = p.item;
    }
    cells.swap(next);
    items.swap(merged);
    distance.clear();
    ahead.clear();
    blockAhead.clear();
    pending.clear();
    pending.shrink_to_fit();
}

void Grid::build(BatchServer* workers)
{
    if (cells.empty()) {
        return;
    }
    BatchServer own(nullptr, threads);
    BatchServer& w = workers ? *workers : own;
    seal();
    if (depth < maxDepth) {
        subdivide(w);
    }
    if (depth == 0) {
        computeAheadDistances(w);
        computeBlockAhead();
    } else {
        computeDistances();
    }
}

namespace {

// out = min(out, max(reach, in)) over a row of bytes, sixteen at a time.
void lowerRow(uint8_t* out, const uint8_t* in, size_t width, uint8_t reach)
{
    const __m128i r = _mm_set1_epi8(char(reach));
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
        const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_min_epu8(o, _mm_max_epu8(r, i)));
    }
    for (; x < width; ++x) {
        out[x] = std::min(out[x], std::max(reach, in[x]));
    }
}

// out = min over 0 <= r < SKIP_CAP of max(r, in r rows away) for `count`
// rows of `width` bytes `stride` apart from `first`, looking up the rows
// (dir 1), down (-1) or both ways (0); `from` may be `to`.
void lowerAlong(const uint8_t* from, uint8_t* to, int32_t count, int64_t stride, int64_t first, size_t width,
    int dir, std::vector<uint8_t>& rows)
{
    rows.resize(size_t(count) * width);
    for (int32_t k = 0; k < count; ++k) {
        std::copy_n(from + first + k * stride, width, &rows[size_t(k) * width]);
    }
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* out = to + first + k * stride;
        std::copy_n(&rows[size_t(k) * width], width, out);
        for (int r = 1; r < Grid::SKIP_CAP; ++r) {
            if (dir <= 0 && k - r >= 0) {
                lowerRow(out, &rows[size_t(k - r) * width], width, uint8_t(r));
            }
            if (dir >= 0 && k + r < count) {
                lowerRow(out, &rows[size_t(k + r) * width], width, uint8_t(r));
            }
        }
    }
}

// Turns eight planes of n[0] x n[1] x n[2] distances, of which planes 0
// and 1 hold the distances along x looking up and down x, into the ahead
// distances of the eight direction octants. forEach(count, fn) runs
// fn(i, rows) for every i below count (rows: scratch); the rows of a pass
// are independent.
template <class ForEach>
void aheadAlongYZ(uint8_t* const* plane, int32_t nx, int32_t ny, int32_t nz, const ForEach& forEach)
{
    // Along y: planes with bit 1 look down y, from the x planes before
    // those are turned to look up y in place.
    forEach(nz, [&](int32_t z, std::vector<uint8_t>& rows) {
        const int64_t first = int64_t(z) * ny * nx;
        for (int octant = 0; octant < 2; ++octant) {
            lowerAlong(plane[octant], plane[octant | 2], ny, nx, first, size_t(nx), -1, rows);
            lowerAlong(plane[octant], plane[octant], ny, nx, first, size_t(nx), 1, rows);
        }
    });
    // Along z likewise, bit 2.
    forEach(ny, [&](int32_t y, std::vector<uint8_t>& rows) {
        const int64_t first = int64_t(y) * nx;
        for (int octant = 0; octant < 4; ++octant) {
            lowerAlong(plane[octant], plane[octant | 4], nz, int64_t(nx) * ny, first, size_t(nx), -1, rows);
            lowerAlong(plane[octant], plane[octant], nz, int64_t(nx) * ny, first, size_t(nx), 1, rows);
        }
    });
}

} // namespace

void Grid::scanRow(int64_t row, int dir, uint8_t* out) const
{
    const int cap = SKIP_CAP;
    if (dir > 0) {
        int last = nx - 1 + cap;
        for (int32_t x = nx - 1; x >= 0; --x) {
            if (isOccupied(row + x)) {
                last = x;
            }
            out[x] = uint8_t(std::min(cap, last - x));
        }
    } else {
        int last = -cap;
        for (int32_t x = 0; x < nx; ++x) {
            if (isOccupied(row + x)) {
                last = x;
            }
            out[x] = uint8_t(std::min(cap, x - last));
        }
    }
}

void Grid::computeAheadDistances(BatchServer& workers)
{
    distance.clear();
    try {
        reserveHugePages(ahead, size_t(voxelCount) * 8);
        // Every pass below writes its planes whole.
        ahead.resize(size_t(voxelCount) * 8);
    } catch (const std::bad_alloc&) {
        ahead.clear();
        computeDistances();
        return;
    }
    uint8_t* plane[8];
    for (int octant = 0; octant < 8; ++octant) {
        plane[octant] = &ahead[size_t(octant) * voxelCount];
    }
    // The same separable passes as the distances, each looking one way
    // only; the rows of a pass are independent, so they are shared out.
    // Along x: plane 0 looks up x, plane 1 down.
    WorkServer* const server = serverFor(workers, voxelCount >= PARALLEL_MINIMUM);
    auto forEach = [&](int32_t count, const auto& fn) {
        if (!server) {
            std::vector<uint8_t> rows;
            for (int32_t i = 0; i < count; ++i) {
                fn(i, rows);
            }
            return;
        }
        const size_t tasks = std::min(size_t(count), size_t(threads) * 4);
        runBatch(server, tasks, [&](size_t t) {
            std::vector<uint8_t> rows;
            for (int32_t i = int32_t(count * t / tasks); i < int32_t(count * (t + 1) / tasks); ++i) {
                fn(i, rows);
            }
        });
    };
    forEach(nz, [&](int32_t z, std::vector<uint8_t>&) {
        for (int32_t y = 0; y < ny; ++y) {
            const int64_t row = voxelIndex(0, y, z);
            scanRow(row, 1, plane[0] + row);
            scanRow(row, -1, plane[1] + row);
        }
    });
    aheadAlongYZ(plane, nx, ny, nz, forEach);
}

void Grid::computeBlockAhead()
{
    blockAhead.clear();
    bx = (nx + BLOCK - 1) / BLOCK;
    by = (ny + BLOCK - 1) / BLOCK;
    bz = (nz + BLOCK - 1) / BLOCK;
    blockCount = uint32_t(bx) * uint32_t(by) * uint32_t(bz);
    std::vector<uint8_t> full;
    try {
        full.assign(blockCount, 0);
        blockAhead.assign(size_t(blockCount) * 8, uint8_t(SKIP_CAP));
    } catch (const std::bad_alloc&) {
        blockAhead.clear();
        return;
    }
    for (size_t w = 0; w < occupied.size(); ++w) {
        for (uint64_t bits = occupied[w]; bits; bits &= bits - 1) {
            const int64_t v = int64_t(w) * 64 + __builtin_ctzll(bits);
            const int32_t x = int32_t(v % nx), y = int32_t(v / nx % ny), z = int32_t(v / nx / ny);
            full[blockIndex(x / BLOCK, y / BLOCK, z / BLOCK)] = 1;
        }
    }
    uint8_t* plane[8];
    for (int octant = 0; octant < 8; ++octant) {
        plane[octant] = &blockAhead[size_t(octant) * blockCount];
    }
    // Along x looking up (plane 0) and down (plane 1), then as the voxels.
    const int cap = SKIP_CAP;
    for (size_t row = 0; row < blockCount; row += size_t(bx)) {
        int last = bx - 1 + cap;
        for (int32_t x = bx - 1; x >= 0; --x) {
            last = full[row + size_t(x)] ? x : last;
            plane[0][row + size_t(x)] = uint8_t(std::min(cap, last - x));
        }
        last = -cap;
        for (int32_t x = 0; x < bx; ++x) {
            last = full[row + size_t(x)] ? x : last;
            plane[1][row + size_t(x)] = uint8_t(std::min(cap, x - last));
        }
    }
    aheadAlongYZ(plane, bx, by, bz, [](int32_t count, const auto& fn) {
        std::vector<uint8_t> rows;
        for (int32_t i = 0; i < count; ++i) {
            fn(i, rows);
        }
    });
}

void Grid::computeDistances()
{
    // Chebyshev distance is separable: the distance along x, then the
    // nearest of max(|dy|, that) over y, then likewise over z.
    try {
        reserveHugePages(distance, voxelCount);
        distance.assign(voxelCount, uint8_t(SKIP_CAP));
    } catch (const std::bad_alloc&) {
        distance.clear();
        return;
    }
    std::vector<uint8_t> down(static_cast<size_t>(nx));
    for (int32_t z = 0; z < nz; ++z) {
        for (int32_t y = 0; y < ny; ++y) {
            const int64_t row = voxelIndex(0, y, z);
            uint8_t* out = &distance[size_t(row)];
            scanRow(row, 1, out);
            scanRow(row, -1, down.data());
            for (int32_t x = 0; x < nx; ++x) {
                out[x] = std::min(out[x], down[size_t(x)]);
            }
        }
    }
    // Then along y and along z: the new distance is the least of
    // max(r, distance r voxels away) over r. A term with r at or above the
    // voxel's own distance cannot lower it, so taking every r below the cap
    // changes nothing, and whole rows of x are done at once.
    std::vector<uint8_t> rows;
    for (int32_t z = 0; z < nz; ++z) {
        lowerAlong(distance.data(), distance.data(), ny, nx, voxelIndex(0, 0, z), size_t(nx), 0, rows);
    }
    for (int32_t y = 0; y < ny; ++y) {
        lowerAlong(distance.data(), distance.data(), nz, int64_t(nx) * ny, voxelIndex(0, y, 0), size_t(nx), 0, rows);
    }
}

void Grid::subdivide(BatchServer& workers)
{
    const uint64_t limit = useSSE() ? uint64_t(threshold) * 4 : uint64_t(threshold);
    // Passes over the voxels go in parts of consecutive voxels.
    const size_t parts = threads > 1 ? partCount(voxelCount, threads, PART_VOXELS) : 1;
    WorkServer* const voxelServer = serverFor(workers, parts > 1);
    auto partLo = [&](size_t k) { return uint32_t(partBegin(voxelCount, parts, k)); };
    // The crowded voxels in memory order, each looked at once. Each nested
    // grid depends on its voxel alone, so they are built at once, each on
    // one thread.
    std::vector<std::vector<uint32_t>> crowdedIn(parts);
    runBatch(voxelServer, parts, [&](size_t k) {
        for (uint32_t v = partLo(k); v < partLo(k + 1); ++v) {
            if (!voxelExamined(v) && voxelElementCount(v) > limit) {
                crowdedIn[k].push_back(v);
            }
        }
    });
    std::vector<uint32_t> crowded;
    for (const std::vector<uint32_t>& some : crowdedIn) {
        crowded.insert(crowded.end(), some.begin(), some.end());
    }
    for (const uint32_t v : crowded) {
        setBit(examined, v);
    }
    std::vector<Grid*> built(crowded.size(), nullptr);
    std::vector<uint64_t> pairsTried(crowded.size(), 0);
    std::vector<uint64_t> testsTried(crowded.size(), 0);
    auto buildChild = [&](size_t i) {
        const int64_t index = crowded[i];
        const int32_t x = int32_t(index % nx);
        const int32_t y = int32_t(index / nx % ny);
        const int32_t z = int32_t(index / nx / ny);
        // In its own frame this grid walks the cell as measured from its
        // corner; in the world's floats the cell's faces round by up to half
        // a spacing, and a hit between a rounded face and the one the walk
        // crosses would lie in neither the nested grid's box nor the reach
        // of the voxel before it. The cell takes the spacing on every side
        // (the next float out), as the insertion's world boxes do.
        const float s = frameSlack;
        const Vec3<float> cmin(box.min.x + float(x) * cellSize.x - s, box.min.y + float(y) * cellSize.y - s,
            box.min.z + float(z) * cellSize.z - s);
        const Vec3<float> cmax(box.min.x + float(x + 1) * cellSize.x + s, box.min.y + float(y + 1) * cellSize.y + s,
            box.min.z + float(z + 1) * cellSize.z + s);
        std::unique_ptr<Grid> child(new Grid(density, threshold, uint8_t(depth + 1), maxDepth, mode));
        if (keepChild(index, BoundingBox(cmin, cmax), *child, pairsTried[i], testsTried[i])) {
            child->build();
            pairsTried[i] += child->nestedPairs;
            testsTried[i] += child->nestedTests;
            built[i] = child.release();
        }
    };
    std::vector<std::pair<uint32_t, Grid*>> replaced;
    try {
        if (WorkServer* server = serverFor(workers, crowded.size() > 1)) {
            // Tasks take every taskCount-th voxel, so that dense regions
            // share out.
            const size_t taskCount = std::min(crowded.size(), size_t(threads) * 8);
            runBatch(server, taskCount, [&](size_t t) {
                for (size_t i = t; i < crowded.size(); i += taskCount) {
                    buildChild(i);
                }
            });
        } else {
            for (size_t i = 0; i < crowded.size(); ++i) {
                buildChild(i);
            }
        }
        for (size_t i = 0; i < crowded.size(); ++i) {
            nestedPairs += pairsTried[i];
            nestedTests += testsTried[i];
            if (built[i]) {
                replaced.emplace_back(crowded[i], built[i]);
            }
        }
        // Room first: the loop below deletes grids and lists their
        // successors, and may not stop half-way.
        children.reserve(children.size() + replaced.size());
    } catch (const std::bad_alloc&) {
        for (Grid* g : built) {
            delete g;
        }
        throw;
    }
    if (replaced.empty()) {
        return;
    }
    std::sort(replaced.begin(), replaced.end());
    // Each replaced voxel holds its nested grid alone; nested grids it held
    // before are deleted, and it no longer marks rays for motion. That
    // first, in voxel order; then the new layout, the room each part of the
    // voxels takes and then each part's voxels laid out and their items
    // copied over. The fresh arrays get huge pages and exactly their size,
    // so that no shrinking copies them again.
    for (const auto& r : replaced) {
        const uint32_t v = r.first;
        for (uint32_t k = cells[v].begin; k < cells[size_t(v) + 1].begin; ++k) {
            if (kindOf(items[k]) == KIND_GRID) {
                Grid* old = static_cast<Grid*>(element(items[k]));
                children.erase(std::find(children.begin(), children.end(), old));
                delete old;
            }
        }
        children.push_back(r.second);
        if (!motion.empty()) {
            motion[v >> 6] &= ~(uint64_t(1) << (v & 63));
        }
    }
    // The first replaced voxel at or after voxel v.
    auto replacedFrom = [&](uint32_t v) {
        return size_t(std::lower_bound(replaced.begin(), replaced.end(), std::make_pair(v, (Grid*)nullptr)) -
                      replaced.begin());
    };
    std::vector<uint32_t> partAt(parts + 1, 0);
    runBatch(voxelServer, parts, [&](size_t k) {
        size_t q = replacedFrom(partLo(k));
        uint32_t room = 0;
        for (uint32_t v = partLo(k); v < partLo(k + 1); ++v) {
            if (q < replaced.size() && replaced[q].first == v) {
                room += 1;
                ++q;
            } else {
                room += cells[size_t(v) + 1].begin - cells[v].begin;
            }
        }
        partAt[k + 1] = room;
    });
    for (size_t k = 0; k < parts; ++k) {
        partAt[k + 1] += partAt[k];
    }
    const uint32_t total = partAt[parts];
    Cells next;
    reserveHugePages(next, size_t(voxelCount) + 1);
    next.resize(size_t(voxelCount) + 1);
    Items kept;
    reserveHugePages(kept, total);
    kept.resize(total);
    runBatch(voxelServer, parts, [&](size_t k) {
        size_t q = replacedFrom(partLo(k));
        uint32_t at = partAt[k];
        for (uint32_t v = partLo(k); v < partLo(k + 1); ++v) {
            if (q < replaced.size() && replaced[q].first == v) {
                next[v] = Cell{at, at};
                kept[at] = tag(replaced[q].second, KIND_GRID);
                at += 1;
                ++q;
                continue;
            }
            const Cell c = cells[v];
            const uint32_t end = cells[size_t(v) + 1].begin;
            next[v] = Cell{at, at + (c.others - c.begin)};
            std::copy(items.begin() + c.begin, items.begin() + end, kept.begin() + at);
            at += end - c.begin;
        }
    });
    next[voxelCount] = Cell{total, total};
    cells.swap(next);
    items.swap(kept);
    items.shrink_to_fit();
}

uint32_t Grid::countSSERecords(const DynamicVoxel& voxel)
{
    uint32_t n = 0;
    for (const Intersectable* e : voxel.elements) {
        if (e->getType() == KIND_TRIANGLE) {
            ++n;
        }
    }
    return (n + 3) / 4;
}

void Grid::packSSETriangles(DynamicVoxel& voxel, BlockPool<IntersectSSETriangle>& records)
{
    std::vector<Intersectable*> packed;
    std::vector<Intersectable*> kept;
    IntersectSSETriangle pending;
    for (Intersectable* e : voxel.elements) {
        const uint32_t kind = e->getType();
        if (kind == KIND_GRID) {
            static_cast<Grid*>(e)->finalize();
            kept.push_back(e);
        } else if (kind == KIND_TRIANGLE) {
            pending.addLane(*static_cast<IntersectTriangle*>(e));
            if (pending.count == 4) {
                if (IntersectSSETriangle* r = records.add(pending)) {
                    packed.push_back(r);
                }
                pending = IntersectSSETriangle();
            }
        } else {
            kept.push_back(e);
        }
    }
    if (pending.count > 0) {
        if (IntersectSSETriangle* r = records.add(pending)) {
            packed.push_back(r);
        }
    }
    packed.insert(packed.end(), kept.begin(), kept.end());
    voxel.elements.swap(packed);
    voxel.elements.shrink_to_fit();
}

void Grid::finalize(BatchServer* workers)
{
    if (cells.empty() || !useSSE()) {
        return;
    }
    BatchServer own(nullptr, threads);
    BatchServer& w = workers ? *workers : own;
    seal();
    // Each nested grid and each voxel is finalized on its own, so both go
    // in parts.
    const size_t childParts = threads > 1 ? partCount(children.size(), threads, 8) : 1;
    runBatch(serverFor(w, childParts > 1), childParts, [&](size_t k) {
        for (size_t i = partBegin(children.size(), childParts, k); i < partBegin(children.size(), childParts, k + 1);
             ++i) {
            children[i]->finalize();
        }
    });
    // Plain triangles move to the front of their voxel, in their order: the
    // walk tests them four at a time, grouped as they come.
    const size_t parts = threads > 1 ? partCount(voxelCount, threads, PART_VOXELS) : 1;
    runBatch(serverFor(w, parts > 1), parts, [&](size_t k) {
        std::vector<Item> rest;
        for (uint32_t v = uint32_t(partBegin(voxelCount, parts, k)); v < partBegin(voxelCount, parts, k + 1); ++v) {
            Cell& c = cells[v];
            const uint32_t end = cells[size_t(v) + 1].begin;
            uint32_t front = c.others;
            rest.clear();
            for (uint32_t j = c.others; j < end; ++j) {
                if (kindOf(items[j]) == KIND_TRIANGLE) {
                    items[front++] = items[j];
                } else {
                    rest.push_back(items[j]);
                }
            }
            std::copy(rest.begin(), rest.end(), items.begin() + front);
            c.others = front;
        }
    });
}

Grid* Grid::createSecondary(BatchServer* workers) const
{
    Grid* g = new Grid(density, threshold, depth, maxDepth, mode);
    if (!store) {
        return g;
    }
    g->threads = threads;
    BatchServer own(nullptr, threads);
    BatchServer& w = workers ? *workers : own;
    const Elements elements(*store, {Elements::TRIANGLES, Elements::MOTION, Elements::CYLINDERS,
                                        Elements::SECONDARY_TRIANGLES, Elements::SECONDARY_GRIDS});
    g->fill(uint32_t(store->getPrimaryCount()), store->secondaryBounds, elements, w);
    return g;
}

void Grid::printStatistics(BatchServer* workers) const
{
    if (cells.empty() || !Logger::instance().isEnabled(LOG_VERBOSE, 0)) {
        return;
    }
    struct Counts {
        uint32_t nonEmpty = 0, largest = 0;
        uint64_t sum = 0;
    };
    BatchServer own(nullptr, threads);
    BatchServer& w = workers ? *workers : own;
    const size_t parts = threads > 1 ? partCount(voxelCount, threads, PART_VOXELS) : 1;
    std::vector<Counts> counts(parts);
    runBatch(serverFor(w, parts > 1), parts, [&](size_t k) {
        Counts& c = counts[k];
        for (uint32_t i = uint32_t(partBegin(voxelCount, parts, k)); i < partBegin(voxelCount, parts, k + 1); ++i) {
            const uint32_t n = voxelElementCount(i);
            c.sum += n;
            if (n) {
                ++c.nonEmpty;
            }
            c.largest = std::max(c.largest, n);
        }
    });
    uint32_t nonEmpty = 0, largest = 0;
    uint64_t sum = 0;
    for (const Counts& c : counts) {
        nonEmpty += c.nonEmpty;
        largest = std::max(largest, c.largest);
        sum += c.sum;
    }
    logMessage(LOG_VERBOSE, 0, "Number of voxels                    : %d", int(voxelCount));
    logMessage(LOG_VERBOSE, 0, "Number of occupied voxels           : %d", int(nonEmpty));
    logMessage(LOG_VERBOSE, 0, "Average elements per voxel          : %f", double(sum) / double(voxelCount));
    logMessage(LOG_VERBOSE, 0, "Average elements per occupied voxel : %f",
        nonEmpty ? double(sum) / double(nonEmpty) : 0.0);
    logMessage(LOG_VERBOSE, 0, "Max elements in a voxel             : %d", int(largest));
}

} // namespace zr
