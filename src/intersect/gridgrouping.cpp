// Grouping a crowded voxel's alike elements by hashing: near-copies by the
// lattice cells of their corners, instance grids by their grid and
// matrices; one pass, each element looked up once.
#include "intersect/gridgrouping.h"

#include "intersect/intersectablestore.h"
#include "intersect/intersecttriangle.h"

#include <cmath>
#include <cstring>

namespace zr {

namespace {

// A lattice spacing is at most this share of the triangle's shortest side.
constexpr double OWN_SIDE_SHARE = 1.0 / 8.0;

// What decides a group: for a plain triangle the lattice cells of its
// corners and the spacings that cut them; for an instance grid its hash
// (the first element decides).
struct GroupKey {
    bool triangle;
    double cell[12];
    uint64_t hash;

    bool operator==(const GroupKey& o) const
    {
        return triangle == o.triangle && hash == o.hash &&
               (!triangle || std::memcmp(cell, o.cell, sizeof(cell)) == 0);
    }
};

uint64_t mixHash(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

// What the insertion reads of a plain triangle: its corner and edges.
bool sameBits(const IntersectTriangle& a, const IntersectTriangle& b)
{
    return std::memcmp(a.p0, b.p0, sizeof(a.p0)) == 0 && std::memcmp(a.e1, b.e1, sizeof(a.e1)) == 0 &&
           std::memcmp(a.e2, b.e2, sizeof(a.e2)) == 0;
}

bool sameInstanceGrid(const IntersectInstanceGrid& a, const IntersectInstanceGrid& b)
{
    return a.grid == b.grid && std::memcmp(a.instance->matrix.m, b.instance->matrix.m, sizeof(float) * 16) == 0 &&
           std::memcmp(a.instance->inverseMatrix.m, b.instance->inverseMatrix.m, sizeof(float) * 16) == 0;
}

// The triangle's key: the lattice cells of its first corner and of its
// two edges (a moved copy keeps its edges), so that near-copies moved by
// up to a few spacings fall in a few groups. False when a corner or edge
// is not finite or a side has no length (it stays alone).
bool triangleKey(const IntersectTriangle& t, const NearCopyLattice& lattice, GroupKey& key)
{
    // Its shortest side, along the axis it is longest on: a mesh's
    // neighbouring triangles lie at least about that far apart.
    double side[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a) {
        side[0] = std::fmax(side[0], std::fabs(double(t.e1[a])));
        side[1] = std::fmax(side[1], std::fabs(double(t.e2[a])));
        side[2] = std::fmax(side[2], std::fabs(double(t.e2[a]) - double(t.e1[a])));
    }
    const double shortest = std::fmin(side[0], std::fmin(side[1], side[2]));
    if (!(shortest > 0.0) || !std::isfinite(shortest)) {
        return false;
    }
    // A power of two, so that near-copies of slightly different sizes
    // share it; its steps lie at 4/3 of a power of two, away from round
    // sides and their rounding.
    const double own = std::ldexp(1.0, std::ilogb(shortest * 0.75)) * OWN_SIDE_SHARE;
    key.triangle = true;
    key.hash = 2;
    for (int a = 0; a < 3; ++a) {
        const double spacing = std::fmin(double(lattice.spacing[a]), own);
        if (!(spacing > 0.0) || !std::isfinite(spacing)) {
            return false;
        }
        key.cell[9 + a] = spacing;
        // Edges are measured from half a spacing below 0, so that edges of
        // round lengths (a multiple of the spacing) and their rounding lie
        // mid-cell.
        const double v[3] = {double(t.p0[a]) - double(lattice.origin[a]), double(t.e1[a]) + 0.5 * spacing,
            double(t.e2[a]) + 0.5 * spacing};
        for (int k = 0; k < 3; ++k) {
            const double q = std::floor(v[k] / spacing);
            if (!std::isfinite(q)) {
                return false;
            }
            key.cell[3 * k + a] = q + 0.0; // no -0
        }
    }
    for (const double v : key.cell) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        key.hash = mixHash(key.hash, bits);
    }
    return true;
}

void instanceGridKey(const IntersectInstanceGrid& g, GroupKey& key)
{
    key.triangle = false;
    uint64_t h = mixHash(1, uint64_t(reinterpret_cast<uintptr_t>(g.grid)));
    uint32_t bits[32];
    std::memcpy(bits, g.instance->matrix.m, sizeof(float) * 16);
    std::memcpy(bits + 16, g.instance->inverseMatrix.m, sizeof(float) * 16);
    for (const uint32_t b : bits) {
        h = mixHash(h, b);
    }
    key.hash = h;
}

} // namespace

bool groupAlike(const std::vector<Intersectable*>& elements, const NearCopyLattice& lattice,
    std::vector<AlikeGroup>& groups, std::vector<uint32_t>& groupOf)
{
    const uint32_t n = uint32_t(elements.size());
    groups.clear();
    groupOf.assign(n, 0);
    std::vector<GroupKey> keys;
    // Open addressing over the groups that have a key; empty slots hold
    // UINT32_MAX.
    uint32_t mask = 15;
    while (mask + 1 < 2 * uint64_t(n)) {
        mask = mask * 2 + 1;
    }
    std::vector<uint32_t> slots(size_t(mask) + 1, UINT32_MAX);
    std::vector<uint32_t> keyOf; // per group its key's index, or UINT32_MAX
    bool repeated = false;
    GroupKey key;
    uint32_t last = UINT32_MAX;
    for (uint32_t k = 0; k < n; ++k) {
        const Intersectable* e = elements[k];
        const uint32_t kind = e->getType();
        bool keyed = false;
        if (kind == KIND_TRIANGLE) {
            keyed = triangleKey(*static_cast<const IntersectTriangle*>(e), lattice, key);
        } else if (kind == KIND_INSTANCE_GRID) {
            instanceGridKey(*static_cast<const IntersectInstanceGrid*>(e), key);
            keyed = true;
        }
        auto matches = [&](uint32_t g) {
            if (keyOf[g] == UINT32_MAX || !(keys[keyOf[g]] == key)) {
                return false;
            }
            return key.triangle || sameInstanceGrid(*static_cast<const IntersectInstanceGrid*>(e),
                                       *static_cast<const IntersectInstanceGrid*>(elements[groups[g].first]));
        };
        int64_t found = -1;
        size_t slot = 0;
        if (keyed) {
            // Alike elements mostly come one after another.
            if (last != UINT32_MAX && matches(last)) {
                found = last;
            } else {
                for (slot = size_t(key.hash & mask); slots[slot] != UINT32_MAX; slot = (slot + 1) & mask) {
                    if (matches(slots[slot])) {
                        found = slots[slot];
                        break;
                    }
                }
            }
        }
        if (found >= 0) {
            AlikeGroup& group = groups[size_t(found)];
            if (group.copies && kind == KIND_TRIANGLE) {
                group.copies = sameBits(*static_cast<const IntersectTriangle*>(e),
                    *static_cast<const IntersectTriangle*>(elements[group.first]));
            }
            ++group.count;
            groupOf[k] = uint32_t(found);
            last = uint32_t(found);
            repeated = true;
            continue;
        }
        const uint32_t g = uint32_t(groups.size());
        groupOf[k] = g;
        groups.push_back(AlikeGroup{k, 1, true});
        if (keyed) {
            keyOf.push_back(uint32_t(keys.size()));
            keys.push_back(key);
            slots[slot] = g;
            last = g;
        } else {
            keyOf.push_back(UINT32_MAX);
            last = UINT32_MAX;
        }
    }
    return repeated;
}

} // namespace zr
