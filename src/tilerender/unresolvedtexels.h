// The surfaces of a texture-bake target whose texels lie closer together
// than the floats where they lie: their shading points fall on a grid
// coarser than their texels, and no offset can make their bake right.
#pragma once

#include "platform/vec.h"
#include "scene/floatreach.h"
#include "tilerender/meshsearch.h"

#include <vector>

namespace zr {

struct UnresolvedTexels {
    const Instance* instance = nullptr;
    FloatReach reach;
    // The texels' mean extent along the grid's axis where it is narrower.
    double texel = 0.0;
};

// Over the target's surfaces `entries` (one without a uv transform bakes
// nothing), baked into a `resolution` image over `frame` in uv. An entry's
// triangles are walked only where floatsMayMatter says the spacing may
// come near its texels.
std::vector<UnresolvedTexels> findUnresolvedTexels(const std::vector<BakeInstanceEntry>& entries,
    const UVRange& frame, const Vec2<int>& resolution);

} // namespace zr
