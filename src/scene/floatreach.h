// How finely single-precision floats resolve an instance where it lies.
// Floats lie a spacing apart that grows with their size: far from the
// origin an instance's triangles or texels can be narrower than it, and
// then no bake of it can be right. The sizes here are measured in the
// instance's own frame scaled by its placement, before the world's
// rounding, so that an instance whose corners fell together (moved along
// its own plane, or along every axis) still shows the size it was meant to
// have. Walking the triangles costs a bake of a large scene a noticeable
// part of its set-up, so `floatsMayMatter` first says, from the world box
// alone, whether the walk can find anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zr {

class Instance;
class LightSource;

struct FloatReach {
    // The largest magnitude of a coordinate of the instance's world box.
    float extent = 0.0f;
    // The float spacing there (see surfaceOffsetFloor).
    float spacing = 0.0f;
    // The spacing of each axis's largest magnitude: a step along an axis
    // near the origin is resolved however far the others reach.
    double axis[3] = {0.0, 0.0, 0.0};
};

FloatReach floatReach(const Instance& instance);

// Whether the floats' spacing may come near the size of the instance's
// triangles or texels, given how many of them lie `across` its world box:
// true where the box's diagonal shared out `across` ways is within 1,024
// spacings. A layout more than 1,024 times denser somewhere than its box
// and count tell goes unseen. Near the origin, where the spacing is about
// 1e-7 of an instance's place and so of its size, only an instance with
// some ten thousand texels across it (a hundred million triangles) needs
// the walk.
bool floatsMayMatter(const Instance& instance, const FloatReach& reach, double across);

// The size of the instance's mean triangle, sqrt(2 area / count); nullopt
// without triangles.
std::optional<double> meanTriangleSize(const Instance& instance);

// The mean distance in the world between neighbouring texel centres along
// each axis of the texel grid, over every texel the instance's triangles
// cover (a triangle counts by its texels).
struct TexelExtent {
    double u = 0.0;
    double v = 0.0;
    // The mean magnitude of each world axis's part of those steps.
    double uAxis[3] = {0.0, 0.0, 0.0};
    double vAxis[3] = {0.0, 0.0, 0.0};

    double narrowest() const { return u < v ? u : v; }
    // Whether a step along u and one along v each move the shading point
    // by a spacing or more along some axis: a thin strip far along its
    // length keeps the texels across it apart (their axis lies near the
    // origin), and its long texels are wide enough along the far one.
    bool resolvedBy(const FloatReach& reach) const;
};

// Over the instance's uv set `uvSet`, taken into texel units by the 2 x 2
// `toTexels` (row after row; an offset changes no extent); nullopt when
// the set does not exist or its triangles cover no texel.
std::optional<TexelExtent> meanTexelExtent(const Instance& instance, uint32_t uvSet, const double toTexels[4]);

// The texels across the box of the instance's uv set `uvSet` in the same
// units: the larger of its width and height there; nullopt when the shape
// keeps no box of that set.
std::optional<double> texelsAcross(const Instance& instance, uint32_t uvSet, const double toTexels[4]);

// The light of `lights` (point, spot and area lights: those with a
// distance) nearest the instance's surface, where it lies within `within`
// of a triangle; a light that near is passed by a ray that leaves the
// surface a few float spacings off it. The triangles are walked only for
// lights within `within` of the instance's box.
struct NearLight {
    const LightSource* light = nullptr;
    double distance = 0.0;
};
std::optional<NearLight> nearestLight(
    const Instance& instance, const std::vector<LightSource*>& lights, double within);

// How many float spacings a ray's start may move along it off a surface
// far from the origin (surfaceOffset.h: up to four along a slanting ray,
// doubled where the rounding took some back): a light nearer than this
// many spacings is passed.
constexpr double LIGHT_REACH_SPACINGS = 8.0;

} // namespace zr
