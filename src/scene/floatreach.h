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
// distance) nearest the instance's surface, where it lies no farther than
// `within` from a triangle and not within `flush` of it (a light on the surface, a
// panel modelled in its ceiling's plane, sends its light away from it); a
// light that near is passed by a ray that leaves the surface a float
// spacing off it. The triangles are walked only for lights within `within`
// of the instance's box.
struct NearLight {
    const LightSource* light = nullptr;
    double distance = 0.0;
};
std::optional<NearLight> nearestLight(
    const Instance& instance, const std::vector<LightSource*>& lights, double within, double flush);

// How many float spacings off a surface a light is passed by a ray that
// leaves it: shadow rays are aimed from their moved start at the light, so
// only a light no farther than the start moves, a spacing, is passed. A
// plate a spacing under a lamp at 1e7 is; the example room at 1e5 along a
// diagonal (its lamp 0.0095, 1.2 spacings, from its ceiling) bakes within
// 4.2 % of the room at the origin; at 1e6 (0.17 spacings) it does not.
constexpr double LIGHT_REACH_SPACINGS = 1.0;
// A light nearer a triangle than this share of a spacing lies on it.
constexpr double LIGHT_FLUSH_SPACINGS = 1.0 / 16.0;

// The distance from p to the triangle abc, in double precision.
double triangleDistance(const double p[3], const double a[3], const double b[3], const double c[3]);

} // namespace zr
