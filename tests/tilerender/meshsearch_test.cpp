/*
 * Tests a quadtree over triangles in UV space and the search that builds it from atlas entries.
 * The plane geometry helpers come first, since the tree's placement and lookups rest on such
 * tests; then the tree is compared with a linear scan, and last the search with its winding rule,
 * cache, texel box fallback and range reports. Triangles are inserted as kind 0 or kind 1, and a
 * lookup prefers kind 0. In the tree tests the order is setRoot, insert, finish, and then queries.
 */
#include "tilerender/meshsearch.h"
#include "tilerender/meshsearchtree.h"
#include "tilerender/uvtests2d.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using namespace zr;
using namespace uvtest;

using V = Vec2<float>;

TEST(UVTests2D, PointInTriangle)
{
    // A right triangle with unit legs, whose hypotenuse is x + y = 1. Points on the border count
    // as inside, so neighbours sharing an edge leave no gap between them.
    const V a(0.0f, 0.0f), b(1.0f, 0.0f), c(0.0f, 1.0f);
    struct Case {
        V p;
        bool inside;
    } cases[] = {
        {{0.25f, 0.25f}, true}, {{0.5f, 0.5f}, true},   // on the hypotenuse
        {{0.0f, 0.0f}, true},   {{0.5f, 0.0f}, true},   // corner, edge
        {{0.6f, 0.6f}, false},  {{-0.01f, 0.5f}, false}, {{0.5f, 1.01f}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(pointInTriangle2D(k.p, a, b, c), k.inside) << k.p.x << ", " << k.p.y;
        // Either winding.
        EXPECT_EQ(pointInTriangle2D(k.p, a, c, b), k.inside) << k.p.x << ", " << k.p.y;
    }
    // No area, no inside.
    EXPECT_FALSE(pointInTriangle2D(V(0.5f, 0.0f), a, b, V(2.0f, 0.0f)));
}

TEST(UVTests2D, BoxesAndSegments)
{
    // Here the hypotenuse is x + y = 4, so the box from (3, 3) misses it, its nearest corner
    // summing to 6.
    const V a(0.0f, 0.0f), b(4.0f, 0.0f), c(0.0f, 4.0f);
    struct Case {
        V bmin, bmax;
        bool overlaps, inside;
    } cases[] = {
        {{-1.0f, -1.0f}, {0.5f, 0.5f}, true, false},  // holds corner a
        {{1.0f, -1.0f}, {2.0f, 1.0f}, true, false},   // edge a b crosses the box
        {{0.5f, 0.5f}, {1.0f, 1.0f}, false, true},    // wholly inside: not an overlap
        {{3.0f, 3.0f}, {4.0f, 4.0f}, false, false},   // beyond the hypotenuse
        {{-2.0f, -2.0f}, {-1.0f, -1.0f}, false, false},
        {{4.0f, -1.0f}, {5.0f, 1.0f}, true, false},   // corner b on the box's minimum side
        {{3.0f, -1.0f}, {4.0f, 1.0f}, true, false},   // corner b on its maximum side: edges still cross
    };
    for (const Case& k : cases) {
        // Overlap asks whether the triangle's border meets the box, and containment whether the
        // box lies within. They exclude each other in this table, so a caller that wants any
        // contact has to ask both.
        EXPECT_EQ(boxOverlapsTriangle2D(k.bmin, k.bmax, a, b, c), k.overlaps) << k.bmin.x << ", " << k.bmin.y;
        EXPECT_EQ(boxInsideTriangle2D(k.bmin, k.bmax, a, b, c), k.inside) << k.bmin.x << ", " << k.bmin.y;
    }
    struct SegmentCase {
        V p1, p2, q1, q2;
        bool meet;
    } segments[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {{0, 0}, {1, 1}, {1, 1}, {2, 0}, true},   // shared end point
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false},  // parallel
        {{0, 0}, {2, 0}, {0, 0}, {2, 0}, false},  // collinear counts as parallel
        {{0, 0}, {1, 1}, {2, 0}, {3, -1}, false},
        {{2, 2}, {0, 0}, {2, 0}, {0, 2}, true},   // reversed: negative denominator
    };
    for (const SegmentCase& s : segments) {
        // Parallel segments count as not meeting, even when they coincide, because no single
        // crossing point exists.
        EXPECT_EQ(segmentsIntersect2D(s.p1, s.p2, s.q1, s.q2), s.meet) << s.p1.x << " " << s.q1.x << " " << s.q1.y;
    }
}

TEST(UVTests2D, IntersectRects)
{
    struct Case {
        UVRange a, b, expected;
    } cases[] = {
        {{0, 0, 1, 1, true}, {0.5f, 0.25f, 2, 2, true}, {0.5f, 0.25f, 1, 1, true}},
        {{0, 0, 1, 1, true}, {0.25f, 0.25f, 0.5f, 0.5f, true}, {0.25f, 0.25f, 0.5f, 0.5f, true}},
        // Disjoint: degenerate at the minimum corner.
        {{0, 0, 1, 1, true}, {2, 3, 4, 5, true}, {2, 3, 2, 3, false}},
        {{0, 0, 1, 1, true}, {1, 0, 2, 1, true}, {1, 0, 1, 1, true}},  // touching edge
    };
    for (const Case& k : cases) {
        // The result takes the larger minimum and the smaller maximum. For [0, 1] and [2, 4] that
        // would be 2 and 1, so the maximum is pulled up to 2 and the range marked invalid. Exact
        // comparison works because the bounds are picked from the inputs, not computed.
        const UVRange r = intersectRects(k.a, k.b);
        EXPECT_EQ(r.uMin, k.expected.uMin);
        EXPECT_EQ(r.vMin, k.expected.vMin);
        EXPECT_EQ(r.uMax, k.expected.uMax);
        EXPECT_EQ(r.vMax, k.expected.vMax);
        EXPECT_EQ(r.valid, k.expected.valid);
    }
}

// Pairs a stored element with the kind it was inserted as, because the tree's element list is read
// back without it. The pointer leads into the tree's own list, so a reference is good just as long
// as the tree.
struct Reference {
    const MeshSearchElement* element;
    uint32_t kind;
};

// The first kind-0 triangle containing p, else the first kind-1 one.
const MeshSearchElement* bruteForce(const std::vector<Reference>& all, const V& p)
{
    // Finishing the whole scan for kind 0 first keeps an earlier kind-1 triangle from winning.
    for (uint32_t kind = 0; kind < 2; ++kind) {
        for (const Reference& r : all) {
            V c[3];
            transformedCornerUVs(*r.element, c);
            if (r.kind == kind && pointInTriangle2D(p, c[0], c[1], c[2])) {
                return r.element;
            }
        }
    }
    return nullptr;
}

TEST(MeshSearchTree, AgreesWithBruteForceOnAJitteredMeshFromSeveralThreads)
{
    // A fixed seed gives the same mesh and the same points on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    UVMeshes meshes;
    std::vector<uint32_t> indices;
    const std::vector<V> uvs = jitteredGrid(40, rng, indices);
    Shape* shape = meshes.shape("grid", uvs, indices);
    Instance* instance = meshes.instance("grid", shape);
    MeshSearchTree tree;
    tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
    // Elements keep the triangle's address, so the shape must outlive the tree; the mesh holder is
    // declared first for that reason.
    for (const Triangle& t : shape->triangles) {
        tree.insert(MeshSearchElement{instance, nullptr, 0, 0, false, nullptr, &t}, 0);
    }
    tree.finish();
    EXPECT_GT(tree.depth, 2u);
    // A split turns one leaf into four, a gain of three, starting from the single root leaf. Five
    // inner nodes would thus give 16 leaves.
    EXPECT_EQ(tree.leafCount, 1 + 3 * tree.nodeCount);
    std::vector<Reference> all;
    for (const MeshSearchElement& e : tree.getElements()) {
        all.push_back(Reference{&e, 0});
    }
    // Reaches 0.05 past the unit square on each side, so lookups outside the root are tried as
    // well.
    std::uniform_real_distribution<float> unit(-0.05f, 1.05f);
    std::vector<V> points(3000);
    for (V& p : points) {
        p = V(unit(rng), unit(rng));
    }
    std::vector<const Triangle*> expected;
    // Worked out before the threads start, so they share the expectations and the tree for reading
    // alone.
    for (const V& p : points) {
        const MeshSearchElement* e = bruteForce(all, p);
        expected.push_back(e ? e->triangle : nullptr);
    }
    // One counter per thread, so no lock is needed; the checks wait until all threads have been
    // joined.
    int failures[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A step of 2 from start t sends threads 0 and 2 over the even points and threads 1
            // and 3 over the odd ones, so nearly all points are looked up by two threads.
            for (size_t i = size_t(t); i < points.size(); i += 2) {
                MeshSearchElement out{};
                const bool found = tree.findPoint(tree.getRoot(), points[i], out);
                // The very same triangle is demanded here, unlike in the overlapping set of the
                // next test, where agreement on the kind is enough.
                if (found != (expected[i] != nullptr) || (found && out.triangle != expected[i])) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

TEST(MeshSearchTree, OverlappingTrianglesOfBothKindsPreferKindZero)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<V> uvs;
    std::vector<uint32_t> indices;
    // Corners lie within 0.1 of a random centre along each axis, so 300 such triangles overlap
    // often and come in both windings. No vertex is shared between them.
    for (uint32_t t = 0; t < 300; ++t) {
        const V c(unit(rng), unit(rng));
        for (int k = 0; k < 3; ++k) {
            uvs.push_back(V(c.x + 0.2f * (unit(rng) - 0.5f), c.y + 0.2f * (unit(rng) - 0.5f)));
            indices.push_back(uint32_t(uvs.size() - 1));
        }
    }
    UVMeshes meshes;
    Shape* shape = meshes.shape("soup", uvs, indices);
    Instance* instance = meshes.instance("soup", shape);
    MeshSearchTree tree;
    tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
    for (const Triangle& t : shape->triangles) {
        V c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = t.getVertexUV(k, 0);
        }
        // The cross product of two edges is twice the signed area: positive for counter-clockwise
        // corners, which are entered as kind 1 here.
        tree.insert(MeshSearchElement{instance, nullptr, 0, 0, false, nullptr, &t},
            cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) > 0.0f ? 1 : 0);
    }
    tree.finish();
    std::vector<Reference> all;
    for (const MeshSearchElement& e : tree.getElements()) {
        V c[3];
        rawCornerUVs(e, c);
        // The kind is worked out again from the untransformed corners, by the same formula as at
        // insertion, so both sides agree on it.
        all.push_back(Reference{&e, cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) > 0.0f ? 1u : 0u});
    }
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        const V p(unit(rng), unit(rng));
        const MeshSearchElement* expected = bruteForce(all, p);
        MeshSearchElement out{};
        const bool found = tree.findPoint(tree.getRoot(), p, out);
        // Has to stop the test on a mismatch, because the code below reads through the expected
        // pointer once a hit is found.
        ASSERT_EQ(found, expected != nullptr);
        if (!found) {
            continue;
        }
        ++checked;
        V c[3];
        transformedCornerUVs(out, c);
        EXPECT_TRUE(pointInTriangle2D(p, c[0], c[1], c[2]));
        // Which triangle may differ where several overlap; the kind may not.
        rawCornerUVs(out, c);
        const uint32_t kind = cross2D(sub2D(c[1], c[0]), sub2D(c[2], c[0])) > 0.0f ? 1 : 0;
        V e[3];
        rawCornerUVs(*expected, e);
        EXPECT_EQ(kind, cross2D(sub2D(e[1], e[0]), sub2D(e[2], e[0])) > 0.0f ? 1u : 0u);
    }
    // Guards against a run in which nearly all points miss and the comparisons above prove
    // nothing.
    EXPECT_GT(checked, 500);
}

TEST(MeshSearchTree, LeavesAndLimits)
{
    UVMeshes meshes;
    // 20 small triangles: one leaf.
    {
        std::vector<V> uvs;
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < 20; ++i) {
            // Triangles start 0.04 apart and are 0.03 wide, so they stay clear of each other, and
            // the last ends at 0.79, still inside the root.
            const float x = 0.04f * float(i);
            uvs.insert(uvs.end(), {V(x, 0.1f), V(x + 0.03f, 0.1f), V(x, 0.13f)});
            indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
        }
        // A zero-area triangle is neither stored nor counted.
        uvs.insert(uvs.end(), {V(0.5f, 0.5f), V(0.6f, 0.6f), V(0.7f, 0.7f)});
        indices.insert(indices.end(), {60, 61, 62});
        Shape* shape = meshes.shape("small", uvs, indices);
        MeshSearchTree tree;
        tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
        for (const Triangle& t : shape->triangles) {
            tree.insert(MeshSearchElement{nullptr, nullptr, 0, 0, false, nullptr, &t}, 0);
        }
        tree.finish();
        EXPECT_EQ(tree.depth, 0u);
        EXPECT_EQ(tree.nodeCount, 0u);
        EXPECT_EQ(tree.leafCount, 1u);
        EXPECT_EQ(tree.elementCount[0], 20u);
        EXPECT_EQ(tree.getElements().size(), 20u);
        // The first index is the kind and the second the depth, so all twenty sit in the root
        // leaf.
        EXPECT_EQ(tree.depthElementCount[0][0], 20u);
    }
    // 40 small triangles and one covering the whole root: the root stays a
    // leaf holding only the cover.
    {
        // The cover's long edge is x + y = 2.9, while the root's farthest corner (1, 1) sums to 2,
        // so the whole root lies inside it.
        std::vector<V> uvs = {V(-0.1f, -0.1f), V(3.0f, -0.1f), V(-0.1f, 3.0f)};
        std::vector<uint32_t> indices = {0, 1, 2};
        for (uint32_t i = 0; i < 40; ++i) {
            const float x = 0.02f * float(i);
            uvs.insert(uvs.end(), {V(x, 0.1f), V(x + 0.01f, 0.1f), V(x, 0.11f)});
            indices.insert(indices.end(), {3 + 3 * i, 4 + 3 * i, 5 + 3 * i});
        }
        Shape* shape = meshes.shape("covered", uvs, indices);
        MeshSearchTree tree;
        tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
        for (size_t t = 0; t < shape->triangles.size(); ++t) {
            // The cover is the first triangle and the sole one of kind 0. Since lookups prefer
            // that kind, the kind-1 triangles beneath it could never be the answer and need not be
            // kept.
            tree.insert(MeshSearchElement{nullptr, nullptr, 0, 0, false, nullptr, &shape->triangles[t]}, t ? 1 : 0);
        }
        tree.finish();
        EXPECT_EQ(tree.leafCount, 1u);
        EXPECT_EQ(tree.depthElementCount[0][0], 1u);
        EXPECT_EQ(tree.depthElementCount[1][0], 0u);
        MeshSearchElement out{};
        // This point lies on the long edge of the first small triangle, yet the cover is what
        // comes back.
        ASSERT_TRUE(tree.findPoint(tree.getRoot(), V(0.005f, 0.105f), out));
        EXPECT_EQ(out.triangle, &shape->triangles[0]);
    }
    // 40 large overlapping triangles touching all four quadrants: splitting
    // would not pay, so the root stays a leaf.
    {
        std::vector<V> uvs;
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < 40; ++i) {
            // A small shift makes the triangles differ while each still reaches all four
            // quadrants. A split would store 160 entries in place of 40 and narrow down nothing.
            const float s = 0.001f * float(i);
            uvs.insert(uvs.end(), {V(0.1f + s, 0.1f), V(0.9f, 0.2f + s), V(0.3f, 0.95f - s)});
            indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
        }
        Shape* shape = meshes.shape("large", uvs, indices);
        MeshSearchTree tree;
        tree.setRoot(V(0.0f, 0.0f), V(1.0f, 1.0f));
        for (const Triangle& t : shape->triangles) {
            tree.insert(MeshSearchElement{nullptr, nullptr, 0, 0, false, nullptr, &t}, 0);
        }
        tree.finish();
        EXPECT_EQ(tree.leafCount, 1u);
        EXPECT_EQ(tree.depthElementCount[0][0], 40u);
    }
}

TEST(MeshSearchTree, StatisticsOfAnEmptyTree)
{
    MeshSearchTree tree;
    tree.setRoot(V(0.0f, 0.0f), V(1.0f, 2.0f));
    // The sides are 1 and 2, so the root takes 2 for both and its u bound grows from 1 to 2.
    EXPECT_EQ(tree.getRoot()->bounds[2], 2.0f);  // a square on the longer side
    tree.finish();
    LogCapture log;
    tree.printStatistics(LOG_INFO);
    const std::string& t = log.text();
    EXPECT_NE(t.find("Depth:        0\n"), std::string::npos);
    EXPECT_NE(t.find("Tree nodes:       0\n"), std::string::npos);
    EXPECT_NE(t.find("Leafs:        1\n"), std::string::npos);
    EXPECT_NE(t.find("Elements mem: 0MB (0MB)\n"), std::string::npos);
    EXPECT_NE(t.find("Tree mem:     0MB\n"), std::string::npos);
    // The averages divide by the leaf count, which is 1 even for an empty tree.
    EXPECT_NE(t.find("Elements(0) per leaf: 0.000\n"), std::string::npos);
    EXPECT_NE(t.find("Elements(1) per leaf: 0.000\n"), std::string::npos);
    // Depths 0 to 12 are listed in full, however shallow the tree is.
    EXPECT_EQ(log.count("Elements(0 / 1) at depth "), 13);
    EXPECT_NE(t.find("Elements(0 / 1) at depth 12: 0\t\t0\n"), std::string::npos);
}

TEST(MeshSearch, ReportsAWrongWindingQuadInItsStatistics)
{
    UVMeshes meshes;
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    MeshSearch search;
    // Capturing has to begin before the build, because the statistics are printed in its course.
    LogCapture log;
    // The square winds counter-clockwise while clockwise is asked for. Its two triangles are
    // therefore kept but entered as kind 1, without a warning.
    search.build({meshes.entry(quad)}, WindingOrder::Clockwise, UVRange(), UVRange());
    const std::string& t = log.text();
    const char* lines[] = {"[DEBUG]    --- Mesh search details ---\n", "Depth:        0\n", "Leafs:        1\n",
        "Elements(0):  0 (0)\n", "Elements(1):  2 (2)\n", "Elements(1) per leaf: 2.000\n",
        "Elements(0 / 1) at depth 0: 0\t\t2\n", "Elements(0 / 1) at depth 1: 0\t\t0\n"};
    for (const char* line : lines) {
        EXPECT_NE(t.find(line), std::string::npos) << line << "\nin\n" << t;
    }
    EXPECT_EQ(log.count("Elements(0 / 1) at depth "), 13);
    EXPECT_EQ(log.count("[WARNING]"), 0);
}

TEST(MeshSearch, ReportsShapesOutsideTheRangeOncePerShape)
{
    struct Case {
        std::vector<V> uvs;
        int instances;
        std::string line;
    } cases[] = {
        // One triangle beyond u = 1, used twice.
        {{V(0, 0), V(1, 0), V(0, 1), V(1.5f, 0), V(1.9f, 0), V(1.5f, 1)}, 2,
            "[WARNING]  Shape S (used by atlased instance I and 1 more) contains triangles that are fully outside the "
            "range in UV-space. They have been removed from the atlas.\n"},
        // Straddling the edge, used once: the message's own full stop and one more.
        {{V(0, 0), V(1, 0), V(0, 1), V(0.5f, 0), V(1.5f, 0), V(0.5f, 1)}, 1,
            "[WARNING]  Shape S (used by atlased instance I) contains triangles that are partially outside the range "
            "in UV-space. They might cause problems if they overlap neighbor instances in the atlas..\n"},
        {{V(0.5f, 0), V(1.5f, 0), V(0.5f, 1), V(-3, 0), V(-2, 0), V(-3, 1)}, 3,
            "[WARNING]  Shape S (used by atlased instance I and 2 more) contains both triangles that are partially "
            "and fully outside the range in UV-space. The partially overlapping triangles might cause problems if "
            "they overlap neighbour instances in the atlas.\n"},
    };
    for (const Case& k : cases) {
        UVMeshes meshes;
        Shape* shape = meshes.shape("S", k.uvs, {0, 1, 2, 3, 4, 5});
        std::vector<BakeInstanceEntry> entries;
        for (int i = 0; i < k.instances; ++i) {
            entries.push_back(meshes.entry(meshes.instance(i ? "J" + std::to_string(i) : "I", shape)));
        }
        // An entry without a transform adds neither triangles nor a report.
        BakeInstanceEntry bare = meshes.entry(meshes.instance("K", meshes.shape("T", {V(5, 5), V(6, 5), V(5, 6)}, {0, 1, 2})), nullptr);
        // Placed first, so an entry that is skipped must not stop the ones behind it. Its shape
        // lies wholly outside the range and would be reported if it were looked at.
        entries.insert(entries.begin(), bare);
        MeshSearch search;
        LogCapture log;
        search.build(entries, WindingOrder::Clockwise, UVRange(), UVRange());
        // The shape is reported once, not once for each instance that uses it.
        EXPECT_EQ(log.count(k.line), 1) << log.text();
        EXPECT_EQ(log.count("[WARNING]"), 1);
        EXPECT_EQ(log.count("Shape T"), 0);
        // Insertion follows only the region test: the far-outside triangle
        // of the first case lies beyond the grown region too.
        EXPECT_LE(search.getTree()->getElements().size(), size_t(2 * k.instances));
    }
}

TEST(MeshSearch, LookupPrefersKindZeroCachesAndFallsBackToTheTexelBox)
{
    UVMeshes meshes;
    // The same half square with both windings, the wrong one first.
    Shape* ccw = meshes.shape("ccw", {V(0, 0), V(0.5f, 0), V(0, 0.5f)}, {0, 1, 2});
    // The same three corners with the last two swapped, which reverses the winding.
    Shape* cw = meshes.shape("cw", {V(0, 0), V(0, 0.5f), V(0.5f, 0)}, {0, 1, 2});
    Instance* a = meshes.instance("a", ccw);
    Instance* b = meshes.instance("b", cw);
    MeshSearch search;
    search.build({meshes.entry(a), meshes.entry(b)}, WindingOrder::Clockwise, UVRange(), UVRange());
    MeshSearchCache cache{};
    MeshSearchElement out{};
    ASSERT_TRUE(search.lookup(V(0.1f, 0.1f), out, cache));
    // Entry a was inserted first and covers the same area, but b has the requested winding and
    // wins.
    EXPECT_EQ(out.instance, b);
    EXPECT_FALSE(out.foundByTexelBox);
    EXPECT_TRUE(cache.valid);
    EXPECT_EQ(cache.element.instance, b);

    // A cached triangle answers before the tree: prime the cache with the
    // other one.
    cache.element.instance = a;
    cache.element.triangle = &ccw->triangles[0];
    ASSERT_TRUE(search.lookup(V(0.2f, 0.2f), out, cache));
    // The cached triangle has the wrong winding and is still returned: while the point stays
    // inside it, the tree and its preference for kind 0 are not consulted.
    EXPECT_EQ(out.instance, a);

    // Outside both: nothing without a box, `out` untouched.
    out.instance = nullptr;
    // 0.3 + 0.3 is 0.6, past the hypotenuse at 0.5. A miss also invalidates the cache.
    EXPECT_FALSE(search.lookup(V(0.3f, 0.3f), out, cache));
    EXPECT_EQ(out.instance, nullptr);
    EXPECT_FALSE(cache.valid);

    // A box that crosses the hypotenuse finds it, flagged and uncached.
    const V bmin(0.24f, 0.24f), bmax(0.3f, 0.3f);
    // The point sums to 0.54 and misses, but the box runs from 0.48 to 0.60 and so straddles the
    // hypotenuse. Both triangles meet the box, and kind 0 is preferred here too.
    ASSERT_TRUE(search.lookup(V(0.27f, 0.27f), out, cache, &bmin, &bmax));
    EXPECT_TRUE(out.foundByTexelBox);
    EXPECT_EQ(out.instance, b);
    // The point itself lies outside the triangle, so keeping the hit would not help a later point
    // test.
    EXPECT_FALSE(cache.valid);
    const V farMin(0.6f, 0.6f), farMax(0.7f, 0.7f);
    EXPECT_FALSE(search.lookup(V(0.65f, 0.65f), out, cache, &farMin, &farMax));

    search.clear();
    EXPECT_EQ(search.getTree(), nullptr);
    // After clearing there is no tree, and a lookup has to report a miss without one.
    EXPECT_FALSE(search.lookup(V(0.1f, 0.1f), out, cache));
}

TEST(MeshSearch, MapsThroughTheRangeAndTheAtlasTransform)
{
    UVMeshes meshes;
    Shape* shape = meshes.square("sq");
    // The square moved into the upper right quarter of the range [2, 4]^2.
    const UVTransform* atlas = meshes.transform(V(1.0f, 1.0f), V(3.0f, 3.0f), "target");
    Instance* i = meshes.instance("i", shape);
    UVRange range;
    range.uMin = 2.0f;
    range.vMin = 2.0f;
    range.uMax = 4.0f;
    range.vMax = 4.0f;
    MeshSearch search;
    LogCapture log;
    search.build({meshes.entry(i, atlas)}, WindingOrder::CounterClockwise, range, range);
    // The winding matches this time, so both triangles count as kind 0.
    EXPECT_EQ(search.getTree()->elementCount[0], 2u);
    // The range report reads the shape's own uvs, not the atlas position.
    EXPECT_EQ(log.count("Shape sq (used by atlased instance i) contains triangles that are fully outside"), 1);
    MeshSearchCache cache{};
    MeshSearchElement out{};
    // Lookup positions are fractions of the range: 0.75 stands for 2 + 0.75 * 2 = 3.5, inside the
    // square's 3 to 4, while 0.25 stands for 2.5 and misses.
    EXPECT_TRUE(search.lookup(V(0.75f, 0.75f), out, cache));
    EXPECT_EQ(out.uvTransform, atlas);
    EXPECT_FALSE(search.lookup(V(0.25f, 0.75f), out, cache));

    // A region in the lower left quarter, grown by half its size, leaves
    // the square out.
    UVRange region;
    region.uMin = 2.0f;
    region.vMin = 2.0f;
    region.uMax = 2.5f;
    region.vMax = 2.5f;
    MeshSearch part;
    LogCapture quiet;
    // The range stays the same and just the region shrinks, so any triangle missing from this tree
    // was dropped by the region test.
    part.build({meshes.entry(i, atlas)}, WindingOrder::CounterClockwise, range, region);
    EXPECT_EQ(part.getTree()->getElements().size(), 0u);
    // Measured from the range's minimum corner, the region ends at 0.5 and grows by half its width
    // to 0.75. The square begins at 1 on that scale, so it stays out.
    EXPECT_FLOAT_EQ(part.region[2], 0.75f);
}

} // namespace
