/*
 * Checks cylinder hits, bounds and cell tests, oriented box overlap, and the segments of moving
 * triangles, both alone and inside a built grid. The motion tests depend on the global
 * MotionBlurHandler, which their fixture sets to two samples 0.5 apart before each test and
 * restores afterwards. Together with the instance's own matrix the samples give three poses and so
 * two segments, covering times 0 to 0.5 and 0.5 to 1. The tests read a flags value of 2 on a ray
 * and its parent as the sign that motion was met.
 */
#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersect/intersectmotion.h"
#include "intersecttest.h"
#include "platform/raycounter.h"
#include "scene/motionblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zr;
using namespace intersecttest;

namespace {

const Instance& plainInstance()
{
    // Cylinders are given this object's address, so it must outlive them; a function-local static
    // lasts until the program ends.
    static const Instance instance("segments", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(ALL_VISIBLE));
    return instance;
}

// A cylinder along +x from the origin, length 10, radii 1 and 2.
IntersectCylinder tapered()
{
    return IntersectCylinder(Vec3<float>(0, 0, 0), Vec3<float>(10, 0, 0), 1.0f, 2.0f, 0.0f, 1.0f, nullptr,
        &plainInstance());
}

} // namespace

TEST(CylinderTest, GateDistanceAndCaps)
{
    const IntersectCylinder c = tapered();
    struct Case {
        const char* name;
        Vec3<float> o, d;
        bool hits;
        float t;
    };
    const Case cases[] = {
        {"parallel to the axis", {-5, 0.5f, 0}, {1, 0, 0}, false, 0},
        {"line at exactly rmax", {5, -10, 2}, {0, 1, 0}, false, 0},
        // At x = 5 the radius is 1.5: a line 1.5 from the axis hits.
        {"distance equal to r(f)", {5, -10, 1.5f}, {0, 1, 0}, true, 10.0f - 1.0f},
        {"distance above r(f)", {2, -10, 1.5f}, {0, 1, 0}, false, 0},
        {"through the axis", {5, -10, 0}, {0, 1, 0}, true, 10.0f - 1.0f},
        {"behind the origin", {5, 10, 0}, {0, 1, 0}, false, 0},
        {"past the end cap allowance", {11.5f, -10, 0}, {0, 1, 0}, false, 0},
    };
    for (const Case& k : cases) {
        Ray r = makeRay(k.o, k.d);
        Intersection h;
        EXPECT_EQ(c.intersect(r, nullptr, h, 100.0f, nullptr), k.hits) << k.name;
        if (k.hits) {
            // Closest approach minus half the larger radius.
            EXPECT_NEAR(h.t, k.t, 1e-5f) << k.name;
            EXPECT_EQ(h.intersectable, &c);
            EXPECT_NEAR(h.v, h.u, 1e-6f); // a0 = 0, a1 = 1
        }
    }
    // Near the start cap u goes slightly below 0.
    Ray r = makeRay(Vec3<float>(-0.4f, -10, 0), Vec3<float>(0, 1, 0));
    Intersection h;
    // Stops the test on a miss, since the checks on u need a filled hit. Here x = -0.4 over length
    // 10 is a fraction of -0.04, inside the limit of -0.05.
    ASSERT_TRUE(c.intersect(r, nullptr, h, 100.0f, nullptr));
    EXPECT_LT(h.u, 0.0f);
    EXPECT_GE(h.u, -1.0f / 20.0f);
    // Bounds padded by the larger radius; the cell test by half of it.
    BoundingBox b;
    c.getBounds(b);
    EXPECT_FLOAT_EQ(b.min.y, -2.0f);
    EXPECT_FLOAT_EQ(b.max.x, 12.0f);
    // Half the larger radius is 1: a cell starting at y = 0.5 overlaps and one starting at y = 1.1
    // does not, although the bounds reach to y = 2.
    EXPECT_TRUE(c.boxOverlap(BoundingBox(Vec3<float>(4, 0.5f, -0.5f), Vec3<float>(5, 0.9f, 0.5f))));
    EXPECT_FALSE(c.boxOverlap(BoundingBox(Vec3<float>(4, 1.1f, -0.5f), Vec3<float>(5, 1.5f, 0.5f))));
    // A zero-length segment is never hit.
    const IntersectCylinder dot(Vec3<float>(1, 1, 1), Vec3<float>(1, 1, 1), 1.0f, 1.0f, 0, 0, nullptr,
        &plainInstance());
    Ray at = makeRay(Vec3<float>(1, -5, 1), Vec3<float>(0, 1, 0));
    EXPECT_FALSE(dot.intersect(at, nullptr, h, 100.0f, nullptr));
}

TEST(OrientedBoxTest, TouchingAndSeparatedBoxes)
{
    const OrientedBox a(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    // Sharing a face counts as overlap; a gap of 0.01 along x is enough to separate.
    EXPECT_TRUE(OrientedBox::overlaps(a, OrientedBox(BoundingBox(Vec3<float>(1, 0, 0), Vec3<float>(2, 1, 1)))));
    EXPECT_FALSE(OrientedBox::overlaps(a, OrientedBox(BoundingBox(Vec3<float>(1.01f, 0, 0), Vec3<float>(2, 1, 1)))));
    // A box turned 45 degrees about z, its corner toward a's corner.
    OrientedBox b;
    const float s = std::sqrt(0.5f);
    b.axes[0] = Vec3<float>(s, s, 0);
    b.axes[1] = Vec3<float>(-s, s, 0);
    b.axes[2] = Vec3<float>(0, 0, 1);
    b.halfExtent[0] = b.halfExtent[1] = b.halfExtent[2] = 0.5f;
    b.centre = Vec3<float>(1.0f + 0.75f, 1.0f + 0.75f, 0.5f); // corner at distance 0.35 from (1, 1)
    EXPECT_FALSE(OrientedBox::overlaps(a, b));
    // The centre now lies about 0.42 from a's edge along the diagonal, less than the half extent
    // of 0.5, so that edge runs inside b. At 1.75 it was about 1.06 away.
    b.centre = Vec3<float>(1.3f, 1.3f, 0.5f);
    EXPECT_TRUE(OrientedBox::overlaps(a, b));
}

namespace {

// Motion blur on for the test, restored afterwards.
class MotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flushDenormals();
        // The handler is shared by the whole process, so its values are saved before the lines
        // below overwrite them.
        saved.enabled = handler().enabled;
        saved.sampleCount = handler().sampleCount;
        saved.sampleSpacing = handler().sampleSpacing;
        handler().enabled = true;
        handler().sampleCount = 2;
        handler().sampleSpacing = 0.5f;
        shape.reset(makeShape("tri", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)}}));
    }
    void TearDown() override
    {
        handler().enabled = saved.enabled;
        handler().sampleCount = saved.sampleCount;
        handler().sampleSpacing = saved.sampleSpacing;
    }
    static MotionBlurHandler& handler() { return MotionBlurHandler::global(); }

    // Moving +1 in z per sample: z = 0 at time 0, 1 at 0.5, 2 at 1.
    std::unique_ptr<Instance> movingInstance(uint32_t flags = ALL_VISIBLE | 0x8)
    {
        std::unique_ptr<Instance> inst(new Instance("moving", Mtx4<float>::identity(), shape.get(), nullptr,
            RenderStats(flags)));
        // The number of samples matches the handler's sampleCount; the identity matrix serves as
        // the pose at time 0.
        inst->samples = {translation(0, 0, 1), translation(0, 0, 2)};
        return inst;
    }

    struct {
        bool enabled;
        int32_t sampleCount;
        float sampleSpacing;
    } saved;
    std::unique_ptr<Shape> shape;
};

} // namespace

TEST_F(MotionTest, DirectHitsFromBothSidesAndMarksTheRayChain)
{
    auto inst = movingInstance();
    const MotionTriangle primitive(&shape->triangles[0], inst.get());
    // Both segments are built on this primitive and hits report its address, so it has to stay
    // alive and in place.
    const IntersectMotionTriangle segment0(&primitive, 0, handler());
    const IntersectMotionTriangle segment1(&primitive, 1, handler());
    BoundingBox b;
    segment1.getBounds(b);
    EXPECT_FLOAT_EQ(b.min.z, 1.0f);
    EXPECT_FLOAT_EQ(b.max.z, 2.0f);

    struct Case {
        float time, oz, dz;
        bool hit0, hit1;
        float t;
    };
    // Height is time / 0.5. At time 0.25 the triangle is at z = 0.5, so a ray from z = 5 travels
    // 4.5 and one from z = -5 travels 5.5.
    const Case cases[] = {
        {0.25f, 5, -1, true, false, 4.5f},  // from above, z = 0.5
        {0.25f, -5, 1, true, false, 5.5f},  // from below: no culling
        {0.5f, 5, -1, true, true, 4.0f},    // the shared end belongs to both
        {0.75f, 5, -1, false, true, 3.5f},
        {1.5f, 5, -1, false, false, 0},     // outside the shutter
        {-0.1f, 5, -1, false, false, 0},
    };
    for (const Case& c : cases) {
        for (int s = 0; s < 2; ++s) {
            const IntersectMotionTriangle& seg = s == 0 ? segment0 : segment1;
            // Each segment gets fresh rays: a mark left by segment 0 would otherwise show up in
            // the check of segment 1.
            Ray parent, ray = makeRay(Vec3<float>(0.2f, 0.2f, c.oz), Vec3<float>(0, 0, c.dz));
            ray.parent = &parent;
            ray.time = c.time;
            Intersection h;
            const bool want = s == 0 ? c.hit0 : c.hit1;
            EXPECT_EQ(seg.intersect(ray, nullptr, h, 100.0f, nullptr), want) << c.time << " segment " << s;
            EXPECT_EQ(ray.flags, want ? 2 : 0);
            EXPECT_EQ(parent.flags, want ? 2 : 0);
            if (want) {
                EXPECT_NEAR(h.t, c.t, 1e-5f);
                EXPECT_EQ(h.primitive, &primitive);
                EXPECT_EQ(h.instance, inst.get());
            }
        }
    }
}

TEST_F(MotionTest, AVoxelWithMotionMarksEveryRayThatEntersIt)
{
    Scene scene;
    Shape* moving = makeShape("moving", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)}});
    Shape* still = makeShape("still", {Tri{Vec3<float>(50, 0, 0), Vec3<float>(51, 0, 0), Vec3<float>(50, 1, 0)}});
    scene.addShape(moving);
    scene.addShape(still);
    Instance* m = addInstance(scene, "m", moving, Mtx4<float>::identity(), ALL_VISIBLE | 0x8);
    // The poses are set before the grid is built, which then holds one motion triangle and two
    // motion intersectables, one per segment.
    m->samples = {translation(0, 0, 1), translation(0, 0, 2)};
    addInstance(scene, "s", still, Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
    const CompleteGrid& grid = static_cast<const CompleteGrid&>(*ads);
    EXPECT_EQ(grid.root->store->motionTriangles.size(), 1);
    EXPECT_EQ(grid.root->store->motionIntersectables.size(), 2);
    RayCounter counter;
    // Passes beside the moving triangle, through its voxel: marked.
    Ray parent, beside = makeRay(Vec3<float>(0.9f, 0.9f, 5), Vec3<float>(0, 0, -1));
    beside.parent = &parent;
    Intersection h;
    // x + y = 1.8 lies outside the triangle but inside its unit bounding square. The ray misses
    // and is still marked, whereas a segment tested alone leaves the flags of a missing ray at 0.
    EXPECT_FALSE(ads->intersect(beside, h, 100.0f, counter));
    EXPECT_EQ(beside.flags, 2);
    EXPECT_EQ(parent.flags, 2);
    // Only through the still triangle's voxel: not marked.
    Ray far = makeRay(Vec3<float>(50.2f, 0.2f, 5), Vec3<float>(0, 0, -1));
    // This point is inside the still triangle, so the ray hits, and the clear flags show that a
    // hit alone does not mark.
    EXPECT_TRUE(ads->intersect(far, h, 100.0f, counter));
    EXPECT_EQ(far.flags, 0);
    counter.reset();
}
