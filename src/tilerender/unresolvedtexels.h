// The surfaces a bake cannot make right because floats lie too far apart
// where they are: texels of a texture-bake target closer together than the
// floats along every axis they step along (their shading points fall on a
// grid coarser than their texels), or, for every kind of bake, a light so
// near the surface that a ray leaving it a float spacing off starts past
// the light. No offset can make such a bake right; the run says so.
#pragma once

#include "platform/vec.h"
#include "scene/floatreach.h"
#include "tilerender/meshsearch.h"

#include <set>
#include <string>
#include <vector>

namespace zr {

class LightSource;

struct UnresolvedTexels {
    const Instance* instance = nullptr;
    FloatReach reach;
    // The texels' mean extent along the grid's axis where it is narrower;
    // 0 where the texels are resolved (or there are none).
    double texel = 0.0;
    // The light too near, and how near; null where none is.
    const LightSource* light = nullptr;
    double lightDistance = 0.0;
};

// The texel grid a texture bake lays over an instance: its entry's uv set
// and transform, the frame in uv and the image's resolution.
struct TexelGrid {
    const BakeInstanceEntry* entry = nullptr;
    UVRange frame;
    Vec2<int> resolution;
};

// The one measure every kind of bake judges its instances by: the texels of
// `grid` (a texture bake's; null for vertices, points and a camera's view),
// walked only where floatsMayMatter says the spacing may come near them,
// then the lights of `lights` within LIGHT_REACH_SPACINGS spacings of the
// surface. Nullopt where the instance bakes as it would at the origin.
std::optional<UnresolvedTexels> judgeFarSurface(
    const Instance& instance, const std::vector<LightSource*>& lights, const TexelGrid* grid);

// Over the target's surfaces `entries` (one without a uv transform bakes
// nothing), baked into a `resolution` image over `frame` in uv.
std::vector<UnresolvedTexels> findUnresolvedTexels(const std::vector<BakeInstanceEntry>& entries,
    const UVRange& frame, const Vec2<int>& resolution, const std::vector<LightSource*>& lights);

// Logs the warning for `far` unless `warned` already holds its instance:
// once per instance per run, for every kind of bake.
void warnFarSurface(const UnresolvedTexels& far, std::set<const Instance*>& warned);

// Judges and warns of each instance of `instances` (vertices, points, a
// camera's view).
void warnFarSurfaces(const std::vector<const Instance*>& instances, const std::vector<LightSource*>& lights,
    std::set<const Instance*>& warned);

} // namespace zr
