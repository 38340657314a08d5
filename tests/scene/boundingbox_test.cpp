/*
 * Checks the axis-aligned box by itself: when it counts as valid, when two boxes overlap, how it
 * prints, how it grows and where a ray enters it. Growth and ray entry are driven by tables, one
 * row per situation, with a fresh box or ray for each row so that no state passes between them.
 * Results that come from arithmetic are compared within 1e-6.
 */
#include "scene/boundingbox.h"

#include "scene/ray.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zr;

TEST(BoundingBoxTest, ValidityOverlapAndText)
{
    EXPECT_FALSE(BoundingBox().isValid());
    // No extent along x still makes a valid box; flat geometry depends on this.
    EXPECT_TRUE(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 2)).isValid());
    EXPECT_FALSE(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(INFINITY, 1, 2)).isValid());
    EXPECT_FALSE(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(NAN, 1, 2)).isValid());
    const BoundingBox a(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    const BoundingBox face(Vec3<float>(1, 0, 0), Vec3<float>(2, 1, 1));
    const BoundingBox apart(Vec3<float>(1.001f, 0, 0), Vec3<float>(2, 1, 1));
    // Touching counts as overlap: the boxes share the plane x = 1, and a gap of 0.001 is enough to
    // separate them.
    EXPECT_TRUE(BoundingBox::overlaps(a, face));
    EXPECT_FALSE(BoundingBox::overlaps(a, apart));
    EXPECT_EQ(BoundingBox(Vec3<float>(0, 0.5f, -1), Vec3<float>(1, 2, 3)).toString(), "[(0, 0.5, -1) - (1, 2, 3)]");
}

TEST(BoundingBoxTest, EnlargeTable)
{
    struct Case {
        float min, max, minSize, factor, newMin, newMax;
    };
    const Case cases[] = {
        {5.0f, 5.0f, 0.01f, 1.002f, 4.99f, 5.01f},        // thin axis gains minSize each side
        {0.0f, 1.0f, 0.01f, 1.002f, -0.001f, 1.001f},     // scaled about the centre
        {0.0f, 2.0f, 0.01f, 1.002f, -0.002f, 2.002f},
        {0.0f, 0.01f, 0.01f, 1.0f, 0.0f, 0.01f},          // extent equal to minSize: nothing added
        {0.0f, 0.0f, 0.0015f, 1.001f, -0.0015f, 0.0015f}, // the grid's flat-axis padding
    };
    for (const Case& c : cases) {
        BoundingBox b(Vec3<float>(c.min, c.min, c.min), Vec3<float>(c.max, c.max, c.max));
        // Padding and scaling exclude each other. For 0 to 1 the half extent 0.5 becomes 0.501,
        // giving -0.001 to 1.001. For 5 to 5 the padding gives 4.99 to 5.01; scaling that as well
        // would add 0.00002 a side and break the tolerance.
        b.enlarge(c.minSize, c.factor);
        EXPECT_NEAR(b.min.x, c.newMin, 1e-6f) << c.min << " " << c.max;
        EXPECT_NEAR(b.max.x, c.newMax, 1e-6f) << c.min << " " << c.max;
    }
    // Extents (0, 1, 2) become 0.02, 1.002, 2.004.
    BoundingBox b(Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 2));
    b.enlarge(0.01f, 1.002f);
    EXPECT_NEAR(b.max.x - b.min.x, 0.02f, 1e-6f);
    EXPECT_NEAR(b.max.y - b.min.y, 1.002f, 1e-6f);
    EXPECT_NEAR(b.max.z - b.min.z, 2.004f, 1e-6f);
    // The empty box stays empty.
    BoundingBox empty;
    empty.enlarge(0.01f, 1.002f);
    EXPECT_FALSE(empty.isValid());
}

TEST(BoundingBoxTest, RayEntryTable)
{
    const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    struct Case {
        Vec3<float> o, d;
        bool enters;
        float t;
    };
    // Directions need not have unit length, and t counts multiples of the direction: from (-1, -1)
    // along (1, 1) the corner (0, 0) is reached at t = 1.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, true, 0.0f},    // inside
        {{1.0f, 0.5f, 0.5f}, {1, 0, 0}, true, 0.0f},    // on the surface
        {{-1.0f, 0.5f, 0.5f}, {1, 0, 0}, true, 1.0f},   // axis-parallel, enters
        {{-1.0f, 1.5f, 0.5f}, {1, 0, 0}, false, 0.0f},  // axis-parallel, outside the y slab
        {{2.0f, 0.5f, 0.5f}, {1, 0, 0}, false, 0.0f},   // box behind the ray
        {{-1.0f, -1.0f, 0.5f}, {1, 1, 0}, true, 1.0f},  // diagonal
        {{-1.0f, 0.5f, 0.5f}, {1, 1e-9f, 0}, true, 1.0f}, // tiny component treated as parallel
    };
    for (const Case& c : cases) {
        Ray r;
        r.origin = c.o;
        r.direction = c.d;
        float t = -5.0f;
        EXPECT_EQ(BoundingBox::rayEntry(box, r, t), c.enters) << c.o.x << "," << c.o.y;
        // The distance is compared only for rays that enter; for a miss the table's t has no
        // meaning.
        if (c.enters) {
            EXPECT_NEAR(t, c.t, 1e-6f);
        }
    }
}
