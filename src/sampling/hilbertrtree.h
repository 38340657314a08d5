// A Hilbert R-tree over integer points of a square grid, answering exact
// nearest-point queries (Kamel and Faloutsos, "Hilbert R-tree: An Improved
// R-tree using Fractals", 1994). Entries are ordered by the Hilbert index of
// their position; an overflowing node first shares its entries with a
// neighbour and splits two nodes into three only when both are full.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace zr {

struct HilbertRTreeNode {
    explicit HilbertRTreeNode(int32_t capacity_, bool isLeaf_ = false) : isLeaf(isLeaf_), capacity(capacity_) {}

    // Box and key from the children.
    void recompute();
    // Squared distance from (qx, qy) to the box; 0 inside.
    int64_t distance(int32_t qx, int32_t qy) const;

    // The children are point entries.
    bool isLeaf;
    // An empty box; a point entry has both ends at its position.
    int32_t xMax = -(1 << 20);
    int32_t xMin = 1 << 20;
    int32_t yMax = -(1 << 20);
    int32_t yMin = 1 << 20;
    // Children by Hilbert key, ascending.
    std::map<int32_t, std::unique_ptr<HilbertRTreeNode>> children;
    // A point entry's Hilbert index; a node's largest key among its children.
    int32_t key = 0;
    int32_t capacity;
};

class HilbertRTree {
public:
    // An empty tree: nodes hold at most `capacity` (at least 2) children;
    // points lie in [0, gridSize) on both axes.
    HilbertRTree(int32_t capacity, int32_t gridSize);

    // Adds a point; a position is inserted at most once.
    void insert(int32_t x, int32_t y);
    // The stored point nearest to (qx, qy); among equally near points the
    // first reached. False, with x and y untouched, when the tree is empty.
    bool nearest(int32_t qx, int32_t qy, int32_t& x, int32_t& y) const;

    const HilbertRTreeNode& getRoot() const { return *root; }

private:
    std::unique_ptr<HilbertRTreeNode> root;
    int32_t capacity;
    int32_t gridSize;
};

} // namespace zr
