// Alike elements among a crowded voxel's: copies and near-copies of plain
// triangles, copies of instance grids. A nested grid cannot separate them,
// so its build judges them from one of each.
#pragma once

#include <cstdint>
#include <vector>

namespace zr {

class Intersectable;

// Elements alike: the first (its place in the voxel), how many there are,
// whether they are copies (alike in all that insertion reads of them) or
// near-copies, and how far at most a near-copy's corner lies from the
// first's corner it matches, on any axis (0 for copies).
struct AlikeGroup {
    uint32_t first;
    uint32_t count;
    bool copies;
    float spread;
};

// Sorts `elements` into groups of alike ones in one pass, in order: each
// element joins a group it matches (the last one joined, where it matches
// that, else the one that followed the previous element's group last
// time, where it matches that) or starts one, so that the groups are the
// same on every thread count. groupOf[k] names element k's group. Plain
// triangles are near-copies of a group's first when each of their corners
// lies within a tolerance of its corner on every axis, whichever corners
// moved and whichever corner they are listed from (turning the same way:
// listed the other way round a triangle faces away, and is not one): about
// an eighth of the triangle's shortest side (a power of two, the same for
// both), so that a mesh's neighbouring triangles never match. Copies are
// alike in every bit, their corners listed from the same one. True when
// some group holds two.
bool groupAlike(
    const std::vector<Intersectable*>& elements, std::vector<AlikeGroup>& groups, std::vector<uint32_t>& groupOf);

} // namespace zr
