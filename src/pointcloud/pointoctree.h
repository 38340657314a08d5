// An octree over point samples, for the neighbours within a radius. The node
// layout and child order are public: caches and the UV packer walk nodes
// themselves.
#pragma once

#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace zr {

class PointSample;

// The state of a boundary search: the neighbours found, and the queries that
// found at least one, each set ordered by address.
struct BoundarySearch {
    PointSample* query = nullptr;
    bool found = false;
    std::set<PointSample*> neighbours;
    std::set<PointSample*> queries;
};

class PointOctree {
public:
    // Child i lies on the + side of x when bit 0 of i is set, of y for bit 1
    // and of z for bit 2.
    struct Node {
        float centre[3] = {0.0f, 0.0f, 0.0f};
        float halfSize = 0.0f;
        std::unique_ptr<Node[]> children; // eight, or none for a leaf
        std::vector<PointSample*> samples; // leaves only; not owned
    };

    // The cube starts at the box's minimum corner with the side of its
    // largest extent.
    PointOctree(const BoundingBox& box, uint64_t maxDepth, uint64_t leafCapacity);
    ~PointOctree() = default;
    PointOctree(const PointOctree&) = delete;
    PointOctree& operator=(const PointOctree&) = delete;

    // Adds a sample below `node` at `depth` (the root at 0), splitting a leaf
    // that goes over capacity above the depth limit. Positions outside the
    // cube descend into an outer leaf.
    void insert(Node& node, PointSample* sample, uint64_t depth);

    // Adds every sample strictly closer than `radius` to `query` to the
    // search's neighbours, and the search's query sample to its queries once.
    void collectInRadius(const Node& node, const Vec3<float>& query, float radius,
                         BoundarySearch& search) const;

    // The leaf step of the search over any list of samples.
    static void collectFromSamples(const std::vector<PointSample*>& samples, const Vec3<float>& query,
                                   float radius, BoundarySearch& search);

    // Removes every sample and node below the root; root and cube stay.
    void clear();

    // The child of a position: each comparison strict, so a coordinate on
    // the centre goes to the lower half.
    static int childIndex(const Node& node, const Vec3<float>& position)
    {
        return (position.x > node.centre[0] ? 1 : 0) + (position.y > node.centre[1] ? 2 : 0) +
               (position.z > node.centre[2] ? 4 : 0);
    }

    uint64_t maxDepth;
    uint64_t leafCapacity;
    Node root;
    BoundingBox cube;

private:
    void split(Node& node, uint64_t depth);
};

} // namespace zr
