// Alike elements among a crowded voxel's: copies and near-copies of plain
// triangles, copies of instance grids. A nested grid cannot separate them,
// so its build judges them from one of each.
#pragma once

#include <cstdint>
#include <vector>

namespace zr {

class Intersectable;

// Elements alike: the first (its place in the voxel), how many there are,
// and whether they are copies (alike in all that insertion reads of them)
// or near-copies.
struct AlikeGroup {
    uint32_t first;
    uint32_t count;
    bool copies;
};

// The lattice near-copies are judged on: plain triangles are near-copies
// when their first corners fall in the same lattice cell and so do their
// edges (a moved copy keeps its edges), its spacing per axis at most
// `spacing` and at most an eighth of the triangle's shortest side (a
// mesh's neighbouring triangles never share all three).
struct NearCopyLattice {
    float origin[3];
    float spacing[3];
};

// Sorts `elements` into groups of alike ones in one pass, in order: each
// element joins the group it matches or starts one, so that the groups are
// the same on every thread count. groupOf[k] names element k's group.
// True when some group holds two.
bool groupAlike(const std::vector<Intersectable*>& elements, const NearCopyLattice& lattice,
    std::vector<AlikeGroup>& groups, std::vector<uint32_t>& groupOf);

} // namespace zr
