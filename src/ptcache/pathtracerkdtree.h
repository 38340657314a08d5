// The KD tree over the path tracer cache's points: built by a surface-area
// cost split over presorted per-axis lists, with compact copies of the point
// data in KD order so that radius queries touch only the node array and two
// packed arrays. A tree read from a cache file is used without rebuilding.
#pragma once

#include "scene/boundingbox.h"

#include <cstdint>
#include <vector>

namespace zr {

class PointSample;
struct PathTracerQuery;

constexpr uint32_t kNoKdNode = 0x1fffffff;

// Word 0: bits 0-1 split axis (3 for a leaf), bit 2 "left child follows",
// bits 3-31 the right child's index. A leaf's first point and point count,
// a split node's split position.
struct KdNode {
    uint32_t word0 = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    float split = 0.0f;

    uint32_t axis() const { return word0 & 3u; }
    bool hasLeft() const { return (word0 & 4u) != 0; }
    uint32_t right() const { return word0 >> 3; }
    bool hasRight() const { return right() != kNoKdNode; }
};
static_assert(sizeof(KdNode) == 16, "nodes are four words");

constexpr uint32_t KD_LEAF_WORD = 0xFFFFFFFBu;

struct KdValue {
    int32_t numSamples = 0;
    float irradiance[3] = {0.0f, 0.0f, 0.0f};
};

struct KdPoint {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f};
};

class PathTracerKdTree {
public:
    // An empty tree, to be filled by a cache file.
    PathTracerKdTree() = default;
    // Builds over the samples (PathTracerSamples) and fills the arrays.
    explicit PathTracerKdTree(const std::vector<PointSample*>& samples);

    // The root's index, or kNoKdNode for no samples.
    uint32_t build(const std::vector<PointSample*>& samples, std::vector<uint64_t>& order, const BoundingBox& box);

    // Refills values and points from the samples, in `order` when it is not
    // empty (it must have been built over the same list), else in list
    // order.
    void refreshArrays(const std::vector<PointSample*>& samples);

    // The walks of one query, recursing from `node`; a query starts at node
    // 0 of a tree that has nodes.
    static void gatherBox(const PathTracerKdTree& tree, const float* p, float r, PathTracerQuery& query,
        uint32_t node);
    static void gatherTriangle(const PathTracerKdTree& tree, const float* p, float r, PathTracerQuery& query,
        uint32_t node);
    static void gatherGauss(const PathTracerKdTree& tree, const float* p, float r, PathTracerQuery& query,
        uint32_t node);
    // `searchDistance` (squared) shrinks to every new best.
    static void findNearest(const PathTracerKdTree& tree, const float* p, float* searchDistance,
        PathTracerQuery& query, uint32_t node);

    std::vector<uint64_t> order;
    std::vector<KdNode> nodes;
    std::vector<KdValue> values;
    std::vector<KdPoint> points;
    uint32_t maxDepth = 0;

private:
    struct BuildEntry;
    struct Split;
    uint32_t buildNode(BuildEntry* heads[3], uint64_t n, const Split& split, std::vector<uint64_t>& order,
        const BoundingBox& box, uint32_t depth);
};

} // namespace zr
