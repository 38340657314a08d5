// The quadtree behind the UV mesh search: leaves hold the indices of the
// triangles that touch them, split by winding kind (0 the bake's preferred
// winding, 1 the other); queries try kind 0 before kind 1.
#pragma once

#include "platform/uninitializedallocator.h"
#include "platform/vec.h"
#include "shading/meshsearchelement.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class WorkServer;

// A leaf's list of one kind: element indices in the tree's storage.
struct MeshSearchList {
    const uint32_t* data;
    uint32_t count;

    const uint32_t* begin() const { return data; }
    const uint32_t* end() const { return data + count; }
    size_t size() const { return count; }
};

// Nodes and lists live in a few large blocks owned by the tree, so that
// freeing a tree of a million elements is a handful of frees.
struct MeshSearchNode {
    // minimum u, minimum v, maximum u, maximum v
    float bounds[4];
    // Four quadrants (lower left, lower right, upper left, upper right), or
    // null for a leaf.
    MeshSearchNode* children;
    // Empty but in a leaf.
    MeshSearchList indices[2];
};

// An element's corners through its uv transform and their bounding box,
// worked out once when it is inserted.
struct MeshSearchCorners {
    Vec2<float> c[3];
    // minimum u, minimum v
    float lo[2];
    // maximum u, maximum v
    float hi[2];
};

class MeshSearchTree {
public:
    static constexpr uint32_t LEVELS = 13;
    static constexpr uint32_t MAX_LEVEL = LEVELS - 1;
    static constexpr uint32_t SPLIT_THRESHOLD = 32;

    MeshSearchTree();
    ~MeshSearchTree();
    MeshSearchTree(const MeshSearchTree&) = delete;
    MeshSearchTree& operator=(const MeshSearchTree&) = delete;

    // The root square: at `minimum`, as wide as the longer side of the box.
    void setRoot(const Vec2<float>& minimum, const Vec2<float>& maximum);
    // Makes room for `count` elements.
    void reserve(size_t count);
    // Appends the element under `kind` (0 or 1) to the root; an element of
    // zero raw uv area is dropped.
    void insert(const MeshSearchElement& element, uint32_t kind);
    // The same with the element's raw and transformed corners at hand.
    void insert(const MeshSearchElement& element, uint32_t kind, const Vec2<float> raw[3],
        const Vec2<float> transformed[3]);
    // False for raw corners of zero area, whose elements insert() drops.
    static bool hasArea(const Vec2<float> raw[3]);
    // Instead of inserting one by one: sizes the elements for `count0`
    // elements of kind 0 and `count1` of kind 1 (none inserted before),
    // which place() then fills in any order, from any thread, each slot
    // once. The room's first touch is shared out over `server` (may be
    // null).
    void prepare(size_t count0, size_t count1, WorkServer* server, uint32_t threads);
    // Puts an element that has area into slot `slot` of the elements and
    // its index into slot `kindSlot` of the root's list of `kind`: the
    // slots an insertion in that order would have filled.
    void place(size_t slot, uint32_t kind, size_t kindSlot, const MeshSearchElement& element,
        const Vec2<float> transformed[3]);
    // Subdivides the whole tree, on up to `threads` threads of `server`
    // (one of its own when null); the tree does not depend on their
    // number. Queries need it done; read-only afterwards.
    void finish(uint32_t threads = 1, WorkServer* server = nullptr);

    bool findPoint(const MeshSearchNode* node, const Vec2<float>& p, MeshSearchElement& out) const;
    bool findBox(const MeshSearchNode* node, const Vec2<float>& bmin, const Vec2<float>& bmax,
        MeshSearchElement& out) const;

    void printStatistics(uint32_t level) const;

    const MeshSearchNode* getRoot() const { return root.get(); }
    const UninitializedVector<MeshSearchElement>& getElements() const { return elements; }

    std::unique_ptr<MeshSearchNode> root;
    UninitializedVector<MeshSearchElement> elements;
    // One per element.
    UninitializedVector<MeshSearchCorners> corners;
    // The root's lists of each kind until finish() files them.
    UninitializedVector<uint32_t> rootIndices[2];
    // The storage of the nodes below the root and of the leaves' lists.
    std::vector<std::unique_ptr<MeshSearchNode[]>> nodeBlocks;
    std::vector<std::unique_ptr<uint32_t[]>> indexBlocks;
    uint32_t nodeCount = 0;
    uint32_t leafCount = 0;
    uint32_t depth = 0;
    uint32_t elementCount[2] = {0, 0};
    uint64_t depthElementCount[2][LEVELS] = {};
};

// The raw corner uvs of an element's triangle in its uv set.
void rawCornerUVs(const MeshSearchElement& element, Vec2<float> corners[3]);
// The corners through the element's uv transform when it has one.
void transformedCornerUVs(const MeshSearchElement& element, Vec2<float> corners[3]);

} // namespace zr
