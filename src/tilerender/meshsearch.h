// The UV mesh search: which target triangle lies under a uv position of a
// baked texture. Collects the triangles of the target instances that reach
// into the rendered region, files them into a quadtree and answers point
// queries (through a per-thread cache) and texel-square queries.
#pragma once

#include "platform/vec.h"
#include "shading/meshsearchelement.h"
#include "tilerender/meshsearchtree.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class Instance;
class PassThreadData;
class Triangle;
class UVTransform;

// A rectangle in uv space; `valid` is false for an empty one.
struct UVRange {
    float uMin = 0.0f;
    float vMin = 0.0f;
    float uMax = 1.0f;
    float vMax = 1.0f;
    bool valid = true;
};

// One target instance of a texture bake.
struct BakeInstanceEntry {
    Instance* instance = nullptr;
    uint32_t uvSetIndex = 0;
    uint32_t tangentSetIndex = 0;
    // Not owned; an entry without one contributes no triangles.
    const UVTransform* uvTransform = nullptr;
};

// The overlap of two rectangles; an empty overlap is a degenerate rectangle
// at its minimum corner with `valid` false.
UVRange intersectRects(const UVRange& a, const UVRange& b);

class MeshSearch {
public:
    MeshSearch() = default;
    ~MeshSearch() { clear(); }
    MeshSearch(const MeshSearch&) = delete;
    MeshSearch& operator=(const MeshSearch&) = delete;

    // Fills the search from the target instances (`windingOrder` is the
    // preferred uv winding: 0 clockwise, 1 counter-clockwise), the
    // texture's uv range and the uv range of the rendered region. Shapes
    // whose uvs reach outside the texture's range are reported. The tree is
    // built on up to `threads` threads and does not depend on their number.
    void build(const std::vector<BakeInstanceEntry>& entries, uint32_t windingOrder, const UVRange& uvRange,
        const UVRange& regionUVRange, uint32_t threads = 1);
    // `point` and the optional box are normalised to the texture's range.
    // A point query goes through `cache` (the calling thread's); when it
    // misses and a box is given, the first triangle the box overlaps is
    // returned with `foundByTexelBox` set, and the cache is left alone.
    // False, with `out` untouched, when nothing is found.
    bool lookup(const Vec2<float>& point, MeshSearchElement& out, MeshSearchCache& cache,
        const Vec2<float>* boxMin = nullptr, const Vec2<float>* boxMax = nullptr) const;
    // Releases the tree.
    void clear() { tree.reset(); }

    // True unless all transformed corners lie beyond the same side of the
    // region.
    bool overlapsRegion(const Triangle& triangle, uint32_t uvSet, const UVTransform* transform) const;
    // The same for corners already transformed.
    bool cornersOverlapRegion(const Vec2<float> corners[3]) const;
    // Whether a triangle can be baked: its raw corners finite and spanning
    // some area, and its corners and their area still finite in single
    // precision, and not zero, once the target's transform is applied. The
    // search holds only such triangles.
    static bool hasUsableUVs(const Vec2<float> raw[3], const Vec2<float> transformed[3]);

    const MeshSearchTree* getTree() const { return tree.get(); }

    // minimum u, minimum v, width, height
    float range[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float region[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::unique_ptr<MeshSearchTree> tree;
};

// Forgets the thread's cached triangle; done before every tile so that a
// tile's result never depends on which thread rendered the one before.
void clearMeshSearchCache(PassThreadData& threadData);

} // namespace zr
