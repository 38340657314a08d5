// Grouping a crowded voxel's alike elements by hashing: plain triangles by
// the cells of their centres, each compared with the first of the groups
// near it, instance grids by their grid and matrices; one pass, each
// element looked up in a few cells at most.
#include "intersect/gridgrouping.h"

#include "intersect/intersectablestore.h"
#include "intersect/intersecttriangle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace zr {

namespace {

// The tolerance is at most this share of the triangle's shortest side.
constexpr double OWN_SIDE_SHARE = 1.0 / 8.0;
// The cells that hash the groups' centres are this many tolerances wide: a
// group whose first lies within the tolerance of an element has its centre
// in the element's own cell or, where the element's centre lies within a
// tolerance of a face, in the cell across it (about three cells looked at).
constexpr double CELL_TOLERANCES = 4.0;
// The groups an element is compared with at most: past them it starts its
// own group, so that a crowd of unlike triangles about one point is grouped
// in linear time.
constexpr int MOST_COMPARED = 32;
// Elements are fetched this far ahead of the one grouped.
constexpr uint32_t PREFETCH_AHEAD = 8;
// A cell's coordinates stay below this, so that they are whole numbers.
constexpr double MOST_CELL = 4503599627370496.0; // 2^52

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

uint64_t bitsHash(const IntersectInstanceGrid& g)
{
    uint64_t h = mixHash(1, uint64_t(reinterpret_cast<uintptr_t>(g.grid)));
    uint32_t bits[32];
    std::memcpy(bits, g.instance->matrix.m, sizeof(float) * 16);
    std::memcpy(bits + 16, g.instance->inverseMatrix.m, sizeof(float) * 16);
    for (const uint32_t b : bits) {
        h = mixHash(h, b);
    }
    return h;
}

// A plain triangle as near-copies are judged: its corners as the insertion
// rebuilds them (twice over, so that they are read from any corner in
// turn), its tolerance (a power of two, its exponent `level`) and its
// centre.
struct NearShape {
    double corner[18];
    double tolerance;
    int level;
    double centre[3];
};

// False when a corner is not finite or a side has no length (it is judged
// alone).
bool nearShape(const IntersectTriangle& t, NearShape& s)
{
    // Its shortest side, along the axis it is longest on: a mesh's
    // neighbouring triangles lie at least about that far apart.
    double side[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a) {
        const double e1 = std::fabs(double(t.e1[a])), e2 = std::fabs(double(t.e2[a]));
        const double e3 = std::fabs(double(t.e2[a]) - double(t.e1[a]));
        side[0] = e1 > side[0] ? e1 : side[0];
        side[1] = e2 > side[1] ? e2 : side[1];
        side[2] = e3 > side[2] ? e3 : side[2];
    }
    const double shortest =
        side[0] < side[1] ? (side[0] < side[2] ? side[0] : side[2]) : (side[1] < side[2] ? side[1] : side[2]);
    // A power of two, so that near-copies of slightly different sizes
    // share it; its steps lie at 4/3 of a power of two, away from round
    // sides and their rounding. Taken from the bits: the largest power of
    // two not above 3/4 of the side.
    const double scaled = shortest * 0.75;
    if (!(scaled >= DBL_MIN) || !(scaled <= DBL_MAX)) {
        return false;
    }
    uint64_t bits;
    std::memcpy(&bits, &scaled, sizeof(bits));
    bits &= 0x7FF0000000000000ull;
    double power;
    std::memcpy(&power, &bits, sizeof(power));
    s.level = int(bits >> 52);
    s.tolerance = power * OWN_SIDE_SHARE;
    for (int a = 0; a < 3; ++a) {
        const float c1 = t.p0[a] + t.e1[a], c2 = t.p0[a] + t.e2[a];
        s.corner[a] = s.corner[9 + a] = t.p0[a];
        s.corner[3 + a] = s.corner[12 + a] = c1;
        s.corner[6 + a] = s.corner[15 + a] = c2;
        s.centre[a] = (s.corner[a] + s.corner[3 + a] + s.corner[6 + a]) / 3.0;
        if (!(std::fabs(s.centre[a]) < MOST_CELL * s.tolerance)) {
            return false; // also not finite
        }
    }
    return true;
}

// Whether b's corners lie within a's tolerance of a's, b listing them from
// any of its corners: the same triangle, facing the same way, whichever
// corner a mesh's export starts it from. (Listed the other way round it
// faces away: not a near-copy.)
// `farthest` takes how far b's corner lies from a's at most.
bool within(const NearShape& a, const NearShape& b, double& farthest)
{
    if (a.level != b.level) {
        return false;
    }
    for (int from = 0; from < 9; from += 3) {
        int k = 0;
        double most = 0.0;
        for (; k < 9; ++k) {
            const double d = std::fabs(a.corner[k] - b.corner[from + k]);
            if (!(d <= a.tolerance)) {
                break;
            }
            most = d > most ? d : most;
        }
        if (k == 9) {
            farthest = most;
            return true;
        }
    }
    return false;
}

// A cell of the centres' hash, at the level of its tolerance.
struct CentreCell {
    int64_t c[3];
    int level;

    bool operator==(const CentreCell& o) const
    {
        return level == o.level && c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2];
    }
    uint64_t hash() const
    {
        uint64_t h = mixHash(3, uint64_t(int64_t(level)));
        for (const int64_t v : c) {
            h = mixHash(h, uint64_t(v));
        }
        return h;
    }
};

// Open addressing over group numbers; empty slots hold UINT32_MAX.
class GroupTable {
public:
    explicit GroupTable(uint32_t elements)
    {
        uint32_t mask = 15;
        while (mask + 1 < 2 * uint64_t(elements)) {
            mask = mask * 2 + 1;
        }
        slots.assign(size_t(mask) + 1, UINT32_MAX);
    }
    // fn(group) for the groups filed under `hash` (and others that share
    // its slots) until fn returns true; that group, or UINT32_MAX.
    template <class Fn>
    uint32_t find(uint64_t hash, const Fn& fn) const
    {
        const size_t mask = slots.size() - 1;
        for (size_t slot = size_t(hash) & mask; slots[slot] != UINT32_MAX; slot = (slot + 1) & mask) {
            if (fn(slots[slot])) {
                return slots[slot];
            }
        }
        return UINT32_MAX;
    }
    void add(uint64_t hash, uint32_t group)
    {
        const size_t mask = slots.size() - 1;
        size_t slot = size_t(hash) & mask;
        while (slots[slot] != UINT32_MAX) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = group;
    }

private:
    std::vector<uint32_t> slots;
};

} // namespace

bool groupAlike(
    const std::vector<Intersectable*>& elements, std::vector<AlikeGroup>& groups, std::vector<uint32_t>& groupOf)
{
    const uint32_t n = uint32_t(elements.size());
    groups.clear();
    groupOf.assign(n, 0);
    // Instance grids filed by their bits, plain triangles by their centres'
    // cells.
    GroupTable table(n);
    std::vector<uint64_t> hashOf;   // per group its key's hash
    std::vector<uint32_t> shapeOf;  // per group its near shape, or UINT32_MAX
    std::vector<NearShape> shapes;
    std::vector<CentreCell> cellOf; // per near shape its cell
    // Per group the group of the element after its latest: copies of a
    // whole mesh come in its order, copy after copy.
    std::vector<uint32_t> nextOf;
    std::vector<double> spreadOf; // per group its spread, before rounding
    bool repeated = false;
    uint32_t last = UINT32_MAX;
    uint32_t previous = UINT32_MAX; // the group of the element before
    NearShape shape;
    for (uint32_t k = 0; k < n; ++k) {
        // The elements lie all over the store, each read once here.
        if (k + PREFETCH_AHEAD < n) {
            _mm_prefetch(reinterpret_cast<const char*>(elements[k + PREFETCH_AHEAD]), _MM_HINT_T0);
        }
        const Intersectable* e = elements[k];
        const uint32_t kind = e->getType();
        uint32_t found = UINT32_MAX;
        double farthest = 0.0;
        uint64_t hash = 0;
        bool keyed = false;
        CentreCell own{};
        if (kind == KIND_TRIANGLE && nearShape(*static_cast<const IntersectTriangle*>(e), shape)) {
            keyed = true;
            // Alike triangles mostly come one after another, or in the same
            // order as the last time: the last group joined first, then the
            // one that came after the previous element's group before; then
            // the groups whose first's centre lies in its cell or, where it
            // lies within a tolerance of a face, across it.
            const uint32_t after = previous != UINT32_MAX ? nextOf[previous] : UINT32_MAX;
            for (const uint32_t g : {last, after}) {
                if (found == UINT32_MAX && g != UINT32_MAX && shapeOf[g] != UINT32_MAX &&
                    within(shapes[shapeOf[g]], shape, farthest)) {
                    found = g;
                }
            }
        }
        if (keyed && found == UINT32_MAX) {
            const double width = CELL_TOLERANCES * shape.tolerance;
            int64_t lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                const double x = shape.centre[a] / width;
                const double cell = std::floor(x);
                own.c[a] = int64_t(cell);
                // The tolerance, and the rounding of the centres.
                const double margin = (shape.tolerance + 1e-14 * std::fabs(shape.centre[a])) / width;
                lo[a] = own.c[a] - (x - cell < margin ? 1 : 0);
                hi[a] = own.c[a] + (cell + 1.0 - x < margin ? 1 : 0);
            }
            own.level = shape.level;
            hash = own.hash();
            int compared = 0;
            for (int64_t z = lo[2]; z <= hi[2] && found == UINT32_MAX; ++z) {
                for (int64_t y = lo[1]; y <= hi[1] && found == UINT32_MAX; ++y) {
                    for (int64_t x = lo[0]; x <= hi[0] && found == UINT32_MAX; ++x) {
                        const CentreCell cell{{x, y, z}, shape.level};
                        found = table.find(cell == own ? hash : cell.hash(), [&](uint32_t g) {
                            const uint32_t s = shapeOf[g];
                            if (s == UINT32_MAX || compared >= MOST_COMPARED || !(cellOf[s] == cell)) {
                                return false;
                            }
                            ++compared;
                            return within(shapes[s], shape, farthest);
                        });
                    }
                }
            }
        }
        if (kind == KIND_INSTANCE_GRID) {
            keyed = true;
            const IntersectInstanceGrid& grid = *static_cast<const IntersectInstanceGrid*>(e);
            hash = bitsHash(grid);
            found = table.find(hash, [&](uint32_t g) {
                const Intersectable* first = elements[groups[g].first];
                return hashOf[g] == hash && shapeOf[g] == UINT32_MAX && first->getType() == KIND_INSTANCE_GRID &&
                       sameInstanceGrid(grid, *static_cast<const IntersectInstanceGrid*>(first));
            });
        }
        if (found != UINT32_MAX) {
            AlikeGroup& group = groups[found];
            if (group.copies && kind == KIND_TRIANGLE) {
                group.copies = sameBits(*static_cast<const IntersectTriangle*>(e),
                    *static_cast<const IntersectTriangle*>(elements[group.first]));
            }
            spreadOf[found] = std::max(spreadOf[found], farthest);
            ++group.count;
            groupOf[k] = found;
            if (previous != UINT32_MAX) {
                nextOf[previous] = found;
            }
            previous = found;
            last = found;
            repeated = true;
            continue;
        }
        const uint32_t g = uint32_t(groups.size());
        groupOf[k] = g;
        groups.push_back(AlikeGroup{k, 1, true, 0.0f});
        hashOf.push_back(hash);
        shapeOf.push_back(UINT32_MAX);
        nextOf.push_back(UINT32_MAX);
        spreadOf.push_back(0.0);
        if (previous != UINT32_MAX) {
            nextOf[previous] = g;
        }
        previous = g;
        last = UINT32_MAX;
        if (keyed) {
            if (kind == KIND_TRIANGLE) {
                shapeOf[g] = uint32_t(shapes.size());
                shapes.push_back(shape);
                cellOf.push_back(own);
            }
            table.add(hash, g);
            last = g;
        }
    }
    // Rounded up into floats.
    for (size_t g = 0; g < groups.size(); ++g) {
        const float spread = float(spreadOf[g]);
        groups[g].spread = double(spread) < spreadOf[g] ? std::nextafter(spread, FLT_MAX) : spread;
    }
    return repeated;
}

} // namespace zr
