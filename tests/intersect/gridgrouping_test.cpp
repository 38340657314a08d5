/*
 * Runs groupAlike over small hand-built triangle lists and checks how it sorts them into groups of
 * copies and near-copies. Each table row gives the triangles, the group expected for each and
 * whether each group holds exact copies. The helpers derive most triangles from one base triangle
 * by shifting it, moving single corners, or changing the order in which corners are listed. For
 * every group the test then works out the member count and the largest corner deviation itself and
 * holds the reported count and spread against them.
 */
#include "intersect/gridgrouping.h"
#include "intersect/intersecttriangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

using namespace zr;

namespace {

// Three corners as x, y, z triples in a row, so corner k starts at c[3 * k]; the helpers below
// rely on this layout.
struct Corners {
    float c[9];
};

// Groups `tris`; the triangles below with sides of about 4 are near-copies
// within 0.25 (an eighth of their shortest side, a power of two).
struct Grouping {
    std::vector<AlikeGroup> groups;
    std::vector<uint32_t> groupOf;
    bool repeated = false;
};

Grouping groupOf(const std::vector<Corners>& tris)
{
    // The elements are raw pointers into this store. A deque keeps them valid while emplace_back
    // adds more, where a growing vector would move its items. The store is gone after the return,
    // and the test reads only indices and numbers from the groups.
    std::deque<IntersectTriangle> store;
    std::vector<Intersectable*> elements;
    for (const Corners& t : tris) {
        store.emplace_back(Vec3<float>(t.c[0], t.c[1], t.c[2]), Vec3<float>(t.c[3], t.c[4], t.c[5]),
            Vec3<float>(t.c[6], t.c[7], t.c[8]), nullptr, nullptr);
        elements.push_back(&store.back());
    }
    Grouping g;
    g.repeated = groupAlike(elements, g.groups, g.groupOf);
    return g;
}

Corners moved(float dx, float dy, float dz)
{
    // The sides from the first corner are about 4.0 and 4.2 long. A shift moves every corner
    // alike, but the sums round in float, so the sides of a shifted triangle can differ in their
    // last bits.
    return Corners{{0.1f + dx, 0.1f + dy, 0.1f + dz, 4.1f + dx, 0.2f + dy, 0.1f + dz, 0.1f + dx, 4.3f + dy, 0.2f + dz}};
}

// The same triangle with each corner moved on its own, by d[3k..3k+2].
Corners cornersMoved(const float (&d)[9])
{
    Corners c = moved(0, 0, 0);
    for (int k = 0; k < 9; ++k) {
        c.c[k] += d[k];
    }
    return c;
}

// The same corners listed from the next corner, `by` times over.
Corners turned(const Corners& t, int by)
{
    Corners c;
    for (int k = 0; k < 9; ++k) {
        // Turning is cyclic, so the winding stays the same. With by = 1 the result starts at
        // t.c[3] and ends with t.c[0..2].
        c.c[k] = t.c[(k + 3 * by) % 9];
    }
    return c;
}

// The same corners listed the other way round: the triangle faces away.
Corners reversed(const Corners& t)
{
    // Swapping the second and third corners flips the winding, an order that no number of turns
    // can give.
    const Corners c{{t.c[0], t.c[1], t.c[2], t.c[6], t.c[7], t.c[8], t.c[3], t.c[4], t.c[5]}};
    return c;
}

} // namespace

TEST(GridGrouping, GroupsCopiesAndNearCopiesWithinTheirToleranceWhicheverCornersMoved)
{
    const float nan = std::nanf("");
    // Corners moved on their own by up to 0.2 (within the tolerance of
    // 0.25), across the multiples of 0.25 and 0.125 on every axis.
    const Corners scattered[] = {
        cornersMoved({0.02f, 0.03f, 0.01f, 0.19f, 0.01f, 0.04f, 0.0f, 0.2f, 0.02f}),
        cornersMoved({0.19f, 0.18f, 0.2f, 0.0f, 0.17f, 0.2f, 0.2f, 0.01f, 0.19f}),
        cornersMoved({0.1f, 0.0f, 0.15f, 0.08f, 0.2f, 0.0f, 0.12f, 0.09f, 0.1f}),
        cornersMoved({0.0f, 0.2f, 0.0f, 0.2f, 0.06f, 0.11f, 0.03f, 0.16f, 0.0f}),
    };
    struct Case {
        const char* name;
        std::vector<Corners> tris;
        // Each triangle's group, and whether each group is of copies.
        std::vector<uint32_t> groupOf;
        // The length is also the expected number of groups. A group with a single member counts as
        // copies.
        std::vector<bool> copies;
    };
    // Groups are numbered by first appearance. With shifts of 0, 0.3 and 0 in x the second
    // triangle exceeds 0.25 and opens group 1, while the third returns to group 0, giving {0, 1,
    // 0}. Triangles with the same corners in another cyclic order share a group, but that group is
    // not one of copies.
    const Case cases[] = {
        {"copies", {moved(0, 0, 0), moved(0, 0, 0), moved(0, 0, 0)}, {0, 0, 0}, {true}},
        {"near-copies moved as a whole", {moved(0, 0, 0), moved(0.05f, 0.01f, 0.02f), moved(0.1f, 0.12f, 0.1f)},
            {0, 0, 0}, {false}},
        {"a copy moved as a whole across a multiple of the tolerance",
            {moved(0, 0, 0), moved(0.2f, 0, 0), moved(0, 0, 0)}, {0, 0, 0}, {false}},
        {"a copy moved past the tolerance", {moved(0, 0, 0), moved(0.3f, 0, 0), moved(0, 0, 0)}, {0, 1, 0},
            {true, true}},
        {"near-copies with each corner moved on its own", {scattered[0], scattered[1], scattered[2], scattered[3]},
            {0, 0, 0, 0}, {false}},
        {"one corner moved past the tolerance",
            {moved(0, 0, 0), cornersMoved({0, 0, 0, 0, 0, 0, 0, 0.3f, 0}),
                cornersMoved({0, 0, 0, 0, 0, 0, 0, -0.1f, 0})},
            {0, 1, 0}, {false, true}},
        {"near-copies of two triangles taking turns",
            {moved(0, 0, 0), moved(2.0f, 0, 0), scattered[1], moved(2.2f, 0.1f, 0), scattered[3]}, {0, 1, 0, 1, 0},
            {false, false}},
        {"a copy of a near-copy", {moved(0, 0, 0), scattered[1], scattered[1]}, {0, 0, 0}, {false}},
        {"copies listing their corners from another corner",
            {moved(0, 0, 0), turned(moved(0, 0, 0), 1), turned(moved(0, 0, 0), 2)}, {0, 0, 0}, {false}},
        {"near-copies with each corner moved on its own, listed from another corner",
            {scattered[0], turned(scattered[1], 2), turned(scattered[2], 1), scattered[3]}, {0, 0, 0, 0}, {false}},
        {"copies listed the other way round, from any corner",
            {moved(0, 0, 0), reversed(moved(0, 0, 0)), turned(moved(0, 0, 0), 1),
                turned(reversed(moved(0, 0, 0)), 2), reversed(turned(moved(0, 0, 0), 1))},
            {0, 1, 0, 1, 1}, {false, false}},
        {"copies of a mesh of two triangles taking turns, each listed from another corner",
            {moved(0, 0, 0), moved(2.0f, 0, 0), turned(scattered[1], 1), turned(moved(2.1f, 0, 0), 2),
                turned(moved(0, 0, 0), 2), moved(2.0f, 0, 0)},
            {0, 1, 0, 1, 0, 1}, {false, false}},
        {"neighbours in a mesh of small triangles",
            {Corners{{0.1f, 0.1f, 0.1f, 0.11f, 0.1f, 0.1f, 0.1f, 0.11f, 0.1f}},
                Corners{{0.11f, 0.1f, 0.1f, 0.12f, 0.1f, 0.1f, 0.11f, 0.11f, 0.1f}}},
            {0, 1}, {true, true}},
        {"copies with a corner not a number",
            {Corners{{nan, 0.1f, 0.1f, 4.1f, 0.2f, 0.1f, 0.1f, 4.3f, 0.2f}},
                Corners{{nan, 0.1f, 0.1f, 4.1f, 0.2f, 0.1f, 0.1f, 4.3f, 0.2f}}},
            {0, 1}, {true, true}},
        {"copies of a triangle with a side of no length",
            {Corners{{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 4.3f, 0.2f}},
                Corners{{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 4.3f, 0.2f}}},
            {0, 1}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grouping g = groupOf(c.tris);
        EXPECT_EQ(g.groupOf, c.groupOf);
        EXPECT_EQ(g.groups.size(), c.copies.size());
        // The checks below index c.copies by group, so a wrong group count could read past its
        // end.
        if (g.groups.size() != c.copies.size()) {
            continue;
        }
        bool repeated = false;
        for (size_t k = 0; k < g.groups.size(); ++k) {
            EXPECT_EQ(g.groups[k].copies, c.copies[k]) << k;
            uint32_t count = 0;
            for (const uint32_t of : c.groupOf) {
                count += of == k;
            }
            EXPECT_EQ(g.groups[k].count, count) << k;
            EXPECT_EQ(c.groupOf[g.groups[k].first], k) << k;
            repeated = repeated || count > 1;
            // The spread holds every member's corners about the first's,
            // as the insertion rebuilds them, in the order that matches
            // (none for copies), and lies within the tolerance.
            auto rebuilt = [&](size_t t) {
                const Corners& in = c.tris[t];
                Corners r = in;
                for (int a = 0; a < 3; ++a) {
                    // Float subtraction and addition need not give the corner back exactly, so the
                    // deviation is measured on rebuilt corners; the first corner stays as given.
                    const float e1 = in.c[3 + a] - in.c[a], e2 = in.c[6 + a] - in.c[a];
                    r.c[3 + a] = in.c[a] + e1;
                    r.c[6 + a] = in.c[a] + e2;
                }
                return r;
            };
            const Corners first = rebuilt(g.groups[k].first);
            double farthest = 0.0;
            for (size_t t = 0; t < c.tris.size(); ++t) {
                if (g.groupOf[t] != k) {
                    continue;
                }
                const Corners member = rebuilt(t);
                double least = INFINITY;
                // Tries the three cyclic orders, never the reversed one. For a member made by
                // turned(t, 1), from = 6 lines it up with t.
                for (int from = 0; from < 9; from += 3) {
                    double most = 0.0;
                    for (int j = 0; j < 9; ++j) {
                        // The running maximum must stay the first argument: std::max returns it
                        // when the difference is NaN, so a NaN coordinate is passed over.
                        most = std::max(most, std::fabs(double(first.c[j]) - double(member.c[(from + j) % 9])));
                    }
                    least = std::min(least, most);
                }
                farthest = std::max(farthest, least);
            }
            // The spread is a bound, so it may exceed the measured deviation but must not fall
            // below it.
            EXPECT_GE(double(g.groups[k].spread), farthest) << k;
            EXPECT_LE(g.groups[k].spread, g.groups[k].copies ? 0.0f : 0.25f) << k;
        }
        EXPECT_EQ(g.repeated, repeated);
    }
}
