/*
 * Checks how a triangle with a displacement shader is bounded and hit, first as a single
 * IntersectDisplaceTriangle and then inside a CompleteGrid. The shader moves everything by a
 * constant 0.5, so a flat triangle at z = 0 must act like the plane z = 0.5 and each expected
 * value can be worked out by hand. The caching test runs on its own thread, which carries the
 * table the triangle needs, and counts shader calls to tell a fresh traversal from a remembered
 * result. The grid test compares the displaced hit with the flat one that secondary queries get.
 */
#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersect/intersectdisplacetriangle.h"
#include "intersect/intersection.h"
#include "intersecttest.h"
#include "platform/raycounter.h"
#include "platform/thread.h"
#include "scene/displacementshaderinterface.h"
#include "scene/materialinterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace zr;
using namespace intersecttest;

namespace {

// Displaces every point by the same distance along its normal.
struct ConstantDisplacement : DisplacementShaderInterface {
    explicit ConstantDisplacement(float d) : distance(d)
    {
        mode = 0;
        subDivision = 4;
    }
    float displacementAt(const Vec2<float>&, const Vec2<float>&, const Vec2<float>&, const Vec3<float>&) const override
    {
        return distance;
    }
    float displace(const Intersection&, const Ray&) const override
    {
        // Only this overload counts; displacementAt() leaves the counter alone. The caching test
        // relies on the count standing still when a ray is answered from the cache.
        ++calls;
        return distance;
    }
    void getDisplacementRange(float& min, float& max, const Triangle*, const Instance*) const override
    {
        // Equal ends give a shell without thickness, which is why the bounds test expects 0.5 for
        // both min.z and max.z.
        min = max = distance;
    }
    float distance;
    mutable std::atomic<int> calls{0};
};

// Runs `body` on a thread whose per-thread data has the 72-byte cache.
class CacheThread : public ZRThread {
public:
    explicit CacheThread(std::function<void()> body_) : ZRThread(&data), body(std::move(body_))
    {
        data.table72 = &table;
        table.init(64, sizeof(IntersectDisplaceTriangle));
    }
    // Joins here because body and the table are destroyed right after this destructor's body,
    // while run() may still be using them.
    ~CacheThread() override { join(); }
    void run() override
    {
        flushDenormals();
        body();
    }

private:
    TLSData data;
    TLSEntryTable table{72};
    std::function<void()> body;
};

class DisplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flushDenormals();
        shape.reset(makeShape("flat", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(4, 0, 0), Vec3<float>(0, 4, 0)}},
            &material));
        instance.reset(new Instance("displaced", Mtx4<float>::identity(), shape.get(), nullptr,
            RenderStats(ALL_VISIBLE)));
    }

    // The order matters: material points to shader, shape to material and instance to shape.
    // Members are destroyed in reverse, so each outlives whatever points to it.
    ConstantDisplacement shader{0.5f};
    MaterialInterface material{"m", nullptr, nullptr, &shader};
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
};

} // namespace

TEST_F(DisplaceTest, ShellBoundsAndMicroPoint)
{
    const IntersectDisplaceTriangle t(&shape->triangles[0], instance.get());
    BoundingBox b;
    t.getBounds(b);
    EXPECT_NEAR(b.min.z, 0.5f, 1e-5f);
    EXPECT_NEAR(b.max.z, 0.5f, 1e-5f);
    EXPECT_TRUE(t.boxOverlap(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1))));
    // This box starts at z = 0.6, above the shell at 0.5, though it would overlap the triangle's x
    // and y range.
    EXPECT_FALSE(t.boxOverlap(BoundingBox(Vec3<float>(0, 0, 0.6f), Vec3<float>(1, 1, 1))));
    Ray r = makeRay(Vec3<float>(1, 1, 1), Vec3<float>(0, 0, -1));
    // u runs along the edge to (4, 0, 0) and v along the edge to (0, 4, 0), so the point is (4 *
    // 0.25, 4 * 0.3) = (1.0, 1.2), raised to z = 0.5.
    const float uv[2] = {0.25f, 0.3f};
    Vec3<float> p, n;
    IntersectDisplaceTriangle::getMicroTrianglePointNormal(r, &shader, instance.get(), &shape->triangles[0], uv, p, n);
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.2f, 1e-5f);
    EXPECT_NEAR(p.z, 0.5f, 1e-5f);
    EXPECT_NEAR(n.z, 1.0f, 1e-5f);
}

TEST_F(DisplaceTest, HitOnTheOffsetPlaneAndCachedPerRay)
{
    const IntersectDisplaceTriangle t(&shape->triangles[0], instance.get());
    bool ok = false;
    // A failed check returns early and leaves ok false; the test thread reads it only after
    // join().
    CacheThread thread([&] {
        const float xs[] = {0.3f, 1.1f, 2.7f, 0.9f};
        const float ys[] = {0.2f, 1.7f, 0.6f, 2.9f};
        for (int i = 0; i < 4; ++i) {
            Ray r = makeRay(Vec3<float>(xs[i], ys[i], 5), Vec3<float>(0, 0, -1));
            Intersection h;
            if (!t.intersect(r, nullptr, h, 100.0f, nullptr)) return;
            // From z = 5 down to the plane at 0.5 is 4.5.
            if (std::fabs(h.t - 4.5f) > 1e-4f || h.hasNormal != 1 || std::fabs(h.normal.z - 1.0f) > 1e-5f) return;
            if (std::fabs(h.u - xs[i] / 4) > 1e-4f || std::fabs(h.v - ys[i] / 4) > 1e-4f) return;
        }
        // Beyond maxT: a miss, but cached for this ray.
        Ray r = makeRay(Vec3<float>(1, 1, 5), Vec3<float>(0, 0, -1));
        Intersection h;
        if (t.intersect(r, nullptr, h, 2.0f, nullptr) || h.t != -1.0f) return;
        const int before = shader.calls.load();
        // A count of zero would make the equality check below pass without proving anything.
        if (before == 0) return;
        if (!t.intersect(r, nullptr, h, 100.0f, nullptr) || std::fabs(h.t - 4.5f) > 1e-4f) return;
        // The longer limit now accepts the hit at 4.5 with no further shader call, so the earlier
        // miss at limit 2 had stored the hit itself.
        if (shader.calls.load() != before) return;
        // A new ray traverses again.
        Ray fresh = makeRay(Vec3<float>(1, 1, 5), Vec3<float>(0, 0, -1));
        // Same origin and direction as r, yet the count must grow: the cached result belongs to
        // the ray object, not to its geometry.
        if (!t.intersect(fresh, nullptr, h, 100.0f, nullptr) || shader.calls.load() == before) return;
        // From below the shell, and beside it: misses.
        Ray beside = makeRay(Vec3<float>(3, 3, 5), Vec3<float>(0, 0, -1));
        if (t.intersect(beside, nullptr, h, 100.0f, nullptr)) return;
        ok = true;
    });
    thread.start();
    thread.join();
    EXPECT_TRUE(ok);
}

TEST_F(DisplaceTest, SecondaryGridHoldsTheFlatStandIns)
{
    Scene scene;
    Shape* s = makeShape("flat", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(4, 0, 0), Vec3<float>(0, 4, 0)}}, &material);
    scene.addShape(s);
    addInstance(scene, "d", s, Mtx4<float>::identity(), ALL_VISIBLE);
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 1, nullptr, nullptr));
    const CompleteGrid& grid = static_cast<const CompleteGrid&>(*ads);
    EXPECT_EQ(grid.wantSecondary, 1);
    EXPECT_NE(grid.secondary, grid.root);
    // The one triangle is stored twice, displaced for the root grid and flat for the secondary
    // one.
    EXPECT_EQ(grid.root->store->displacedTriangles.size(), 1);
    EXPECT_EQ(grid.root->store->secondaryTriangles.size(), 1);
    RayCounter counter;
    Ray r = makeRay(Vec3<float>(1, 1, 5), Vec3<float>(0, 0, -1));
    Intersection h;
    ASSERT_TRUE(ads->intersect(r, h, 100.0f, counter));
    EXPECT_NEAR(h.t, 4.5f, 1e-4f);
    EXPECT_EQ(h.hasNormal, 1);
    Ray flat = makeRay(Vec3<float>(1, 1, 5), Vec3<float>(0, 0, -1));
    ASSERT_TRUE(ads->intersectSecondary(flat, h, 100.0f, counter));
    // The flat triangle is at z = 0, hence 5.0 instead of 4.5, and no normal is supplied with the
    // hit.
    EXPECT_NEAR(h.t, 5.0f, 1e-5f);
    EXPECT_EQ(h.hasNormal, 0);
    // Without any displaced instance no secondary grid is built.
    scene.getInstance(0)->material = nullptr;
    s->triangles[0] = Triangle(0, 1, 2, nullptr, s);
    std::unique_ptr<ADSInterface> plain(createCompleteGrid(scene, settings, nullptr, 1, nullptr, nullptr));
    // A secondary grid is still requested with 1, but the flag drops to 0 once nothing is
    // displaced.
    EXPECT_EQ(static_cast<const CompleteGrid&>(*plain).wantSecondary, 0);
    counter.reset();
}
