/*
 * Compares the scalar triangle test with the four-wide SSE record on the same rays, and pins down
 * the places where the two are expected to differ: edge tolerance, the smallest accepted t, and
 * culling under a mirroring matrix. The fixture supplies one triangle, and its helper runs both
 * kinds on a copy of the ray. Tests that need other corners or several lanes build their records
 * by hand. In either case prepareSimd has to run on a ray before a record is intersected with it.
 */
#include "intersect/intersecttriangle.h"
#include "intersecttest.h"
#include "scene/triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zr;
using namespace intersecttest;

namespace {

// The unit right triangle in z = 0 (normal +z), tested alone and as lane 0
// of a four-wide record.
class TriangleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flushDenormals();
        shape.reset(makeShape("tri", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)}}));
    }

    const Triangle* tri() const { return &shape->triangles[0]; }

    // The corners are fixed and the instance's matrix is not applied to them, so this suits
    // identity instances only. The mirrored test passes its own world corners.
    IntersectTriangle single(const Instance& inst) const
    {
        return IntersectTriangle(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), tri(), &inst);
    }

    // Both tests on one ray: (scalar hit, SSE hit) with their records.
    std::pair<bool, bool> both(const Instance& inst, Ray r, float maxT, Intersection* s = nullptr,
        Intersection* v = nullptr) const
    {
        // The ray comes in by value because prepareSimd fills a buffer local to this call. The
        // record is local as well, so callers may compare t, u, v, primitive and instance
        // afterwards, but not follow the hit's intersectable pointer. On a miss the copied hits
        // carry no result; the returned flags must be checked first.
        const IntersectTriangle t = single(inst);
        IntersectSSETriangle record;
        record.addLane(t);
        alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES];
        r.prepareSimd(buffer);
        Intersection hs, hv;
        const bool a = t.intersect(r, nullptr, hs, maxT, nullptr);
        const bool b = record.intersect(r, nullptr, hv, maxT, nullptr);
        if (s) *s = hs;
        if (v) *v = hv;
        return {a, b};
    }

    // Instances and triangle records hold raw pointers into this shape, so it has to live until
    // the test body ends.
    std::unique_ptr<Shape> shape;
};

} // namespace

TEST_F(TriangleTest, ClosedFormHitsAndEdgeTolerances)
{
    const Instance inst("i", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(ALL_VISIBLE));
    struct Case {
        const char* name;
        float x, y, z, maxT;
        bool scalar, sse;
        float t, u, v;
    };
    // Each ray starts at (x, y, z) and goes straight down, so a hit has t = z, u = x and v = y.
    // The record accepts u + v slightly above 1 and t = 1e-6, while the scalar test refuses both;
    // maxT itself is excluded in both. Zeros in the last three columns of the misses are fillers
    // that the loop skips.
    const Case cases[] = {
        {"interior", 0.25f, 0.25f, 5.0f, 100.0f, true, true, 5.0f, 0.25f, 0.25f},
        {"edge u = 0", 0.0f, 0.5f, 5.0f, 100.0f, true, true, 5.0f, 0.0f, 0.5f},
        {"edge v = 0", 0.5f, 0.0f, 5.0f, 100.0f, true, true, 5.0f, 0.5f, 0.0f},
        {"edge u + v = 1", 0.5f, 0.5f, 5.0f, 100.0f, true, true, 5.0f, 0.5f, 0.5f},
        {"corner", 0.0f, 0.0f, 5.0f, 100.0f, true, true, 5.0f, 0.0f, 0.0f},
        {"u + v = 1 + 2^-23: only the record", 0.5f, 0.50000012f, 5.0f, 100.0f, false, true, 5.0f, 0.5f, 0.50000012f},
        {"u + v = 1 + 2^-21: neither", 0.5f, 0.50000048f, 5.0f, 100.0f, false, false, 0, 0, 0},
        {"outside", 0.6f, 0.6f, 5.0f, 100.0f, false, false, 0, 0, 0},
        {"negative u", -0.01f, 0.5f, 5.0f, 100.0f, false, false, 0, 0, 0},
        {"t exactly 1e-6: only the record", 0.25f, 0.25f, 1e-6f, 100.0f, false, true, 1e-6f, 0.25f, 0.25f},
        {"t = 2e-7: neither", 0.25f, 0.25f, 2e-7f, 100.0f, false, false, 0, 0, 0},
        {"t exactly maxT: neither", 0.25f, 0.25f, 5.0f, 5.0f, false, false, 0, 0, 0},
        {"t just below maxT", 0.25f, 0.25f, 5.0f, 5.0001f, true, true, 5.0f, 0.25f, 0.25f},
        {"behind the origin", 0.25f, 0.25f, -5.0f, 100.0f, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Intersection s, v;
        const auto r = both(inst, makeRay(Vec3<float>(c.x, c.y, c.z), Vec3<float>(0, 0, -1)), c.maxT, &s, &v);
        EXPECT_EQ(r.first, c.scalar) << c.name;
        EXPECT_EQ(r.second, c.sse) << c.name;
        for (int k = 0; k < 2; ++k) {
            const bool hit = k == 0 ? r.first : r.second;
            const Intersection& h = k == 0 ? s : v;
            if (!hit) {
                continue;
            }
            EXPECT_FLOAT_EQ(h.t, c.t) << c.name;
            EXPECT_FLOAT_EQ(h.u, c.u) << c.name;
            EXPECT_FLOAT_EQ(h.v, c.v) << c.name;
            EXPECT_EQ(h.primitive, tri()) << c.name;
            EXPECT_EQ(h.instance, &inst) << c.name;
            EXPECT_EQ(h.hasNormal, 0) << c.name;
        }
    }
}

TEST_F(TriangleTest, CullingAndVisibilityTable)
{
    struct Case {
        uint32_t flags;
        uint8_t type;
        bool fromFront, fromBack;
    };
    // In the first four rows only culling varies: no extra bit keeps the front, 0x200 keeps the
    // back, and 0x100 keeps both sides even when 0x200 is set too. The later rows all carry 0x100,
    // so a miss there can only come from the visibility bits or the ray type. The last two rows
    // have every bit set and still miss, because those types are refused whatever the flags.
    const Case cases[] = {
        {ALL_VISIBLE, RAY_PRIMARY, true, false},
        {ALL_VISIBLE | 0x200, RAY_PRIMARY, false, true},
        {ALL_VISIBLE | 0x100, RAY_PRIMARY, true, true},
        {ALL_VISIBLE | 0x300, RAY_PRIMARY, true, true},
        {0x1 | 0x100, RAY_SHADOW, false, false},          // no CastShadows
        {0x2 | 0x100, RAY_SHADOW, true, true},
        {0x20 | 0x100, RAY_GLOSSY_REFLECTION, true, true}, // same bit as reflection
        {0x800 | 0x100, RAY_PHOTON, true, true},          // ReceiveGI alone
        {0x400 | 0x100, RAY_PHOTON, true, true},          // CastGI alone
        {0xFFFFFFFF, RAY_ENVIRONMENT, false, false},
        {0xFFFFFFFF, 11, false, false},
    };
    for (const Case& c : cases) {
        const Instance inst("i", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(c.flags));
        // The normal is +z, so a ray going down meets the front and one going up the back. Both
        // pass through the interior at t = 3, which leaves edges and range out of the result.
        const auto front = both(inst, makeRay(Vec3<float>(0.2f, 0.2f, 3), Vec3<float>(0, 0, -1), c.type), 100.0f);
        const auto back = both(inst, makeRay(Vec3<float>(0.2f, 0.2f, -3), Vec3<float>(0, 0, 1), c.type), 100.0f);
        EXPECT_EQ(front.first, c.fromFront) << std::hex << c.flags << " type " << int(c.type);
        EXPECT_EQ(front.second, c.fromFront) << std::hex << c.flags << " type " << int(c.type);
        EXPECT_EQ(back.first, c.fromBack) << std::hex << c.flags << " type " << int(c.type);
        EXPECT_EQ(back.second, c.fromBack) << std::hex << c.flags << " type " << int(c.type);
    }
}

TEST_F(TriangleTest, MirroredCopyCullsDifferentlyInTheTwoKinds)
{
    Mtx4<float> mirror = Mtx4<float>::identity();
    // Negating x turns the winding round: the world edges (-1, 0, 0) and (0, 1, 0) have the cross
    // product (0, 0, -1), whereas the object normal (0, 0, 1) has no x part and stays as it is.
    mirror.m[0] = -1.0f;
    const Instance inst("m", mirror, shape.get(), nullptr, RenderStats(ALL_VISIBLE));
    // World corners of the copied triangle.
    const IntersectTriangle t(Vec3<float>(0, 0, 0), Vec3<float>(-1, 0, 0), Vec3<float>(0, 1, 0), tri(), &inst);
    IntersectSSETriangle record;
    record.addLane(t);
    // This point is well inside the mirrored triangle, at u = v = 0.2, so a miss can only be due
    // to culling.
    Ray r = makeRay(Vec3<float>(-0.2f, 0.2f, 3), Vec3<float>(0, 0, -1));
    alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES];
    r.prepareSimd(buffer);
    Intersection h;
    // The world edges face down, the object normal through the normal
    // matrix faces up.
    EXPECT_FALSE(t.intersect(r, nullptr, h, 100.0f, nullptr));
    EXPECT_TRUE(record.intersect(r, nullptr, h, 100.0f, nullptr));
}

TEST_F(TriangleTest, RecordReportsNearestLaneAndLowerLaneOnTies)
{
    // The 0x100 bit makes the triangles two-sided, which the second ray needs because it comes
    // from below.
    const Instance inst("i", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(ALL_VISIBLE | 0x100));
    std::unique_ptr<Shape> four(makeShape("four", {
        Tri{Vec3<float>(0, 0, 2), Vec3<float>(1, 0, 2), Vec3<float>(0, 1, 2)},
        Tri{Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1)},
        Tri{Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1)},
        Tri{Vec3<float>(5, 5, 0), Vec3<float>(6, 5, 0), Vec3<float>(5, 6, 0)},
    }));
    IntersectSSETriangle record;
    for (int i = 0; i < 4; ++i) {
        const Triangle& t = four->triangles[size_t(i)];
        const float* p[3] = {t.getVertexPosition(0), t.getVertexPosition(1), t.getVertexPosition(2)};
        record.addLane(IntersectTriangle(Vec3<float>(p[0][0], p[0][1], p[0][2]),
            Vec3<float>(p[1][0], p[1][1], p[1][2]), Vec3<float>(p[2][0], p[2][1], p[2][2]), &t, &inst));
    }
    EXPECT_EQ(record.count, 4);
    // The copy is intersected instead of the original, which shows that copying keeps the lanes
    // and that the hit names the record actually tested.
    IntersectSSETriangle copy(record);
    Ray r = makeRay(Vec3<float>(0.2f, 0.2f, 5), Vec3<float>(0, 0, -1));
    alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES];
    r.prepareSimd(buffer);
    Intersection h;
    ASSERT_TRUE(copy.intersect(r, nullptr, h, 100.0f, nullptr));
    // Lane 0 at z = 2 gives 5 - 2 = 3, lanes 1 and 2 give 4, and lane 3 lies off to the side.
    EXPECT_FLOAT_EQ(h.t, 3.0f);
    EXPECT_EQ(h.primitive, &four->triangles[0]);
    EXPECT_EQ(h.intersectable, &copy);
    // From below, lanes 1 and 2 tie at t = 1: lane 1 wins.
    Ray up = makeRay(Vec3<float>(0.2f, 0.2f, 0), Vec3<float>(0, 0, 1));
    // The buffer still holds the first ray's data, so it is filled again before the record sees
    // the new ray.
    up.prepareSimd(buffer);
    ASSERT_TRUE(copy.intersect(up, nullptr, h, 100.0f, nullptr));
    EXPECT_FLOAT_EQ(h.t, 1.0f);
    // Lanes 1 and 2 have equal corners but separate Triangle objects, so the primitive pointer
    // reveals which lane won.
    EXPECT_EQ(h.primitive, &four->triangles[1]);
}

TEST_F(TriangleTest, DegenerateInputNeverHits)
{
    const Instance inst("i", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(ALL_VISIBLE | 0x100));
    const IntersectTriangle flat(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(2, 0, 0), tri(), &inst);
    const IntersectTriangle point(Vec3<float>(1, 1, 1), Vec3<float>(1, 1, 1), Vec3<float>(1, 1, 1), tri(), &inst);
    // Only two lanes are filled, so the record's misses also cover the two empty ones.
    IntersectSSETriangle record;
    record.addLane(flat);
    record.addLane(point);
    // Going down, the first origin passes exactly through the collinear triangle and the second
    // through the single point, so zero area is all that prevents a hit. The other values bring in
    // NaN, infinity and a zero direction. Ordered comparisons with NaN are false, so a check
    // written as "reject if u < 0" would let NaN through.
    const Vec3<float> origins[] = {{0.5f, 0, 3}, {1, 1, 3}, {NAN, 0, 3}, {0.2f, 0.2f, INFINITY}};
    const Vec3<float> dirs[] = {{0, 0, -1}, {1, 0, 0}, {NAN, NAN, NAN}, {0, 0, 0}};
    alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES];
    for (const auto& o : origins) {
        for (const auto& d : dirs) {
            Ray r = makeRay(o, d);
            r.prepareSimd(buffer);
            Intersection h;
            EXPECT_FALSE(flat.intersect(r, nullptr, h, 100.0f, nullptr));
            EXPECT_FALSE(point.intersect(r, nullptr, h, 100.0f, nullptr));
            EXPECT_FALSE(record.intersect(r, nullptr, h, 100.0f, nullptr));
        }
    }
    // A NaN ray against a sound triangle misses too.
    Ray r = makeRay(Vec3<float>(NAN, 0.2f, 3), Vec3<float>(0, 0, -1));
    r.prepareSimd(buffer);
    Intersection h;
    // With x = 0.2 in place of NaN this ray would hit at t = 3.
    EXPECT_FALSE(single(inst).intersect(r, nullptr, h, 100.0f, nullptr));
}
