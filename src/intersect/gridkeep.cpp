// Whether a crowded voxel is replaced by a nested grid: its elements laid
// out over the part of the cell they take up, the grid kept where it
// separates them. Alike elements land in the same voxels of any layout, so
// where there are such the grid is judged from one of each.
#include "intersect/grid.h"

#include "intersect/gridgrouping.h"
#include "intersect/gridpairmodel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zr {

namespace {

// A nested grid over alike elements may list this many pairs per element
// and PAIRS_PER_ELEMENT per group besides: a copy costs as much in each
// voxel as a distinct element, and copies crowd the voxels of every
// nested grid again, so they may not take a distinct element's budget
// each, level after level.
constexpr uint64_t PAIRS_PER_ALIKE = 4;
// The elements whose pairs in the first layout foretell all of theirs.
constexpr uint32_t FORETELLING_SAMPLE = 8;
// The first layout is not tried where the sample foretells this many times
// the limit: elements that large beside its cells would make most of their
// overlap tests in it, and the layout made again fits them.
constexpr double FORETOLD_BEYOND_LIMIT = 2.0;

// Up to FORETELLING_SAMPLE of `n` places, spread evenly.
template <class Fn>
void spreadSample(uint32_t n, const Fn& fn)
{
    const uint32_t m = std::min(n, FORETELLING_SAMPLE);
    for (uint32_t i = 0; i < m; ++i) {
        fn(uint32_t(uint64_t(n) * i / m));
    }
}

} // namespace

bool Grid::outOfReach(const std::vector<Intersectable*>& sample, uint32_t count, uint64_t limit, uint64_t& pairs,
    uint64_t& tests) const
{
    std::vector<Pending> found;
    uint64_t listed = 0;
    for (Intersectable* e : sample) {
        found.clear();
        tests += collect(e, found);
        listed += found.size();
    }
    pairs += listed;
    return !sample.empty() &&
           double(listed) * double(count) > FORETOLD_BEYOND_LIMIT * double(limit) * double(sample.size());
}

bool Grid::separates(uint32_t count) const
{
    uint64_t listed = 0, nonEmpty = 0;
    for (uint32_t v = 0; v < voxelCount; ++v) {
        const uint32_t k = voxelElementCount(v);
        listed += k;
        nonEmpty += k != 0;
    }
    return nonEmpty != 0 && listed / nonEmpty <= uint64_t(count) / 4;
}

BoundingBox Grid::occupiedPart(const std::vector<Intersectable*>& elements, const std::vector<AlikeGroup>& groups,
    const std::vector<uint32_t>& groupOf, const BoundingBox& cell)
{
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    BoundingBox b;
    for (uint32_t k = 0; k < uint32_t(elements.size()); ++k) {
        // A copy's bounds are its first's, a near-copy's within the
        // group's spread of them (and of their rounding).
        const AlikeGroup& g = groups[groupOf[k]];
        if (g.first != k) {
            continue;
        }
        elements[k]->getBounds(b);
        const float bmin[3] = {b.min.x, b.min.y, b.min.z}, bmax[3] = {b.max.x, b.max.y, b.max.z};
        for (int a = 0; a < 3; ++a) {
            const float reach = std::max(std::fabs(bmin[a]), std::fabs(bmax[a]));
            const float widen = g.spread > 0.0f ? g.spread + 8.0f * FLT_EPSILON * reach : 0.0f;
            lo[a] = bmin[a] - widen < lo[a] ? bmin[a] - widen : lo[a];
            hi[a] = bmax[a] + widen > hi[a] ? bmax[a] + widen : hi[a];
        }
    }
    const float cmin[3] = {cell.min.x, cell.min.y, cell.min.z}, cmax[3] = {cell.max.x, cell.max.y, cell.max.z};
    for (int a = 0; a < 3; ++a) {
        // Within the cell; the whole cell where the bounds say nothing
        // (not a number, or apart from it).
        lo[a] = lo[a] > cmin[a] ? lo[a] : cmin[a];
        hi[a] = hi[a] < cmax[a] ? hi[a] : cmax[a];
        if (!(lo[a] <= hi[a])) {
            lo[a] = cmin[a];
            hi[a] = cmax[a];
        }
    }
    return BoundingBox(Vec3<float>(lo[0], lo[1], lo[2]), Vec3<float>(hi[0], hi[1], hi[2]));
}

bool Grid::keepChild(int64_t index, const BoundingBox& cell, Grid& child, uint64_t& pairs, uint64_t& tests) const
{
    const uint32_t c = voxelElementCount(index);
    std::vector<Intersectable*> elements(c);
    for (uint32_t k = 0; k < c; ++k) {
        elements[k] = voxelElement(index, k);
    }
    std::vector<AlikeGroup> groups;
    std::vector<uint32_t> groupOf;
    const bool repeated = groupAlike(elements, groups, groupOf);
    // Kept only where it separates the groups as well (keepGrouped): fewer
    // than four cannot be. Near-copies that are more than a quarter of the
    // elements crowd the voxels they share in every layout as much as the
    // cell, and would each be listed and tested again, level after level:
    // not tried. (Copies are listed where their first is, untested.)
    if (repeated) {
        uint32_t nearCopies = 0;
        for (const AlikeGroup& g : groups) {
            nearCopies = g.copies ? nearCopies : std::max(nearCopies, g.count);
        }
        if (groups.size() < 4 || nearCopies > c / 4) {
            return false;
        }
    }
    // The work of every layout tried, kept or not.
    struct Count {
        Grid& child;
        uint64_t& tests;
        ~Count() { tests += child.ownTests; }
    } count{child, tests};
    const BoundingBox childBox = occupiedPart(elements, groups, groupOf, cell);
    child.setup(c, childBox, nullptr, density);
    if (child.cells.empty()) {
        return false;
    }
    if (repeated) {
        return keepGrouped(elements, groups, groupOf, childBox, child, pairs, tests);
    }
    return keepLaidOut(elements, childBox, child, pairs);
}

bool Grid::keepLaidOut(
    const std::vector<Intersectable*>& elements, const BoundingBox& childBox, Grid& child, uint64_t& pairs) const
{
    const uint32_t c = uint32_t(elements.size());
    // Laid out again while its elements would list more pairs than the
    // limit.
    const uint64_t limit = PAIRS_PER_ELEMENT * c;
    auto fits = [&]() {
        uint32_t k = 0;
        while (k < c && child.pending.size() <= limit) {
            child.insertPending(elements[k++]);
        }
        pairs += child.pending.size();
        return child.pending.size() <= limit;
    };
    std::vector<Intersectable*> sample;
    spreadSample(c, [&](uint32_t k) { sample.push_back(elements[k]); });
    if (child.outOfReach(sample, c, limit, pairs, child.ownTests) || !fits()) {
        PairModel model;
        for (Intersectable* e : elements) {
            child.measure(e, model);
        }
        child.relayOut(c, childBox, nullptr, limit, model, fits);
    }
    child.seal();
    return child.separates(c);
}

bool Grid::keepGrouped(const std::vector<Intersectable*>& elements, const std::vector<AlikeGroup>& groups,
    const std::vector<uint32_t>& groupOf, const BoundingBox& childBox, Grid& child, uint64_t& pairs,
    uint64_t& tests) const
{
    const uint32_t c = uint32_t(elements.size());
    // Alike elements land in the same voxels of every layout (near-copies
    // nearly so), so one of each, counted as often as it occurs, gives
    // every voxel's count: the child is judged without listing each one,
    // and laid out with all of them only when it is kept.
    const uint64_t limit = std::min(PAIRS_PER_ELEMENT * c, PAIRS_PER_ALIKE * c + PAIRS_PER_ELEMENT * groups.size());
    std::vector<uint32_t> counts, distinct, largestNear;
    std::vector<Pending> found;
    auto fitsCounted = [&]() {
        counts.assign(child.voxelCount, 0);
        distinct.assign(child.voxelCount, 0);
        largestNear.assign(child.voxelCount, 0);
        uint64_t total = 0;
        for (const AlikeGroup& g : groups) {
            found.clear();
            if (!child.cells.empty()) {
                tests += child.collect(elements[g.first], found, g.spread);
            }
            pairs += found.size();
            total += uint64_t(g.count) * found.size();
            if (total > limit) {
                return false;
            }
            for (const Pending& p : found) {
                counts[p.voxel] += g.count;
                ++distinct[p.voxel];
                if (!g.copies) {
                    largestNear[p.voxel] = std::max(largestNear[p.voxel], g.count);
                }
            }
        }
        return true;
    };
    // Where the largest group alone lists more than the limit in the first
    // layout, or a sample of the groups foretells far more, the layout is
    // not tried with all of them.
    const AlikeGroup& largest =
        *std::max_element(groups.begin(), groups.end(), [](const AlikeGroup& l, const AlikeGroup& r) {
            return l.count < r.count;
        });
    found.clear();
    tests += child.collect(elements[largest.first], found);
    pairs += found.size();
    std::vector<Intersectable*> sample;
    spreadSample(uint32_t(groups.size()), [&](uint32_t g) { sample.push_back(elements[groups[g].first]); });
    const bool laidOutAgain =
        uint64_t(largest.count) * found.size() > limit || child.outOfReach(sample, c, limit, pairs, tests) ||
        !fitsCounted();
    if (laidOutAgain) {
        PairModel model;
        for (const AlikeGroup& g : groups) {
            PairModel one;
            child.measure(elements[g.first], one);
            model.add(one, double(g.count));
        }
        child.relayOut(c, childBox, nullptr, limit, model, fitsCounted);
    }
    uint64_t sum = 0, distinctSum = 0, nonEmpty = 0;
    for (size_t v = 0; v < counts.size(); ++v) {
        sum += counts[v];
        distinctSum += distinct[v];
        nonEmpty += counts[v] != 0;
    }
    // Kept where it separates the elements, and also the groups: a grid
    // that only spreads alike elements over more voxels, each of them
    // crowded by the same group again, separates nothing.
    if (child.cells.empty() || nonEmpty == 0 || sum / nonEmpty > uint64_t(c) / 4 ||
        distinctSum / nonEmpty > uint64_t(groups.size()) / 4) {
        return false;
    }
    const int32_t n[3] = {child.nx, child.ny, child.nz};
    child.setup(c, childBox, nullptr, density, n);
    child.insertGroups(elements, groups, groupOf);
    pairs += child.pending.size();
    if (child.pending.size() > limit) {
        return false;
    }
    child.seal();
    if (!child.separates(c)) {
        return false;
    }
    // Each voxel holds the groups counted in it. Those that keepChild would
    // refuse for them (too few groups, or near-copies crowding) are not
    // grouped again: over a whole mesh's copies most voxels are such. Nor
    // are those that hold alike elements in a layout made again within the
    // pair limit: it lists the groups as finely as the limit lets them be,
    // and a nested grid over one of its voxels, smaller, with the same
    // limit for each of them, could list them no finer.
    for (uint32_t v = 0; v < child.voxelCount; ++v) {
        const uint32_t k = counts[v];
        if (k > distinct[v] && child.voxelElementCount(v) == k &&
            (laidOutAgain || distinct[v] < 4 || largestNear[v] > k / 4)) {
            setBit(child.examined, v);
        }
    }
    return true;
}

void Grid::insertGroups(
    const std::vector<Intersectable*>& elements, const std::vector<AlikeGroup>& groups, const std::vector<uint32_t>& groupOf)
{
    if (cells.empty()) {
        return;
    }
    // Copies list exactly what the first of their group lists, near-copies
    // what it lists widened by their spread: its voxels, found once, stand
    // for every member's own overlap tests.
    std::vector<std::vector<uint32_t>> voxelsOf(groups.size());
    std::vector<Pending> found;
    size_t listed = pending.size();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].count > 1) {
            found.clear();
            ownTests += collect(elements[groups[g].first], found, groups[g].spread);
            for (const Pending& p : found) {
                voxelsOf[g].push_back(p.voxel);
            }
            listed += size_t(groups[g].count) * found.size();
        } else {
            listed += 2;
        }
    }
    pending.reserve(listed);
    for (uint32_t k = 0; k < uint32_t(elements.size()); ++k) {
        Intersectable* e = elements[k];
        const uint32_t g = groupOf[k];
        if (groups[g].count == 1) {
            insertPending(e);
            continue;
        }
        const Item item = tag(e, e->getType());
        for (const uint32_t v : voxelsOf[g]) {
            pending.push_back(Pending{v, item});
            markVoxel(pending.back());
        }
    }
}

} // namespace zr
