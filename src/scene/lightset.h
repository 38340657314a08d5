// The lights a render may use, a KD tree over their influence boxes that
// finds the lights which may reach a point, and the light-link table that
// says which lights may light which instance.
#pragma once

#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class LightSource;

// A KD tree whose nodes store lights: a leaf its lights, an inner node the
// lights whose boxes straddle its plane. Every light whose box holds a point
// lies on the one root-to-leaf path the point selects. The lower child of a
// node is the next node of the pool.
class LightKDTree {
public:
    struct Node {
        // Index of the upper child; 0 marks a leaf (no child is the root).
        int32_t aboveChild = 0;
        uint8_t axis = 0;
        float split = 0.0f;
        std::vector<LightSource*> lights;

        bool isLeaf() const { return aboveChild == 0; }
    };

    static constexpr size_t MIN_POOL = 512;

    // One empty leaf in use as the root, bounds +-1e12.
    LightKDTree();

    // Appends the light to the root, where every query sees it.
    void addToRoot(LightSource* light);
    // The stored lights in pool order, and the union of their boxes.
    void gather(std::vector<LightSource*>& out, BoundingBox& unionBox) const;
    // Gathers, clears the pool and builds again from every stored light.
    void rebuild();
    // Builds from the lights, the root's box being `box` within `bounds`.
    void build(const std::vector<LightSource*>& list, const BoundingBox& box);

    const Node* rootNode() const { return &nodes[size_t(root)]; }
    // The pool node after `node`, or null after the last one in use.
    const Node* nextInPool(const Node* node) const
    {
        const Node* after = node + 1;
        return after < nodes.data() + nodeCount ? after : nullptr;
    }
    const Node* nodeAt(int32_t index) const { return &nodes[size_t(index)]; }

    int32_t root = 0;
    uint64_t lightCount = 0;
    BoundingBox bounds;
    float intersectCost = 2.0f;
    float traversalCost = 1.0f;
    float emptyBonus = 0.0f;
    int32_t maxLightsPerLeaf = 8;
    int32_t maxDepth = 20;
    std::vector<Node> nodes;
    int32_t nodeCount = 0;

private:
    struct SplitEvent {
        float t;
        int32_t type; // 0 start, 1 end
        int32_t light;
    };

    int32_t allocNode();
    int32_t buildNode(const std::vector<LightSource*>& list, const BoundingBox& box, int32_t depth,
        std::vector<SplitEvent>* events);
    int32_t makeLeaf(int32_t index, const std::vector<LightSource*>& list);
};

class LightSet {
public:
    // A set that owns its lights numbers them by position and deletes them.
    explicit LightSet(bool ownsLights);
    // A set over the same lights, links and environment lights that owns
    // none of them, with its own tree built from the source's. Lights added
    // to the copy later are numbered from the copied count on and count as
    // linked everywhere: the copied link table knows nothing of them.
    LightSet(const LightSet& source);
    LightSet& operator=(const LightSet&) = delete;
    ~LightSet();

    void addLight(LightSource* light);
    // Also lists the light among the environment lights.
    void addEnvironmentLight(LightSource* light);
    // Clamps the box into +-1e12 as the tree's bounds and rebuilds the tree
    // from every light held. True.
    bool buildTree(const BoundingBox& box);
    // The first light of that exact name, or null.
    LightSource* findLight(const std::string& name) const;
    // False when the table holds a clear bit for the light's number in the
    // instance's vector; otherwise whether the light affects the point. An
    // instance beyond the table, a light beyond a vector, or a light added
    // to a copy after copying, counts as linked.
    bool isLinked(uint32_t instanceIndex, LightSource& light, const Vec3<float>& point) const;
    // The table's bit alone: true unless the instance's vector holds a
    // clear bit for the light number (never read for a light added to a
    // copy after copying).
    bool hasLink(uint32_t instanceIndex, uint32_t lightIndex) const
    {
        if (instanceIndex < linkTable.size() && lightIndex < firstUncopiedIndex) {
            const std::vector<bool>& bits = linkTable[instanceIndex];
            return lightIndex >= bits.size() || bits[lightIndex];
        }
        return true;
    }

    std::vector<LightSource*> lights;
    std::vector<LightSource*> environmentLights;
    // One bit vector per instance index, one bit per light number.
    std::vector<std::vector<bool>> linkTable;
    bool ownsLights;
    LightKDTree tree;
    std::string name;
    // Lights numbered from here on were added to a copy after copying; the
    // bit vectors are not read for them. No limit in a set that is no copy.
    uint32_t firstUncopiedIndex = UINT32_MAX;
};

// Runs the destructor and frees the set.
void deleteLightSet(LightSet* set);

// A query over a light set: a small value made on the caller's stack; any
// number may run over one set at once.
class LightSetIterator {
public:
    // Every light of the set once, in pool order, without link tests.
    LightSetIterator& beginAll(const LightSet& set);
    // The lights stored on the tree path towards the point, root first,
    // that are linked to the instance and affect the point.
    LightSetIterator& beginAt(const LightSet& set, uint32_t instanceIndex, const Vec3<float>& point);
    // The next light, or null once the query is exhausted (and after).
    LightSource* next();

private:
    static constexpr uint8_t MODE_TREE_WALK = 1;
    static constexpr uint8_t MODE_LINK_TEST = 2;

    const LightKDTree* tree = nullptr;
    const LightKDTree::Node* node = nullptr;
    size_t position = 0;
    uint8_t mode = 0;
    Vec3<float> point{0.0f, 0.0f, 0.0f};
    const LightSet* lightSet = nullptr;
    uint32_t instanceIndex = 0;
};

} // namespace zr
