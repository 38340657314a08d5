// One triangle of a bake target as the UV mesh search files and returns it,
// and the per-thread cache of the last triangle a point lookup found.
// Forward declarations only: the pass thread data holds the cache.
#pragma once

#include <cstdint>

namespace zr {

class DisplacementShaderInterface;
class Instance;
class Triangle;
class UVTransform;

struct MeshSearchElement {
    const Instance* instance;
    // The material's render-time displacement, or null.
    const DisplacementShaderInterface* displacement;
    uint32_t uvSetIndex;
    uint32_t tangentSetIndex;
    // Found by the texel square only: the texel centre lies outside every
    // triangle.
    bool foundByTexelBox;
    // Maps the shape's uvs into the texture; null for none.
    const UVTransform* uvTransform;
    const Triangle* triangle;
};

// Zeroed when made: no valid entry.
struct MeshSearchCache {
    MeshSearchElement element;
    bool valid;

    void clear() { valid = false; }
};

} // namespace zr
