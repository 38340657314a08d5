/*
 * Checks the triangle queries that shading depends on: barycentric planes, conversion between
 * position and uv steps, interpolation and reflected ray differentials. Most tests use a right
 * triangle whose uvs equal x and y, so uv steps and object space steps are the same numbers. The
 * later tests run the uv query on threads that carry an entry table, where the planes are cached
 * by triangle and checked against the transform. Two placements with different answers, 1 and 0.5,
 * reveal a cached result used for the wrong instance.
 */
#include "platform/thread.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "scenetest.h"

#include <cstdint>
#include <functional>
#include <memory>

using namespace zr;
using scenetest::expectVec;

namespace {

// One triangle shape; uvs equal the corners' x and y, unit normals up.
std::unique_ptr<Shape> triangleShape(Vec3<float> a, Vec3<float> b, Vec3<float> c, uint32_t uvSets = 1)
{
    VertexList* list = new VertexList(3, uvSets, 0, true);
    const Vec3<float> corners[3] = {a, b, c};
    for (uint32_t v = 0; v < 3; ++v) {
        list->setVertex(v, corners[v], Vec3<float>(0, 0, 1));
        for (uint32_t s = 0; s < uvSets; ++s) {
            list->setUVFrame(v, s, Vec2<float>(corners[v].x, corners[v].y), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
        }
        // Red equals the corner number, so an interpolated colour shows the weights used.
        list->setColor(v, Color(float(v), 0, 0, 1));
    }
    return std::unique_ptr<Shape>(createTriangleShape("tri", list, {0, 1, 2}, {nullptr}));
}

// Runs `body` on a thread whose data carries a 64-byte entry table.
void onThreadWithCache(const std::function<void(TLSEntryTable&)>& body)
{
    // Runs a callable on a ZRThread, because the cache is reached through the data handed to the
    // thread.
    struct Worker : ZRThread {
        Worker(TLSData* data, std::function<void()> f) : ZRThread(data), work(std::move(f)) {}
        void run() override { work(); }
        std::function<void()> work;
    };
    TLSEntryTable table(64);
    table.init(64, 56);
    TLSData data;
    // The table must be attached before the thread starts, since the queries look for it there.
    data.table64 = &table;
    Worker worker(&data, [&] { body(table); });
    worker.start();
    // The worker refers to locals of this function, so it has to finish before they go out of
    // scope.
    worker.join();
}

} // namespace

TEST(Triangle, BarycentricPlanesAndUVDifferentials)
{
    auto shape = triangleShape({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const Triangle& t = shape->triangles[0];
    float planes[3][4];
    // Without a transform the planes are in object space. Each row is a plane equation that yields
    // one corner's weight: 1 at its own corner and 0 at the other two.
    t.computeBarycentricPlanes(nullptr, planes);
    const Vec3<float> corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int row = 0; row < 3; ++row) {
        for (int k = 0; k < 3; ++k) {
            const Vec3<float>& p = corners[k];
            EXPECT_FLOAT_EQ(planes[row][0] * p.x + planes[row][1] * p.y + planes[row][2] * p.z + planes[row][3],
                row == k ? 1.0f : 0.0f);
        }
    }
    Vec2<float> dx, dy;
    // With uvs equal to x and y, a step of 0.5 along x is a u step of 0.5 and leaves v alone.
    ASSERT_TRUE(t.getUVDifferentials(dx, dy, Vec3<float>(0.5f, 0, 0), Vec3<float>(0, 0.25f, 0), 0, nullptr));
    EXPECT_FLOAT_EQ(dx.x, 0.5f);
    EXPECT_FLOAT_EQ(dx.y, 0.0f);
    EXPECT_FLOAT_EQ(dy.x, 0.0f);
    EXPECT_FLOAT_EQ(dy.y, 0.25f);

    Vec3<float> dPdx, dPdy;
    // The reverse direction: the uv steps just computed must give back the position steps they
    // came from.
    ASSERT_TRUE(t.computePositionDifferentials(dPdx, dPdy, dx, dy, 0, Mtx4<float>::identity()));
    expectVec(dPdx, 0.5f, 0, 0);
    expectVec(dPdy, 0, 0.25f, 0);

    // The shape has only uv set 0, so these are the nearest invalid numbers on either side, and
    // both queries must refuse them.
    for (int set : {-1, 1}) {
        EXPECT_FALSE(t.getUVDifferentials(dx, dy, dPdx, dPdy, set, nullptr));
        EXPECT_FALSE(t.computePositionDifferentials(dPdx, dPdy, dx, dy, set, Mtx4<float>::identity()));
    }
}

// Under a placement that scales by 2 and moves, a world step of 1 along x
// is half a uv unit, and the uv step comes back as the world step.
TEST(Triangle, DifferentialsUnderATransform)
{
    auto shape = triangleShape({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const Triangle& t = shape->triangles[0];
    Mtx4<float> m = scenetest::scaling(2, 2, 2);
    // The translation must have no effect, because differentials are differences between points.
    m.m[12] = 7;
    Transform placement("placed", m);
    Vec2<float> dx, dy;
    ASSERT_TRUE(t.getUVDifferentials(dx, dy, Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), 0, &placement));
    EXPECT_FLOAT_EQ(dx.x, 0.5f);
    EXPECT_FLOAT_EQ(dy.y, 0.5f);
    Vec3<float> dPdx, dPdy;
    ASSERT_TRUE(t.computePositionDifferentials(dPdx, dPdy, dx, dy, 0, m));
    expectVec(dPdx, 1, 0, 0);
    expectVec(dPdy, 0, 1, 0);
    // The area grows with the square of the scale: 0.5 times 4.
    EXPECT_FLOAT_EQ(t.getTransformedArea(scenetest::scaling(2, 2, 2)), 2.0f);
}

TEST(Triangle, CollinearUVsGiveZeroPositionDifferentials)
{
    VertexList* list = new VertexList(3, 1, 0, false);
    for (uint32_t v = 0; v < 3; ++v) {
        list->setVertex(v, Vec3<float>(float(v == 1), float(v == 2), 0), Vec3<float>(0, 0, 1));
        // The uvs (0, 0), (1, 1) and (2, 2) lie on one line, so the determinant 1 * 2 - 2 * 1 is
        // zero and the uv mapping cannot be inverted.
        list->setUVFrame(v, 0, Vec2<float>(float(v), float(v)), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    }
    std::unique_ptr<Shape> shape(createTriangleShape("line", list, {0, 1, 2}, {nullptr}));
    Vec3<float> dPdx, dPdy;
    // The call still succeeds and returns zero steps, so a caller gets finite values instead of
    // the result of a division by zero.
    ASSERT_TRUE(shape->triangles[0].computePositionDifferentials(dPdx, dPdy, Vec2<float>(1, 0), Vec2<float>(0, 1), 0,
        Mtx4<float>::identity()));
    EXPECT_EQ(dPdx, Vec3<float>(0, 0, 0));
    EXPECT_EQ(dPdy, Vec3<float>(0, 0, 0));
}

TEST(Triangle, InterpolationAndCentroid)
{
    auto shape = triangleShape({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
    const Triangle& t = shape->triangles[0];
    Vec3<float> centre;
    t.getCentroid(centre);
    // The weights used are slightly below one third. EXPECT_FLOAT_EQ allows only about 2.4e-7
    // here, so an exact centroid of 1 would fail.
    EXPECT_FLOAT_EQ(centre.x, 0.999998927f);
    EXPECT_FLOAT_EQ(centre.y, 0.999998927f);
    EXPECT_EQ(centre.z, 0.0f);
    // The two weights belong to corners 1 and 2, and corner 0 gets the remaining 0.25: 0.5 * 3 =
    // 1.5 and 0.25 * 3 = 0.75.
    expectVec(t.interpolatePosition(0.5f, 0.25f), 1.5f, 0.75f, 0);
    const Vec2<float> uv = t.interpolateUV(0, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(uv.x, 1.5f);
    EXPECT_FLOAT_EQ(uv.y, 0.75f);
    EXPECT_FLOAT_EQ(t.interpolateColor(0.5f, 0.25f).r, 0.5f + 2 * 0.25f);
    // The plain cross product of the edges, not normalised; its length 9 is twice the area of 4.5.
    expectVec(t.getGeometricNormal(), 0, 0, 9);
    expectVec(t.interpolateTangent(0, 0.2f, 0.2f), 1, 0, 0);
    Vec3<float> tangent, bitangent;
    t.computeUVTangents(tangent, bitangent, 0, true);
    expectVec(tangent, 1, 0, 0);
    expectVec(bitangent, 0, 1, 0);
}

TEST(Triangle, ReflectedDifferentials)
{
    // Flat normals: the mirror image of dD/dx about n.
    auto flat = triangleShape({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    Ray ray;
    ray.direction = Vec3<float>(0, 0, -1);
    ray.differential.dPdx = Vec3<float>(0.1f, 0, 0);
    ray.differential.dPdy = Vec3<float>(0, 0.1f, 0);
    ray.differential.dDdx = Vec3<float>(0.3f, 0, -0.2f);
    ray.differential.dDdy = Vec3<float>(0, 0.1f, 0.4f);
    // The ray looks straight down on a surface facing up, so reflection only changes the sign of z
    // in both direction differentials.
    flat->triangles[0].fillHit(ray, nullptr, false, Vec3<float>(0.25f, 0.25f, 0), Vec3<float>(0, 0, 1));
    expectVec(ray.differential.dDdx, 0.3f, 0, 0.2f);
    expectVec(ray.differential.dDdy, 0, 0.1f, -0.4f);
    expectVec(ray.differential.dPdx, 0.1f, 0, 0); // positions untouched

    // A degenerate triangle: zero planes, so again the plain mirror image.
    auto degenerate = triangleShape({0, 0, 0}, {0, 0, 0}, {0, 1, 0});
    // Both vectors are input and output: they carry the incoming differentials and are overwritten
    // with the reflected ones.
    Vec3<float> dDdx(0.3f, 0, -0.2f), dDdy(0, 0, 0);
    degenerate->triangles[0].reflectRayDifferentials(Vec3<float>(0, 0, -1), Vec3<float>(1, 0, 0),
        Vec3<float>(0, 1, 0), dDdx, dDdy, nullptr, false, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1));
    expectVec(dDdx, 0.3f, 0, 0.2f);

    // Normals bending with x: dn/dx = (1, 0, 0) per unit x at the centre of
    // a triangle whose corner normals are (0,0,1), (1,0,1), (0,0,1).
    VertexList* list = new VertexList(3, 0, 0, false);
    list->setVertex(0, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1));
    // Only this corner's normal is tilted, so the normal changes along x and stays constant along
    // y.
    list->setVertex(1, Vec3<float>(1, 0, 0), Vec3<float>(1, 0, 1));
    list->setVertex(2, Vec3<float>(0, 1, 0), Vec3<float>(0, 0, 1));
    std::unique_ptr<Shape> curved(createTriangleShape("curved", list, {0, 1, 2}, {nullptr}));
    // At the origin N = (0, 0, 1): dN/dx = (1, 0, 0), so dn/dx = (1, 0, 0).
    Vec3<float> ddx(0, 0, 0), ddy(0, 0, 0);
    curved->triangles[0].reflectRayDifferentials(Vec3<float>(0, 0, -1), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0),
        ddx, ddy, nullptr, false, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1));
    // dD/dx = -2 (Dn dn/dx + dDn/dx n) with Dn = -1, dDn/dx = D . dn/dx = 0.
    expectVec(ddx, 2, 0, 0);
    // The normal does not vary in y, so a ray bundle that was parallel in y stays parallel.
    expectVec(ddy, 0, 0, 0);
    // Flipped normals turn the bend around.
    ddx = ddy = Vec3<float>(0, 0, 0);
    // The differentials had to be reset first, since the previous call left its result in them.
    curved->triangles[0].reflectRayDifferentials(Vec3<float>(0, 0, -1), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0),
        ddx, ddy, nullptr, true, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1));
    expectVec(ddx, -2, 0, 0);
}

// Repeated queries under one instance hit the per-thread cache; two
// instances of the shape queried alternately recompute on every switch.
TEST(Triangle, BarycentricPlaneCache)
{
    auto shape = triangleShape({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const Triangle& t = shape->triangles[0];
    // A unit world step gives a u step of 1 under this placement and 0.5 under the other, so a
    // stale cache entry changes the answer.
    Transform near("near", scenetest::translation(1, 0, 0));
    Transform far("far", scenetest::scaling(2, 2, 2));
    onThreadWithCache([&](TLSEntryTable& table) {
        Vec2<float> dx, dy;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(t.getUVDifferentials(dx, dy, Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), 0, &near));
            EXPECT_FLOAT_EQ(dx.x, 1.0f);
        }
        // The first query misses and fills the entry; the three after it find the same triangle
        // and transform.
        EXPECT_EQ(table.lookups, 4u);
        EXPECT_EQ(table.hits, 3u);
        // Alternating: the key matches, the transform does not, and each
        // answer is that of its own instance.
        for (int i = 0; i < 4; ++i) {
            // Starts with far because the entry still holds near from the loop above, so even the
            // first query is a switch.
            const Transform& which = (i % 2) ? near : far;
            ASSERT_TRUE(t.getUVDifferentials(dx, dy, Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), 0, &which));
            EXPECT_FLOAT_EQ(dx.x, (i % 2) ? 1.0f : 0.5f);
            // Repeats the slot computation of the cache: the triangle's address, shifted and then
            // masked to the table size. It has to stay in step with the triangle's own lookup.
            const BarycentricPlaneCache* entry = table.entryAs<BarycentricPlaneCache>(
                uint32_t((reinterpret_cast<uintptr_t>(&t) >> table.shift()) & table.mask()));
            // The entry now belongs to the instance asked last, so each switch replaced it.
            EXPECT_EQ(entry->transform, &which);
        }
    });
}

// Render threads share the triangles and instances, each with its own cache.
TEST(Triangle, ConcurrentQueriesUseTheirOwnCaches)
{
    auto shape = triangleShape({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const Triangle& t = shape->triangles[0];
    Transform near("near", scenetest::translation(1, 0, 0));
    Transform far("far", scenetest::scaling(2, 2, 2));
    struct Worker : ZRThread {
        // The base receives only the address of data, which is constructed after it. The table is
        // attached in the body, before the thread is started.
        Worker(const Triangle& tri, const Transform& a, const Transform& b)
            : ZRThread(&data), triangle(tri), first(a), second(b), table(64)
        {
            table.init(16, 56);
            data.table64 = &table;
        }
        void run() override
        {
            Vec2<float> dx, dy;
            for (int i = 0; i < 2000; ++i) {
                // The instance changes after every three queries, so each run has one
                // recomputation followed by repeats: queries 0 to 2 use second, 3 to 5 use first.
                const bool odd = (i / 3) % 2;
                triangle.getUVDifferentials(dx, dy, Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), 0,
                    odd ? &first : &second);
                // Errors are counted in the worker and checked after the join, when the main
                // thread can read them without a lock.
                wrong += dx.x != (odd ? 1.0f : 0.5f);
            }
        }
        const Triangle& triangle;
        const Transform& first;
        const Transform& second;
        TLSData data;
        TLSEntryTable table;
        int wrong = 0;
    };
    // Held by pointer because a worker stores the address of its own table, which would go stale
    // if growing the vector moved it.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back(new Worker(t, near, far));
    }
    // All workers start before the first join, so their queries can overlap in time.
    for (auto& w : workers) {
        w->start();
    }
    for (auto& w : workers) {
        w->join();
        EXPECT_EQ(w->wrong, 0);
        // Exactly one lookup per query in the worker's own table; a table shared between threads
        // would give other counts.
        EXPECT_EQ(w->table.lookups, 2000u);
    }
}
