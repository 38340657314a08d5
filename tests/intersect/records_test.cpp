#include "intersect/boxgeometry.h"
#include "intersect/intersection.h"
#include "intersect/voxelwalk.h"
#include "intersecttest.h"
#include "scene/ray.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace zr;
using intersecttest::makeRay;

TEST(RayRecord, NewRayAndClearedHit)
{
    Ray r;
    EXPECT_EQ(r.parent, nullptr);
    EXPECT_EQ(r.time, 0.0f);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.simdData, nullptr);
    Intersection hit;
    hit.t = 3.0f;
    hit.hasNormal = 1;
    hit.primitive = reinterpret_cast<const Primitive*>(&r);
    hit.clear();
    EXPECT_EQ(hit.t, -1.0f);
    EXPECT_EQ(hit.primitive, nullptr);
    EXPECT_EQ(hit.hasNormal, 0);
}

TEST(BoxGeometry, TriangleBoxOverlapTable)
{
    const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    struct Case {
        float p0[3], p1[3], p2[3];
        bool overlaps;
    };
    const Case cases[] = {
        {{0.2f, 0.2f, 0.5f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}, true},    // inside
        {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, true},                               // in a face
        {{-1, -1, 0.5f}, {3, -1, 0.5f}, {-1, 3, 0.5f}, true},                  // larger than the box
        {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}, false},                              // apart on x
        // Plane x + y + z = 3.01 passes the corner (1, 1, 1) without touching.
        {{3.01f, 0, 0}, {0, 3.01f, 0}, {0, 0, 3.01f}, false},
        {{3.0f, 0, 0}, {0, 3.0f, 0}, {0, 0, 3.0f}, true},                      // touches the corner
        // Only an edge axis separates: the plane z = 0.5 cuts the box and
        // the box axes overlap, but the edge x + y = 2.1 passes the corner.
        {{1.2f, 0.9f, 0.5f}, {0.9f, 1.2f, 0.5f}, {1.5f, 1.5f, 0.5f}, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(triangleBoxOverlap(box, c.p0, c.p1, c.p2), c.overlaps) << "case " << i;
    }
}

// The four-box test must decide every box exactly as the one-box test:
// the grid fills voxels with it. Boxes and triangles on a coarse lattice
// make touching, coplanar and degenerate cases common.
TEST(BoxGeometry, FourBoxesDecideAsOneBox)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> lattice(-8, 8);
    std::uniform_real_distribution<float> uni(-4.0f, 4.0f);
    const float scales[] = {1.0f, 0.37f, 1e-3f, 1e5f, 1e11f};
    int overlapping = 0, apart = 0;
    for (int round = 0; round < 200000; ++round) {
        const float scale = scales[round % 5];
        const bool onLattice = (round / 5) % 2 == 0;
        auto value = [&]() { return scale * (onLattice ? float(lattice(rng)) * 0.5f : uni(rng)); };
        float p[3][3];
        for (auto& corner : p) {
            for (float& c : corner) {
                c = value();
            }
        }
        if (round % 7 == 0) {
            // Collinear or repeated corners.
            for (int a = 0; a < 3; ++a) {
                p[2][a] = round % 14 == 0 ? p[1][a] : 2.0f * p[1][a] - p[0][a];
            }
        }
        float centre[3][4], half[3][4];
        BoundingBox boxes[4];
        for (int i = 0; i < 4; ++i) {
            float lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                const float x = value(), y = value();
                lo[a] = std::min(x, y);
                hi[a] = std::max(x, y);
            }
            boxes[i] = BoundingBox(Vec3<float>(lo[0], lo[1], lo[2]), Vec3<float>(hi[0], hi[1], hi[2]));
            setOverlap4Lane(centre, half, i, boxes[i]);
        }
        const int mask = triangleBoxOverlap4(p[0], p[1], p[2], centre, half);
        for (int i = 0; i < 4; ++i) {
            const bool one = triangleBoxOverlap(boxes[i], p[0], p[1], p[2]);
            ASSERT_EQ(((mask >> i) & 1) != 0, one) << "round " << round << " box " << i;
            ++(one ? overlapping : apart);
        }
    }
    // Both answers are common, so the comparison means something.
    EXPECT_GT(overlapping, 100000);
    EXPECT_GT(apart, 100000);
}

TEST(VoxelWalkTest, StepsAndTies)
{
    const float gmin[3] = {0, 0, 0};
    const float cell[3] = {1, 1, 1};
    const int32_t n[3] = {4, 4, 4};
    // Equal tMax on all three axes: z moves first, then y, then x.
    {
        const float start[3] = {0.5f, 0.5f, 0.5f};
        const Ray r = makeRay(Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(1, 1, 1));
        VoxelWalk w;
        w.setup(gmin, cell, n, start, r);
        ASSERT_TRUE(w.step());
        EXPECT_EQ(w.cell[2], 1);
        EXPECT_EQ(w.cell[1], 0);
        ASSERT_TRUE(w.step());
        EXPECT_EQ(w.cell[1], 1);
        EXPECT_EQ(w.cell[0], 0);
        ASSERT_TRUE(w.step());
        EXPECT_EQ(w.cell[0], 1);
    }
    // A start on the far boundary is clamped into the last cell, and a
    // walk down leaves after four cells.
    {
        const float start[3] = {4.0f, 0.5f, 0.5f};
        const Ray r = makeRay(Vec3<float>(4, 0.5f, 0.5f), Vec3<float>(-1, 0, 0));
        VoxelWalk w;
        w.setup(gmin, cell, n, start, r);
        EXPECT_EQ(w.cell[0], 3);
        int steps = 0;
        while (w.step()) {
            ++steps;
        }
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(w.cell[0], 0);
    }
    // A zero direction component never steps; NaN start lands in cell 0.
    {
        const float start[3] = {NAN, 0.5f, 0.5f};
        const Ray r = makeRay(Vec3<float>(0, 0.5f, 0.5f), Vec3<float>(0, 0, 1));
        VoxelWalk w;
        w.setup(gmin, cell, n, start, r);
        EXPECT_EQ(w.cell[0], 0);
        const float finiteStart[3] = {0.5f, 0.5f, 0.5f};
        VoxelWalk f;
        f.setup(gmin, cell, n, finiteStart, r);
        EXPECT_TRUE(std::isfinite(f.tMax[0]));
        EXPECT_GT(f.tMax[0], 1e9f);
        int steps = 0;
        while (w.step()) {
            ++steps;
        }
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(w.cell[0], 0);
        EXPECT_EQ(w.cell[1], 0);
    }
    // One cell: the walk ends at the first step.
    {
        const int32_t one[3] = {1, 1, 1};
        const float start[3] = {0.5f, 0.5f, 0.5f};
        const Ray r = makeRay(Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0.3f, 0.2f, 0.1f));
        VoxelWalk w;
        w.setup(gmin, cell, one, start, r);
        EXPECT_FALSE(w.step());
    }
}
