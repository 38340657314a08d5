// Surface-area-heuristic KD tree (after Wald and Havran's O(n log n) build
// over presorted lists) for the path tracer cache's radius queries.
#include "ptcache/pathtracerkdtree.h"

#include "platform/log.h"
#include "platform/timer.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracerquery.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace zr {

// One sample during the build, linked into three lists at once, one per axis, each sorted by that
// coordinate. `side` is written while the split axis is divided and read while the other two are.
struct PathTracerKdTree::BuildEntry {
    uint8_t side = 0; // 0 left, 1 right
    uint64_t index = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    BuildEntry* next[3] = {nullptr, nullptr, nullptr};
};

// The best split found so far. `position` is the number of entries before `entry` on `axis`, which
// is also the size of the left side. A cost still at FLT_MAX means no candidate won, and buildNode
// then makes a leaf.
struct PathTracerKdTree::Split {
    BuildEntry* entry = nullptr;
    uint32_t axis = 0;
    uint64_t position = 0;
    float cost = FLT_MAX;
};

namespace {

float& minOf(BoundingBox& box, uint32_t axis)
{
    return axis == 0 ? box.min.x : (axis == 1 ? box.min.y : box.min.z);
}

float& maxOf(BoundingBox& box, uint32_t axis)
{
    return axis == 0 ? box.max.x : (axis == 1 ? box.max.y : box.max.z);
}

// Half the surface area.
float boxCost(const BoundingBox& box)
{
    const float dx = box.max.x - box.min.x;
    const float dy = box.max.y - box.min.y;
    const float dz = box.max.z - box.min.z;
    return (dy + dz) * dx + dy * dz;
}

// The cost of splitting `m` entries in `box` at the k-th entry, coordinate
// p. A box of cost 0 gives NaN, which never wins.
float candidateCost(const BoundingBox& box, float cost, uint32_t axis, float p, uint64_t k, uint64_t m)
{
    BoundingBox left = box;
    maxOf(left, axis) = p;
    BoundingBox right = box;
    minOf(right, axis) = p;
    // Each side's count is weighted by its share of the box's surface, plus 1 for the extra step.
    // Halving a unit cube with 50 of 100 entries on each side gives 50 * 2/3 + 1 + 50 * 2/3, about
    // 67.7, which beats the 100 of a leaf.
    return float(k) * boxCost(left) / cost + 1.0f + float(m - k) * boxCost(right) / cost;
}

template <class Entry, class Split>
void consider(Split& best, Entry* entry, uint32_t axis, uint64_t k, float cost)
{
    // The strict comparison keeps the first of equal candidates and rejects NaN.
    if (cost < best.cost) {
        best.entry = entry;
        best.axis = axis;
        best.position = k;
        best.cost = cost;
    }
}

} // namespace

PathTracerKdTree::PathTracerKdTree(const std::vector<PointSample*>& samples)
{
    BoundingBox box;
    for (const PointSample* s : samples) {
        box.extend(s->position);
    }
    // The build fills `order`, and refreshArrays reads it, so the two calls can't be swapped. The
    // root needs no storing because the first node pushed has index 0.
    build(samples, order, box);
    refreshArrays(samples);
    logMessage(LOG_DEBUG, 5, "Path Tracer KdTree Max Depth: %d", int(maxDepth));
}

// Sorts the entries once per axis and finds the root split on the way. buildNode then divides the
// sorted lists without sorting again. No samples means no nodes and the result kNoKdNode.
uint32_t PathTracerKdTree::build(const std::vector<PointSample*>& samples, std::vector<uint64_t>& out,
    const BoundingBox& box)
{
    const uint64_t n = samples.size();
    if (n == 0) {
        return kNoKdNode;
    }
    Timer timer;
    timer.start(true);
    out.reserve(n);
    // Sized once and not grown afterwards, because the lists hold pointers into it. It is gone
    // when build returns, so nodes refer to samples by position in `out` only.
    std::vector<BuildEntry> entries(n);
    std::vector<uint64_t> indices(n);
    std::iota(indices.begin(), indices.end(), uint64_t(0));
    for (uint64_t i = 0; i < n; ++i) {
        const Vec3<float>& p = samples[i]->position;
        entries[i].index = i;
        entries[i].position[0] = p.x;
        entries[i].position[1] = p.y;
        entries[i].position[2] = p.z;
    }
    const float cost = boxCost(box);
    BuildEntry* heads[3] = {nullptr, nullptr, nullptr};
    Split best;
    std::vector<uint64_t> sorted;
    for (uint32_t axis = 0; axis < 3; ++axis) {
        sorted = indices;
        std::sort(sorted.begin(), sorted.end(), [&](uint64_t a, uint64_t b) {
            return entries[a].position[axis] < entries[b].position[axis];
        });
        BuildEntry** link = &heads[axis];
        for (uint64_t i = 0; i < n; ++i) {
            BuildEntry* e = &entries[sorted[i]];
            *link = e;
            link = &e->next[axis];
            // i entries come before e in this order, so i is the left count if the split falls at
            // e.
            consider(best, e, axis, i, candidateCost(box, cost, axis, e->position[axis], i, n));
        }
        *link = nullptr;
    }
    timer.stop();
    logMessage(LOG_DEBUG, 5, "Path Tracer KdTree setup/sort time: %s", timer.format().c_str());

    timer.start(true);
    const uint32_t root = buildNode(heads, n, best, out, box, 0);
    timer.stop();
    logMessage(LOG_DEBUG, 5, "Path Tracer KdTree insertion time: %s", timer.format().c_str());
    return root;
}

// Takes its split ready made from the caller and, while dividing the lists, finds the best split
// of each child in the same pass. Nodes are pushed in preorder, so a left child directly follows
// its parent.
uint32_t PathTracerKdTree::buildNode(BuildEntry* heads[3], uint64_t n, const Split& split,
    std::vector<uint64_t>& out, const BoundingBox& box, uint32_t depth)
{
    // A left side can be empty: child boxes are cut at the plane and not shrunk to their points,
    // so a split at the first entry may pay off by cutting away empty space.
    if (n == 0) {
        return kNoKdNode;
    }
    maxDepth = std::max(maxDepth, depth);
    const uint32_t index = uint32_t(nodes.size());
    // Below 28 entries a node stays a leaf, as it does when the best split costs more than testing
    // all n entries. A box without area also ends here, whatever its count, since its candidates
    // are NaN.
    if (n < 28 || split.cost > float(n)) {
        KdNode leaf;
        leaf.word0 = KD_LEAF_WORD;
        // Leaves address a range of `out`, not sample numbers. refreshArrays lays out points and
        // values in that same order, so a leaf's range indexes them directly.
        leaf.first = uint32_t(out.size());
        leaf.count = uint32_t(n);
        nodes.push_back(leaf);
        for (BuildEntry* e = heads[0]; e; e = e->next[0]) {
            out.push_back(e->index);
        }
        return index;
    }

    const uint32_t axis = split.axis;
    const float v = split.entry->position[axis];
    KdNode node;
    node.word0 = axis;
    node.split = v;
    nodes.push_back(node);
    BoundingBox sides[2] = {box, box};
    maxOf(sides[0], axis) = v;
    minOf(sides[1], axis) = v;
    const float sideCost[2] = {boxCost(sides[0]), boxCost(sides[1])};
    const uint64_t counts[2] = {split.position, n - split.position};

    BuildEntry* sideHeads[2][3] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    Split sideBest[2];

    // The split axis: everything before the split entry goes left.
    {
        uint64_t k[2] = {0, 0};
        BuildEntry** tail = &sideHeads[0][axis];
        uint8_t side = 0;
        for (BuildEntry* e = heads[axis]; e; e = e->next[axis]) {
            // The side changes at this entry, not at its coordinate. With coordinates 1, 2, 2, 5
            // and a split at the third, the left side gets 1, 2 and the right 2, 5. Points on the
            // plane can thus lie on both sides, and the queries must treat the plane as part of
            // each.
            if (e == split.entry) {
                *tail = nullptr;
                side = 1;
                sideHeads[1][axis] = e;
            } else if (side == 0) {
                *tail = e;
                tail = &e->next[axis];
            }
            e->side = side;
            consider(sideBest[side], e, axis, k[side],
                candidateCost(sides[side], sideCost[side], axis, e->position[axis], k[side], counts[side]));
            ++k[side];
        }
        if (side == 0) {
            *tail = nullptr;
        }
    }
    // The other axes keep their order within each side.
    for (uint32_t a = 0; a < 3; ++a) {
        if (a == axis) {
            continue;
        }
        uint64_t k[2] = {0, 0};
        BuildEntry** tails[2] = {&sideHeads[0][a], &sideHeads[1][a]};
        for (BuildEntry* e = heads[a]; e;) {
            BuildEntry* following = e->next[a];
            // The tag decides, not a comparison with v, so that equal coordinates land on the same
            // side in all three lists and the counts agree.
            const uint8_t side = e->side;
            *tails[side] = e;
            tails[side] = &e->next[a];
            consider(sideBest[side], e, a, k[side],
                candidateCost(sides[side], sideCost[side], a, e->position[a], k[side], counts[side]));
            ++k[side];
            e = following;
        }
        *tails[0] = nullptr;
        *tails[1] = nullptr;
    }

    const uint32_t left = buildNode(sideHeads[0], counts[0], sideBest[0], out, sides[0], depth + 1);
    if (left != kNoKdNode) {
        // Goes through nodes[index] again because the recursion may have moved the vector's
        // storage.
        nodes[index].word0 |= 4u;
    }
    const uint32_t right = buildNode(sideHeads[1], counts[1], sideBest[1], out, sides[1], depth + 1);
    // The low two bits hold the axis, bit 2 tells that a left child exists, and the rest is the
    // right child's index, which must fit in 29 bits. Axis 1 with a left child and a right child
    // at 40 gives 1 + 4 + 320 = 325. The right side holds at least the split entry, so it always
    // has a node.
    nodes[index].word0 |= right << 3;
    return index;
}

// Copies the samples into flat arrays in leaf order, so that queries read neighbouring memory. It
// can be called again with another cloud, provided its samples stand in the order the tree was
// built from.
void PathTracerKdTree::refreshArrays(const std::vector<PointSample*>& samples)
{
    values.clear();
    points.clear();
    const auto append = [this](const PointSample* s) {
        const PathTracerSample& p = *static_cast<const PathTracerSample*>(s);
        KdValue v;
        v.numSamples = p.numSamples;
        v.irradiance[0] = p.irradiance.x;
        v.irradiance[1] = p.irradiance.y;
        v.irradiance[2] = p.irradiance.z;
        values.push_back(v);
        KdPoint q;
        q.position[0] = p.position.x;
        q.position[1] = p.position.y;
        q.position[2] = p.position.z;
        q.normal[0] = p.normal.x;
        q.normal[1] = p.normal.y;
        q.normal[2] = p.normal.z;
        points.push_back(q);
    };
    // An empty index list means the build saw no samples, so the arrays follow the order of the
    // samples given.
    if (order.empty()) {
        values.reserve(samples.size());
        points.reserve(samples.size());
        for (const PointSample* s : samples) {
            append(s);
        }
        return;
    }
    values.reserve(order.size());
    points.reserve(order.size());
    for (uint64_t i : order) {
        if (i < samples.size()) {
            append(samples[i]);
        }
    }
}

namespace {

// Walks the children of a split node that a gather of radius r reaches.
template <class Walk>
void descend(const float* p, float r, const KdNode& node, Walk walk, uint32_t index)
{
    const uint32_t axis = node.axis();
    if (axis == 3) {
        return;
    }
    const float s = node.split;
    // Both tests include equality, since points on the plane may be on either side. With p at 5
    // and r at 2, a split at 3 still reaches the left child, while one at 2.9 skips it.
    if (!(s < p[axis] - r) && node.hasLeft()) {
        walk(index + 1);
    }
    if (!(p[axis] + r < s) && node.hasRight()) {
        walk(node.right());
    }
}

} // namespace

// Adds up the accepted samples with equal weight. Sums and counts grow side by side in the query
// and no division happens here. The index must name an existing node, so an empty tree can't be
// walked.
void PathTracerKdTree::gatherBox(const PathTracerKdTree& tree, const float* p, float r, PathTracerQuery& query,
    uint32_t index)
{
    const KdNode& node = tree.nodes[index];
    descend(p, r, node, [&](uint32_t child) { gatherBox(tree, p, r, query, child); }, index);
    for (uint64_t i = node.first, end = uint64_t(node.first) + node.count; i < end; ++i) {
        float d2;
        if (!query.accepts(tree.points[i].position, tree.points[i].normal, query.lookupLift(), true, d2)) {
            continue;
        }
        const KdValue& v = tree.values[i];
        query.irradiance[0] += v.irradiance[0];
        query.irradiance[1] += v.irradiance[1];
        query.irradiance[2] += v.irradiance[2];
        query.countSum += v.numSamples;
    }
}

void PathTracerKdTree::gatherTriangle(const PathTracerKdTree& tree, const float* p, float r,
    PathTracerQuery& query, uint32_t index)
{
    const KdNode& node = tree.nodes[index];
    descend(p, r, node, [&](uint32_t child) { gatherTriangle(tree, p, r, query, child); }, index);
    for (uint64_t i = node.first, end = uint64_t(node.first) + node.count; i < end; ++i) {
        float d2;
        if (!query.accepts(tree.points[i].position, tree.points[i].normal, query.lookupLift(), true, d2)) {
            continue;
        }
        const KdValue& v = tree.values[i];
        // The weight falls linearly with the squared distance, not the distance: a d2 of 1 with a
        // divisor of 4 gives 0.75. The sample count gets the same weight as the irradiance, so
        // their ratio stays a weighted mean.
        const float w = 1.0f - d2 / query.divisor;
        query.irradiance[0] += w * v.irradiance[0];
        query.irradiance[1] += w * v.irradiance[1];
        query.irradiance[2] += w * v.irradiance[2];
        query.weightedCount += w * float(uint32_t(v.numSamples));
    }
}

void PathTracerKdTree::gatherGauss(const PathTracerKdTree& tree, const float* p, float r, PathTracerQuery& query,
    uint32_t index)
{
    const KdNode& node = tree.nodes[index];
    descend(p, r, node, [&](uint32_t child) { gatherGauss(tree, p, r, query, child); }, index);
    for (uint64_t i = node.first, end = uint64_t(node.first) + node.count; i < end; ++i) {
        float d2;
        if (!query.accepts(tree.points[i].position, tree.points[i].normal, query.lookupLift(), true, d2)) {
            continue;
        }
        const KdValue& v = tree.values[i];
        // With a falloff of 2 and d2 at half the divisor, the weight is exp(-1), about 0.37.
        const float w = expf(-query.falloff * d2 / query.divisor);
        query.irradiance[0] += w * v.irradiance[0];
        query.irradiance[1] += w * v.irradiance[1];
        query.irradiance[2] += w * v.irradiance[2];
        query.weightedCount += w * float(uint32_t(v.numSamples));
    }
}

// Searches the side that holds p first, so that a near hit can rule out the other side. `m` is the
// squared search limit, shared by the whole recursion, and shrinks with each sample taken.
void PathTracerKdTree::findNearest(const PathTracerKdTree& tree, const float* p, float* m, PathTracerQuery& query,
    uint32_t index)
{
    const KdNode& node = tree.nodes[index];
    const uint32_t axis = node.axis();
    if (axis != 3) {
        const float s = node.split;
        const float t = (s - p[axis]) * (s - p[axis]);
        if (s > p[axis]) {
            if (node.hasLeft()) {
                findNearest(tree, p, m, query, index + 1);
            }
            // t is the squared distance from p to the plane, the least that a point beyond it can
            // have. With p at 1 and the split at 3, t is 4, and the far side is visited unless the
            // limit has dropped below 4.
            if (node.hasRight() && !(*m < t)) {
                findNearest(tree, p, m, query, node.right());
            }
        } else {
            if (node.hasRight()) {
                findNearest(tree, p, m, query, node.right());
            }
            if (node.hasLeft() && !(*m < t)) {
                findNearest(tree, p, m, query, index + 1);
            }
        }
    }
    for (uint64_t i = node.first, end = uint64_t(node.first) + node.count; i < end; ++i) {
        const KdPoint& q = tree.points[i];
        const float dx = p[0] - q.position[0], dy = p[1] - q.position[1], dz = p[2] - q.position[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        // The plain distance test comes before accepts, so farther samples skip the fuller check.
        // On a tie the sample found first stays.
        if (!(query.bestDistance > d2)) {
            continue;
        }
        float accepted;
        if (!query.accepts(q.position, q.normal, query.lookupLift(), true, accepted)) {
            continue;
        }
        const KdValue& v = tree.values[i];
        // Replaces the previous hit instead of adding to it. bestDistance and the limit behind `m`
        // must shrink together, as one filters samples and the other prunes subtrees.
        query.irradiance[0] = v.irradiance[0];
        query.irradiance[1] = v.irradiance[1];
        query.irradiance[2] = v.irradiance[2];
        query.bestSamples = v.numSamples;
        query.bestDistance = d2;
        *m = d2;
    }
}

} // namespace zr
