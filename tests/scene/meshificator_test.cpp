/*
 * Feeds small hand-made triangles and large generated grids to a meshificator and checks the mesh
 * it welds from them: which corners share a vertex, in what order vertices and triangles come out,
 * and what is logged for bad input. Triangles go in through the add calls, then build or finalize
 * turns them into a Shape or a vertex list with corner indices. The small cases state their
 * results as numbers. The large ones take the one-thread result as the reference and compare runs
 * on several threads with it. A work server, where used, is handed over before the build starts.
 */
#include "platform/log.h"
#include "platform/vecops.h"
#include "platform/workserver.h"
#include "scene/meshificator.h"
#include "scene/vertexlist.h"
#include "scene/shape.h"
#include "scenetest.h"
#include "shapecompare.h"
#include "testsupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace zr;
using namespace zr::vecops;
using scenetest::expectVec;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// The scene loader's settings: all frame switches on, tolerance 0.001.
std::unique_ptr<meshificator> loaderBuilder(uint32_t uvSets, bool colours = false)
{
    // The 0.001 is the weld tolerance the welding tests lean on: a shift of 0.0005 still welds,
    // one of 0.002 does not.
    return std::unique_ptr<meshificator>(
        new meshificator(colours, true, true, true, true, uvSets, 0.001f, nullptr, nullptr));
}

// One triangle as three parallel arrays, entry k of each belonging to corner k. It holds a single
// uv set, so tests with more sets lay out their own uv array.
struct Tri {
    Vec3<float> p[3];
    Vec3<float> n[3];
    Vec2<float> uv[3];
};

// The normals point along +z whatever the winding of a, b and c, and the uvs copy x and y. With uv
// = xy the tangent of a triangle in the xy plane is +x and its bitangent +y, which gives the tests
// easy numbers to expect.
Tri flatTriangle(Vec3<float> a, Vec3<float> b, Vec3<float> c)
{
    const Vec3<float> up(0, 0, 1);
    return Tri{{a, b, c}, {up, up, up}, {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}}};
}

} // namespace

// Each bad input gives its message and either drops the triangle or repairs
// one value.
TEST(Meshificator, ChecksAndRepairsEachTriangle)
{
    // The last two fields are read just for triangles that are kept, so the dropped cases leave
    // them empty.
    struct Case {
        const char* what;
        Tri triangle;
        bool kept;
        const char* log;
        Vec3<float> normal0;
        Vec2<float> uv0;
    };
    // The overflowing case has finite corners: its edges (1e30, 0, 0) and (0, 1, 0) give the cross
    // product (0, 0, 1e30), whose squared length of 1e60 does not fit a float. The two short
    // normals bracket the repair limit: length 0.05 is replaced, 0.2 is kept as given and not
    // normalised. The NaN normal sits on a clockwise triangle, so its repair must yield (0, 0,
    // -1), which shows that the face normal comes from the winding and not from the other corners.
    const Vec3<float> up(0, 0, 1);
    const Case cases[] = {
        {"collinear", flatTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), false,
            "[DEBUG]    Empty triangle found, skipping it\n", {}, {}},
        {"overflowing normal", flatTriangle({0, 0, 0}, {1e30f, 0, 0}, {0, 1, 0}), false,
            "[WARNING]  Degenerated triangle found, skipping it\n", {}, {}},
        {"NaN corner", flatTriangle({0, 0, 0}, {NaN, 0, 0}, {0, 1, 0}), false,
            "[WARNING]  Degenerated triangle found, skipping it\n", {}, {}},
        {"short normal", Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0.05f}, up, up}, {{0, 0}, {1, 0}, {0, 1}}},
            true, "[WARNING]  Degenerated normal found, setting it to the face normal\n", {0, 0, 1}, {0, 0}},
        {"unnormalised normal", Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0.2f}, up, up}, {{0, 0}, {1, 0}, {0, 1}}},
            true, "", {0, 0, 0.2f}, {0, 0}},
        {"NaN normal", Tri{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{NaN, 0, 1}, up, up}, {{0, 0}, {1, 0}, {0, 1}}},
            true, "[WARNING]  Degenerated normal found, setting it to the face normal\n", {0, 0, -1}, {0, 0}},
        {"NaN u", Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {up, up, up}, {{NaN, 0.5f}, {1, 0}, {0, 1}}}, true,
            "[WARNING]  Invalid UV added to meshificator, setting it to 0\n", {0, 0, 1}, {0, 0.5f}},
        {"infinite u and NaN v", Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {up, up, up}, {{INF, NaN}, {1, 0}, {0, 1}}},
            true,
            "[WARNING]  Invalid UV added to meshificator, setting it to 0\n"
            "[WARNING]  Invalid UV added to meshificator, setting it to 0\n",
            {0, 0, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh builder for each case keeps the counts below at exactly one triangle or none.
        auto builder = loaderBuilder(1);
        scenetest::LogCapture log;
        EXPECT_EQ(builder->appendTriangle(c.triangle.p, c.triangle.n, c.triangle.uv, nullptr, nullptr, nullptr),
            c.kept);
        // An exact match, so a repair also must not log anything further. The infinite u with a
        // NaN v expects the same line twice, as the two components are repaired one by one.
        EXPECT_EQ(log.text(), c.log);
        // A dropped triangle must leave no trace in the lists. A corner or uv left behind would
        // shift the numbering of the triangles added after it.
        if (!c.kept) {
            EXPECT_TRUE(builder->corners.empty());
            EXPECT_TRUE(builder->cornerUVs[0].empty());
            EXPECT_TRUE(builder->triangleMaterials.empty());
            EXPECT_EQ(builder->cornerCount, 0u);
            continue;
        }
        // Stops the test here on a wrong size, as the next lines index into the lists.
        ASSERT_EQ(builder->corners.size(), 3u);
        EXPECT_EQ(builder->corners[0].normal, c.normal0);
        EXPECT_EQ(builder->cornerUVs[0][0], c.uv0);
        EXPECT_EQ(builder->triangleMaterials.size(), 1u);
    }
}

TEST(Meshificator, KeepsEveryPerCornerListInStep)
{
    // Colours and source indices given for some triangles only.
    auto builder = loaderBuilder(1, true);
    // The same triangle goes in three times: with colours and source indices, without them, and
    // with them again. The gap lies in the middle, so a list that merely skipped it would be three
    // entries short and pair the third triangle's values with the second one's corners.
    const Tri t = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const Color colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    const uint32_t sources[3] = {4, 5, 6};
    builder->appendTriangle(t.p, t.n, t.uv, colours, sources, nullptr);
    builder->appendTriangle(t.p, t.n, t.uv, nullptr, nullptr, nullptr);
    builder->appendTriangle(t.p, t.n, t.uv, colours, sources, nullptr);
    EXPECT_EQ(builder->cornerCount, 9u);
    ASSERT_EQ(builder->cornerColors.size(), 9u);
    ASSERT_EQ(builder->cornerSourceIndices.size(), 9u);
    // Corner 4 is the middle corner of the triangle added without extras. Its place is filled with
    // a zero colour and with 0xFFFFFFFF, the value that also marks an unused entry in the source
    // map.
    EXPECT_EQ(builder->cornerColors[4], Color(0, 0, 0, 0));
    EXPECT_EQ(builder->cornerSourceIndices[4], 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 9; ++i) {
        // Nothing has been sorted yet, so each corner still carries the number it was added under,
        // which is also the index of its uvs.
        EXPECT_EQ(builder->corners[i].uvIndex, i);
        EXPECT_EQ(builder->corners[i].cornerNumber, i);
    }
}

TEST(Meshificator, OrdersTrianglesBySmallestVertex)
{
    // Made-up addresses that serve as tags: there is no object behind them, so they may be
    // compared but must not be dereferenced.
    MaterialInterface* a = reinterpret_cast<MaterialInterface*>(0x10);
    MaterialInterface* b = reinterpret_cast<MaterialInterface*>(0x20);
    MaterialInterface* c = reinterpret_cast<MaterialInterface*>(0x30);
    struct Case {
        std::vector<uint32_t> corners;
        std::vector<uint32_t> expected;
        std::vector<MaterialInterface*> expectedMaterials;
    };
    // In the first case the triangles (5,6,7), (0,8,9) and (5,1,2) have the smallest vertices 5, 0
    // and 1, so the order is b, c, a. The corners inside a triangle are not rotated: (5,1,2) stays
    // as it is, which keeps its winding. In the second case a and b both have 3 as their smallest
    // and stay in that order behind c.
    const Case cases[] = {
        {{5, 6, 7, 0, 8, 9, 5, 1, 2}, {0, 8, 9, 5, 1, 2, 5, 6, 7}, {b, c, a}},
        {{3, 4, 5, 9, 3, 8, 1, 2, 9}, {1, 2, 9, 3, 4, 5, 9, 3, 8}, {c, a, b}}, // ties keep their order
    };
    for (const Case& test : cases) {
        std::vector<uint32_t> indices;
        std::vector<MaterialInterface*> materials;
        meshificator::orderTriangles(test.corners, {a, b, c}, indices, materials);
        EXPECT_EQ(indices, test.expected);
        EXPECT_EQ(materials, test.expectedMaterials);
    }
}

// Shared out over several threads, with many ties, the order is the one of
// one thread.
TEST(Meshificator, OrdersTrianglesTheSameOnAnyNumberOfThreads)
{
    std::vector<uint32_t> corners;
    std::vector<MaterialInterface*> materials;
    // A fixed start value makes the indices the same on each run, so a failure can be repeated.
    // The unsigned arithmetic wraps at 32 bits by definition.
    uint32_t state = 45;
    for (uint32_t t = 0; t < 50000; ++t) {
        for (int k = 0; k < 3; ++k) {
            state = state * 1664525u + 1013904223u;
            // The shift drops the low bits, which repeat after short periods in a generator of
            // this kind. With 50000 triangles and at most 3000 different smallest vertices, a
            // value is shared by 16 or more triangles on average.
            corners.push_back((state >> 8) % 3000); // many triangles share a smallest vertex
        }
        // A different tag for each triangle, so the ordered materials reveal which triangle went
        // where, even among ties.
        materials.push_back(reinterpret_cast<MaterialInterface*>(uintptr_t(16 * (t + 1))));
    }
    std::vector<uint32_t> oneIndices;
    std::vector<MaterialInterface*> oneMaterials;
    // Called without a server, this gives the order that the threaded runs have to reproduce.
    meshificator::orderTriangles(corners, materials, oneIndices, oneMaterials);
    for (uint32_t threads : {2u, 3u, 8u}) {
        WorkServer server(threads, false);
        std::vector<uint32_t> indices;
        std::vector<MaterialInterface*> ordered;
        meshificator::orderTriangles(corners, materials, indices, ordered, &server, threads);
        EXPECT_TRUE(indices == oneIndices) << threads << " threads";
        EXPECT_TRUE(ordered == oneMaterials) << threads << " threads";
    }
}

// A unit square of two triangles: four vertices, the flat tangent frame of
// uv = xy, every corner at its own position.
TEST(Meshificator, WeldsASquare)
{
    // Both triangles run counter-clockwise and share the diagonal from corner 0 to corner 2, so
    // six corners have to weld into four vertices.
    const Vec3<float> q[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    auto builder = loaderBuilder(1);
    const Tri first = flatTriangle(q[0], q[1], q[2]);
    const Tri second = flatTriangle(q[0], q[2], q[3]);
    // Source indices name the corners of q, so the source map can later be checked against q
    // itself, whatever order the vertices come out in.
    const uint32_t s1[3] = {0, 1, 2}, s2[3] = {0, 2, 3};
    ASSERT_TRUE(builder->reserve(2));
    builder->addTriangle(first.p, first.n, first.uv, nullptr, s1, nullptr);
    builder->addTriangle(second.p, second.n, second.uv, nullptr, s2, nullptr);
    std::vector<std::string> names = {"map1"};
    // The last argument is the number of source vertices, which sets the size of the source map.
    // The caller owns the returned shape.
    std::unique_ptr<Shape> shape(builder->build("square", names, 4));
    ASSERT_TRUE(shape);
    // The build empties the list of names it is given, so a caller has to fill it again before
    // another build.
    EXPECT_TRUE(names.empty());
    const VertexList& list = *shape->vertexList;
    ASSERT_EQ(list.getVertexCount(), 4u);
    EXPECT_EQ(list.findUVSet("map1"), 0u);
    ASSERT_EQ(shape->triangles.size(), 2u);
    // The source map sends every source vertex to the vertex at its place.
    const std::vector<uint32_t>& map = *list.getSourceVertexMap();
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(list.getPosition(map[s]), q[s]);
    }
    for (const Triangle& t : shape->triangles) {
        Vec3<float> p[3];
        // Vertices are looked up through the triangles and their uvs compared with their own x and
        // y, so the check holds for any vertex order.
        t.getVertices(p[0], p[1], p[2]);
        expectVec(t.getGeometricNormal(), 0, 0, 1); // winding kept
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(t.getVertexUV(k, 0), Vec2<float>(p[k].x, p[k].y));
        }
    }
    for (uint32_t v = 0; v < 4; ++v) {
        expectVec(list.getNormal(v), 0, 0, 1, 1e-3f);
        expectVec(list.getTangent(v, 0), 1, 0, 0, 1e-3f);
        expectVec(list.getBitangent(v, 0), 0, 1, 0, 1e-3f);
    }
    // Tolerance 0: the corners are whole numbers and the bounds must hit them exactly, unlike the
    // frames above with their 1e-3.
    expectVec(shape->bounds.min, 0, 0, 0, 0);
    expectVec(shape->bounds.max, 1, 1, 0, 0);
}

// Corners at one place sort by their UVs before the order they were added
// in, also for meshes big enough to be sorted by their keys first: every
// triangle here has the same three places and UVs that fall as they are
// added, so each place's vertices must come out with rising u.
TEST(Meshificator, CoincidentCornersTakeTheirSortedOrder)
{
    const uint32_t count = 12000; // enough corners for parts on three threads
    for (uint32_t threads : {1u, 3u}) {
        auto builder = loaderBuilder(1);
        std::unique_ptr<WorkServer> server;
        if (threads > 1) {
            server.reset(new WorkServer(threads, false));
            // Sharing the work is set up before any triangle is added, the order the other
            // threaded tests follow too.
            builder->shareWork(server.get(), threads);
        }
        ASSERT_TRUE(builder->reserve(count));
        for (uint32_t i = 0; i < count; ++i) {
            Tri t = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
            // u falls from 1 to about 0.04 over the 12000 triangles. The step of 0.00008 is far
            // below the weld tolerance, yet the corners have to stay apart, because uvs are not
            // welded by that tolerance.
            const float u = 1.0f - 0.00008f * float(i);
            for (int k = 0; k < 3; ++k) {
                t.uv[k] = Vec2<float>(u, 0.25f * float(k));
            }
            builder->addTriangle(t.p, t.n, t.uv, nullptr, nullptr, nullptr);
        }
        std::vector<std::string> names = {"map1"};
        std::unique_ptr<Shape> shape(builder->build("stack", names, 0));
        ASSERT_TRUE(shape);
        const VertexList& list = *shape->vertexList;
        // No two corners weld: three places times 12000 different uvs give 36000 vertices.
        ASSERT_EQ(list.getVertexCount(), 3u * count);
        for (uint64_t v = 1; v < list.getVertexCount(); ++v) {
            // Neighbours at different places are passed over, since u may fall again where one
            // place ends and the next begins.
            if (list.getPosition(v) == list.getPosition(v - 1)) {
                ASSERT_LT(list.getUV(v - 1, 0).x, list.getUV(v, 0).x) << "vertex " << v << ", " << threads << " threads";
            }
        }
    }
}

TEST(Meshificator, WeldingRules)
{
    // Two triangles have six corners, so 5 vertices mean that the shared corner was welded and 6
    // that it was not.
    struct Case {
        const char* what;
        Vec3<float> otherPosition;
        Vec2<float> otherUV;
        Vec3<float> otherNormal;
        uint64_t vertices;
    };
    // Two triangles sharing corner 0 at the origin; the second one's copy of
    // it differs as given.
    const Case cases[] = {
        {"equal", {0, 0, 0}, {0, 0}, {0, 0, 1}, 5},
        {"within tolerance", {0.0005f, 0, 0}, {0, 0}, {0, 0.0005f, 1}, 5},
        {"uv seam", {0, 0, 0}, {0.5f, 0}, {0, 0, 1}, 6},
        {"beyond tolerance", {0.002f, 0, 0}, {0, 0}, {0, 0, 1}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto builder = loaderBuilder(1);
        const Vec3<float> up(0, 0, 1);
        const Tri a = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {up, up, up}, {{0, 0}, {1, 0}, {0, 1}}};
        const Tri b = {{c.otherPosition, {-1, 0, 0}, {0, -1, 0}}, {c.otherNormal, up, up}, {c.otherUV, {1, 0}, {0, 1}}};
        // Both triangles name source vertex 0 for the shared corner, in the unwelded cases too: an
        // equal source index does not force a weld.
        const uint32_t sa[3] = {0, 1, 2}, sb[3] = {0, 3, 4};
        builder->addTriangle(a.p, a.n, a.uv, nullptr, sa, nullptr);
        builder->addTriangle(b.p, b.n, b.uv, nullptr, sb, nullptr);
        // An empty list of names is accepted although the builder has one uv set.
        std::vector<std::string> names;
        std::unique_ptr<Shape> shape(builder->build("pair", names, 5));
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->vertexList->getVertexCount(), c.vertices);
    }
}

TEST(Meshificator, EmptyMeshBuildsNoShape)
{
    auto builder = loaderBuilder(2);
    // The corners lie on one line, so the triangle is dropped when added and the build has nothing
    // to work on.
    const Tri t = flatTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
    // Two uv sets take six uvs, three for each set.
    const Vec2<float> uvs[6] = {};
    builder->addTriangle(t.p, t.n, uvs, nullptr, nullptr, nullptr);
    std::vector<std::string> names = {"a", "b"};
    scenetest::LogCapture log;
    EXPECT_EQ(builder->build("nothing", names, 3), nullptr);
    // The names are used up even when no shape comes back.
    EXPECT_TRUE(names.empty());
}

TEST(Meshificator, SourceIndicesBeyondTheSourceMeshAreIgnored)
{
    auto builder = loaderBuilder(0);
    const Tri t = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The mesh is built below with 2 source vertices, so 0 is the one valid index here. A write to
    // the map at 7 or 1000000 would land far outside it.
    const uint32_t sources[3] = {0, 7, 1000000};
    builder->addTriangle(t.p, t.n, nullptr, nullptr, sources, nullptr);
    builder->addTriangle(t.p, t.n, nullptr, nullptr, sources, nullptr);
    std::vector<std::string> names;
    scenetest::LogCapture log;
    std::unique_ptr<Shape> shape(builder->build("loose", names, 2));
    // Both triangles carry the bad indices, yet the warning comes once for the whole mesh.
    EXPECT_EQ(log.text(),
        "[WARNING]  Mesh loose has source indices beyond its 2 source vertices, they are ignored\n");
    ASSERT_TRUE(shape);
    const std::vector<uint32_t>& map = *shape->vertexList->getSourceVertexMap();
    // The map has one entry for each source vertex, used or not. No corner names source vertex 1,
    // so its entry keeps the marker 0xFFFFFFFF.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(shape->vertexList->getPosition(map[0]), Vec3<float>(0, 0, 0));
    EXPECT_EQ(map[1], 0xFFFFFFFFu);
}

TEST(Meshificator, ReserveReportsExhaustion)
{
    auto builder = loaderBuilder(1, true);
    scenetest::LogCapture log;
    // 2^40 triangles would need about 3.3 million million corners. The failure is reported by the
    // return value and one log line, not by an exception that reaches the caller.
    EXPECT_FALSE(builder->reserve(uint64_t(1) << 40));
    EXPECT_EQ(log.text(), "[ERROR]    Out of memory: Too many triangles. Lower the tessellation settings!\n");
    // The builder stays usable after the refusal: a size that fits is accepted.
    EXPECT_TRUE(builder->reserve(10));
}

TEST(Meshificator, UVSetNamesBeyondTheSetsAreIgnored)
{
    // The builder has three uv sets, so the two rounds give it one name too few and one too many.
    for (size_t given : {2u, 4u}) {
        auto builder = loaderBuilder(3);
        const Tri t = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        // The uvs are laid out set after set: corner k of set s is at 3 * s + k.
        const Vec2<float> uvs[9] = {t.uv[0], t.uv[1], t.uv[2], t.uv[0], t.uv[1], t.uv[2], t.uv[0], t.uv[1], t.uv[2]};
        builder->addTriangle(t.p, t.n, uvs, nullptr, nullptr, nullptr);
        std::vector<std::string> names = {"s0", "s1", "s2", "s3"};
        names.resize(given);
        std::unique_ptr<Shape> shape(builder->build("named", names, 0));
        ASSERT_TRUE(shape);
        // A set without a name gets an empty one, and the surplus s3 is dropped, so three names
        // come back either way.
        const std::vector<std::string> expected = {"s0", "s1", given > 2 ? "s2" : ""};
        EXPECT_EQ(shape->vertexList->getUVSetNames(), expected);
    }
}

TEST(TangentFrames, RepairRebuildsFromTheNormal)
{
    struct Case {
        Vec3<float> tangent, bitangent;
        Vec3<float> expectedTangent, expectedBitangent;
        const char* log;
    };
    // In the first case neither vector is usable, so a tangent is made up from the normal and the
    // bitangent is N x T: (0,0,1) x (0,1,0) = (-1,0,0). In the second the good bitangent is kept
    // and T is B x N: (0,1,0) x (0,0,1) = (1,0,0). Zero vectors pass unchanged and without a
    // message, since they are what a triangle with collinear uvs yields.
    const Case cases[] = {
        {{NaN, 0, 0}, {0, INF, 0}, {0, 1, 0}, {-1, 0, 0},
            "[WARNING]  Degenerated tangent found, repairing it\n"
            "[WARNING]  Degenerated bitangent found, repairing it\n"},
        {{NaN, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, "[WARNING]  Degenerated tangent found, repairing it\n"},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        Vec3<float> n(0, 0, 1), t = c.tangent, b = c.bitangent;
        scenetest::LogCapture log;
        meshificator::repairTangentFrame(n, t, b, true, true);
        EXPECT_EQ(log.text(), c.log);
        expectVec(t, c.expectedTangent.x, c.expectedTangent.y, c.expectedTangent.z);
        expectVec(b, c.expectedBitangent.x, c.expectedBitangent.y, c.expectedBitangent.z);
    }
    // Orthogonalisation removes the normal's part and makes B orthogonal to T.
    Vec3<float> n(0, 0, 2), t(1, 0, 1), b(1, 1, 0);
    // The normal is normalised in place to (0,0,1). Then t loses its part along n, (1,0,1) - 1 *
    // (0,0,1) = (1,0,0), and b its part along the new t, (1,1,0) - 1 * (1,0,0) = (0,1,0).
    meshificator::repairTangentFrame(n, t, b, true, true);
    expectVec(n, 0, 0, 1);
    expectVec(t, 1, 0, 0);
    expectVec(b, 0, 1, 0);
}

TEST(TangentFrames, TriangleFrames)
{
    Vec3<float> t, b;
    // uv = xy: tangent along x, bitangent along y.
    computeTriangleTangents({0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0}, {1, 0}, {0, 1}, t, b, true);
    // The vectors keep their length: x grows by 2 and y by 4 while u and v grow by 1.
    expectVec(t, 2, 0, 0);
    expectVec(b, 0, 4, 0);
    // A mirrored island is negated when flipping, kept otherwise.
    computeTriangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {-1, 0}, {0, 1}, t, b, true);
    // With u running against x the plain frame is (-1,0,0) and (0,1,0). Flipping negates both
    // vectors, not just the tangent.
    expectVec(t, 1, 0, 0);
    expectVec(b, 0, -1, 0);
    computeTriangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {-1, 0}, {0, 1}, t, b, false);
    expectVec(t, -1, 0, 0);
    // Collinear uvs: zero vectors.
    computeTriangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 1}, {2, 2}, t, b, true);
    // The uv edges (1,1) and (2,2) have the determinant 1 * 2 - 1 * 2 = 0. Dividing by it would
    // give infinite or NaN vectors.
    EXPECT_EQ(t, Vec3<float>(0, 0, 0));
}

// Colours are not checked when added; NaN channels must not upset the sort.
TEST(Meshificator, NaNColoursSortSafely)
{
    auto builder = loaderBuilder(0, true);
    for (int i = 0; i < 200; ++i) {
        // The first corner takes just three positions, 0, 1e-7 and 2e-7, so the sort has to go on
        // to the colours to tell many corners apart.
        const float x = float(i % 3) * 1e-7f; // many corners share one Hilbert cell
        const Tri t = flatTriangle({x, 0, 0}, {1, 0, 0}, {0, 1, 0});
        // NaN compares false with any number, so a plain less-than on the channels would not be a
        // consistent order, which std::sort requires to be well defined.
        const Color c[3] = {{(i % 2) ? NaN : float(i), float(i % 5), 0, 1}, {0, 0, 0, 1}, {NaN, NaN, NaN, NaN}};
        builder->addTriangle(t.p, t.n, nullptr, c, nullptr, nullptr);
    }
    std::vector<std::string> names;
    std::unique_ptr<Shape> shape(builder->build("noisy", names, 0));
    ASSERT_TRUE(shape);
    // Colours do not cost a triangle its place: the 200 added come out again.
    EXPECT_EQ(shape->triangles.size(), 200u);
}

namespace {

// A grid of n x n cells of two triangles each, every corner given its own
// tangent frame: the corners at a grid point are alike in everything the
// welding compares but their frames.
void addFramedGrid(meshificator& builder, int n)
{
    // The counter runs on over the whole grid and goes into the frames, so the tangent's y tells
    // which corner a vertex took its frame from.
    const Vec3<float> up(0, 0, 1);
    uint32_t corner = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = float(i), y = float(j);
            // Both triangles of a cell start at its lower left point, so corners 0 and 3 of the
            // grid coincide. A point inside the grid is shared by six corners.
            const Vec3<float> quads[2][3] = {{{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}},
                {{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}};
            for (const auto& p : quads) {
                const Vec3<float> normals[3] = {up, up, up};
                Vec3<float> tangents[3], bitangents[3];
                Vec2<float> uvs[3];
                for (int k = 0; k < 3; ++k, ++corner) {
                    tangents[k] = Vec3<float>(1.0f, float(corner), 0.0f);
                    bitangents[k] = Vec3<float>(float(corner), 1.0f, 0.0f);
                    uvs[k] = Vec2<float>(p[k].x / float(n), p[k].y / float(n));
                }
                builder.addTriangleWithTangents(p, normals, tangents, bitangents, uvs, nullptr, nullptr, nullptr);
            }
        }
    }
}

} // namespace

// Sorting the corners on several threads gives the one-thread mesh, and
// corners alike in everything compared keep the order they were added in:
// a vertex takes the frame of its first corner.
TEST(Meshificator, WeldsTheSameMeshOnAnyNumberOfThreads)
{
    const int n = 60; // 21600 corners, past one thread's share
    std::vector<uint32_t> oneCorners;
    VertexList one;
    {
        auto builder = loaderBuilder(1);
        addFramedGrid(*builder, n);
        // Calling finalize instead of build gives direct access to the vertex index of each
        // corner.
        ASSERT_TRUE(builder->finalize(one, oneCorners, 0));
    }
    // The 60 x 60 cells have 61 x 61 = 3721 grid points, and differing frames must not split any
    // of them.
    ASSERT_EQ(one.getVertexCount(), uint64_t((n + 1) * (n + 1)));
    // Corner 0 starts vertex (0, 0); every later corner there has a larger
    // number and a different frame.
    const uint32_t first = oneCorners[0];
    // The tangent (1, 0, 0) belongs to corner 0 alone. Corner 3, at the same point, brought (1, 3,
    // 0).
    EXPECT_EQ(one.getTangent(first, 0).x, 1.0f);
    EXPECT_EQ(one.getTangent(first, 0).y, 0.0f);
    EXPECT_EQ(oneCorners[3], first) << "corner 3 lies at the same point";
    for (uint32_t threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        WorkServer server(threads, false);
        auto builder = loaderBuilder(1);
        builder->shareWork(&server, threads);
        addFramedGrid(*builder, n);
        std::vector<uint32_t> corners;
        VertexList list;
        ASSERT_TRUE(builder->finalize(list, corners, 0));
        EXPECT_EQ(corners, oneCorners);
        ASSERT_EQ(list.getVertexCount(), one.getVertexCount());
        // The comparison ends after five differing vertices, so a broken build does not flood the
        // output.
        int wrong = 0;
        for (uint64_t v = 0; v < list.getVertexCount() && wrong < 5; ++v) {
            const auto same = [](const Vec3<float>& a, const Vec3<float>& b) {
                return a.x == b.x && a.y == b.y && a.z == b.z;
            };
            if (!same(list.getPosition(v), one.getPosition(v)) || !same(list.getTangent(v, 0), one.getTangent(v, 0)) ||
                !same(list.getBitangent(v, 0), one.getBitangent(v, 0)) || list.getUV(v, 0).x != one.getUV(v, 0).x ||
                list.getUV(v, 0).y != one.getUV(v, 0).y) {
                ADD_FAILURE() << "vertex " << v << " differs";
                ++wrong;
            }
        }
    }
}

namespace {

// A wavy grid big enough for every part of the build to be cut into several:
// two uv sets (the second with a seam in every fourth column and a few
// overflowing uvs, whose frames are skipped), colours, three materials,
// source indices shared by far-apart corners, corners a little apart within
// the weld tolerance, and triangles without area. With `framed` every corner
// brings its own tangent frame.
void addPartedGrid(meshificator& builder, bool framed)
{
    // 200 x 200 cells of three triangles make 120000 triangles, of which the 40000 without area
    // are dropped when added.
    const int n = 200;
    MaterialInterface* const materials[3] = {reinterpret_cast<MaterialInterface*>(uintptr_t(16)),
        reinterpret_cast<MaterialInterface*>(uintptr_t(32)), reinterpret_cast<MaterialInterface*>(uintptr_t(48))};
    uint32_t corner = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int at[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
            const int quads[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 0, 2}}; // the last one has no area
            for (const auto& q : quads) {
                Vec3<float> p[3], normals[3], tangents[3], bitangents[3];
                Vec2<float> uvs[6];
                Color colors[3];
                uint32_t sources[3];
                for (int k = 0; k < 3; ++k, ++corner) {
                    const int x = at[q[k]][0], y = at[q[k]][1];
                    // Welds all the same.
                    const float jitter = corner % 7 == 3 && q[0] != q[1] ? 0.0004f : 0.0f;
                    // The height depends on the grid point alone, so the corners that meet there
                    // get the same one and can weld.
                    const uint32_t hash = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
                    p[k] = Vec3<float>(float(x) + jitter, float(y), float(hash % 1000) / 1234.567f);
                    normals[k] = Vec3<float>(0.1f * float(x % 3) + jitter, 0.0f, 1.0f);
                    uvs[k] = Vec2<float>(float(x) / n, float(y) / n);
                    // Local corners 1 and 2 are the right-hand side of the cell. They are shifted
                    // by 0.5 in the second set, while the next column uses the same points
                    // unshifted, so the points along that edge split into two vertices.
                    const bool seam = i % 4 == 3 && q[k] % 3 != 0;
                    uvs[3 + k] = Vec2<float>(float(y) / n + (seam ? 0.5f : 0.0f), float(x) / n);
                    if ((i * 31 + j) % 1009 == 5) {
                        // The uvs themselves are finite and pass the check made on adding. It is
                        // the products of their differences, around 9e76, that overflow when the
                        // frame is computed.
                        const float big[3][2] = {{0, 0}, {3e38f, -3e38f}, {3e38f, 3e38f}}; // overflows
                        uvs[3 + k] = Vec2<float>(big[k][0], big[k][1]);
                    }
                    colors[k] = Color(float(x % 5) / 4.0f, float(y % 3) / 2.0f, 0.25f, 1.0f);
                    // 201 x 201 = 40401 grid points share 9001 source indices. Points (0, 0) and
                    // (157, 44), for example, both get 0, as 44 * 201 + 157 = 9001.
                    sources[k] = uint32_t((y * (n + 1) + x) % 9001);
                    tangents[k] = Vec3<float>(1.0f, 0.001f * float(corner % 13), 0.0f);
                    bitangents[k] = Vec3<float>(0.0f, 1.0f, 0.001f * float(corner % 11));
                }
                // The material changes after seven columns and from row to row, so neighbouring
                // triangles often differ in it.
                MaterialInterface* material = materials[(i / 7 + j) % 3];
                if (framed) {
                    builder.addTriangleWithTangents(p, normals, tangents, bitangents, uvs, colors, sources, material);
                } else {
                    builder.addTriangle(p, normals, uvs, colors, sources, material);
                }
            }
        }
    }
}

} // namespace

// The welded mesh before it is narrowed into a vertex list, bit for bit.
std::string weldedDifference(const WeldedMesh& a, const WeldedMesh& b)
{
    // Compares bytes rather than values: equal NaNs count as the same, while 0 and -0 differ. The
    // sizes are compared first, so memcmp does not read past the shorter list.
    const auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    if (!same(a.vertexOfCorner, b.vertexOfCorner) || !same(a.vertexStarts, b.vertexStarts)) {
        return "the corners' vertices differ";
    }
    if (!same(a.sourceMap, b.sourceMap)) {
        return "the source maps differ";
    }
    if (!same(a.positions, b.positions) || !same(a.normals, b.normals) || !same(a.colors, b.colors)) {
        return "the vertices differ";
    }
    // The counts have to agree before the loop below uses one index for the sets of both meshes.
    if (a.uvs.size() != b.uvs.size()) {
        return "the uv set counts differ";
    }
    for (size_t s = 0; s < a.uvs.size(); ++s) {
        if (!same(a.uvs[s], b.uvs[s]) || !same(a.tangents[s], b.tangents[s]) ||
            !same(a.bitangents[s], b.bitangents[s])) {
            return "the uvs or frames of set " + std::to_string(s) + " differ";
        }
    }
    return std::string();
}

// The frames of a welded mesh summed triangle after triangle, corner after
// corner: the order the sums into each vertex must keep.
void sumFramesInTriangleOrder(const WeldedMesh& mesh, decltype(WeldedMesh::tangents)& tangents,
    decltype(WeldedMesh::bitangents)& bitangents)
{
    const size_t sets = mesh.uvs.size();
    // The sums start from zeros given explicitly, one vector per vertex and uv set.
    tangents.assign(sets, UninitializedVector<Vec3<float>>(mesh.positions.size(), Vec3<float>(0, 0, 0)));
    bitangents = tangents;
    for (size_t t = 0; t < mesh.vertexOfCorner.size() / 3; ++t) {
        const uint32_t* i = &mesh.vertexOfCorner[3 * t];
        const Vec3<float>& p0 = mesh.positions[i[0]];
        const Vec3<float>& p1 = mesh.positions[i[1]];
        const Vec3<float>& p2 = mesh.positions[i[2]];
        // The edges run around the triangle, so two that meet at a corner point one in and one
        // out, and the cosine there is minus their dot product. Corner 0 lies between b and c,
        // corner 1 between c and a, corner 2 between b and a.
        const Vec3<float> a = normalized(sub(p2, p1)), b = normalized(sub(p0, p2)), c = normalized(sub(p1, p0));
        const float cosines[3] = {-dot(b, c), -dot(c, a), -dot(b, a)};
        float weights[3];
        for (int k = 0; k < 3; ++k) {
            // Rounding can push a cosine slightly past 1 or -1, where acos would return NaN, hence
            // the clamp.
            float angle = std::acos(std::max(-1.0f, std::min(1.0f, cosines[k])));
            if (!std::isfinite(angle)) {
                angle = 0.0f;
            }
            // A corner weighs its angle's share of half a turn, so a right-angled triangle with
            // two equal sides has the weights 0.5, 0.25 and 0.25. The division is done in double
            // and then narrowed; other arithmetic could change the last bit, and the result is
            // compared bit for bit.
            weights[k] = float(double(angle) / 3.141592653589793);
        }
        for (size_t s = 0; s < sets; ++s) {
            Vec3<float> tangent, bitangent;
            computeTriangleTangents(p0, p1, p2, mesh.uvs[s][i[0]], mesh.uvs[s][i[1]], mesh.uvs[s][i[2]], tangent,
                bitangent, true);
            if (!isFinite(tangent) || !isFinite(bitangent)) {
                // The triangle is left out for this uv set alone, and its frame in the other set
                // still counts. One infinite term would spoil the sum of each vertex it touched.
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                // Float addition gives different last bits in a different order, so these loops
                // must keep running triangle by triangle and corner by corner.
                tangents[s][i[k]] = add(tangents[s][i[k]], mul(tangent, weights[k]));
                bitangents[s][i[k]] = add(bitangents[s][i[k]], mul(bitangent, weights[k]));
            }
        }
    }
}

// Every part of building a shape (the weld, the frames, the vertex list, the
// triangles) gives the one-thread result bit for bit, with the same messages.
TEST(Meshificator, BuildsTheSameShapeOnAnyNumberOfThreads)
{
    struct Result {
        WeldedMesh welded;
        std::unique_ptr<Shape> shape;
        std::string log;
    };
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "frames as added" : "frames from the uvs");
        const auto buildOn = [framed](uint32_t threads, Result& result) {
            // Declared before the builders, so it is destroyed after them and outlives their use
            // of it. With one thread it stays null.
            std::unique_ptr<WorkServer> server;
            if (threads > 1) {
                server.reset(new WorkServer(threads, false));
            }
            // Empty triangles are logged at debug level, so the level has to be on for their
            // messages to reach the captured text. It is switched off again at the end.
            Logger::instance().setLevelEnabled(LOG_DEBUG, true);
            zrtest::StdoutCapture out;
            auto welder = loaderBuilder(2, true);
            welder->shareWork(server.get(), threads);
            addPartedGrid(*welder, framed);
            // The stages are run by hand, in the order they depend on each other: the weld needs
            // sorted corners, and the frames need the welded vertices. This exposes the welded
            // mesh.
            welder->sortCorners();
            welder->weldSortedCorners(result.welded, 9001, "parted");
            welder->buildTangentFrames(result.welded);
            // A second builder is filled with the same grid, because the first one's corners have
            // already been sorted. The log covers both runs.
            auto builder = loaderBuilder(2, true);
            builder->shareWork(server.get(), threads);
            addPartedGrid(*builder, framed);
            std::vector<std::string> names = {"map1", "lightmap"};
            result.shape.reset(builder->build("parted", names, 9001));
            result.log = out.text();
            Logger::instance().setLevelEnabled(LOG_DEBUG, false);
        };
        Result one;
        buildOn(1, one);
        ASSERT_TRUE(one.shape);
        // Two triangles with an area in each of the 200 x 200 cells.
        EXPECT_EQ(one.shape->triangles.size(), 80000u);
        EXPECT_NE(one.log.find("[DEBUG]    Empty triangle found, skipping it\n"), std::string::npos);
        // Frames are computed from the uvs just when none were added, so the overflow message can
        // be expected in this round alone.
        if (!framed) {
            EXPECT_NE(one.log.find("[WARNING]  Computed degenerated tangent or bitangent, skipping them\n"),
                std::string::npos);
            // A copy with its frames replaced, so a difference found here can come from the frames
            // only.
            WeldedMesh summed = one.welded;
            sumFramesInTriangleOrder(one.welded, summed.tangents, summed.bitangents);
            EXPECT_EQ(weldedDifference(one.welded, summed), "");
        }
        for (uint32_t threads : {3u, 8u}) {
            SCOPED_TRACE(threads);
            Result many;
            buildOn(threads, many);
            ASSERT_TRUE(many.shape);
            EXPECT_EQ(weldedDifference(many.welded, one.welded), "");
            EXPECT_EQ(zrtest::shapeDifference(*many.shape, *one.shape), "");
            // The messages must match in number and order too, although the work that logs them
            // may be split among threads.
            EXPECT_EQ(many.log, one.log);
        }
    }
}
