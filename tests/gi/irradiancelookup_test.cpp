// The irradiance cache lookups over a small cloud: candidate search,
// interpolation with gradients, the variance estimate, and the sets whose
// weights would otherwise divide 0 by 0.
#include "gi/irradiancelookup.h"

#include "platform/vecops.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "scene/ray.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace zr;

struct Spec {
    Vec3<float> position;
    Vec3<float> normal;
    float irradiance;
    Vec3<float> rgrad{0.0f, 0.0f, 0.0f};
    Vec3<float> tgrad{0.0f, 0.0f, 0.0f};
};

// A cloud with an octree over [-10, 10]^3 (or a plain list) and a shading
// point at P facing +z.
class Lookup {
public:
    explicit Lookup(const std::vector<Spec>& specs, bool octree = true)
        : cloud(octree ? new KindPointCloud<IrradianceSampleFactory>(
                             BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10)), nullptr)
                       : new KindPointCloud<IrradianceSampleFactory>(nullptr))
    {
        for (const Spec& s : specs) {
            auto* p = static_cast<IrradianceSample*>(cloud->getFactory().createSample());
            p->position = s.position;
            p->normal = s.normal;
            p->facenormal = s.normal;
            p->irradiance = Vec3<float>(s.irradiance, 2.0f * s.irradiance, 3.0f * s.irradiance);
            p->rgrad = s.rgrad;
            p->tgrad = s.tgrad;
            p->occlusion = 0.25f;
            p->radius = 1.0f;
            cloud->addSample(p);
        }
        hit.reset();
        hit.position = Vec3<float>(0.0f, 0.0f, 0.0f);
        hit.normal = Vec3<float>(0.0f, 0.0f, 1.0f);
        hit.geometricNormal = hit.normal;
        ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
        context.reset(new ShaderContext(&hit, &ray, nullptr));
    }

    bool interpolate(float radius, int32_t k, float threshold, float g, IrradianceSample& out)
    {
        return interpolateIrradiance(*cloud, *context, radius, k, threshold, g, false, out);
    }
    bool estimate(float radius, int32_t k, float threshold, float c, IrradianceSample* out)
    {
        return estimateIrradiance(*cloud, *context, radius, k, threshold, c, out);
    }
    size_t candidates(float radius, int32_t k, float threshold)
    {
        IrradianceLookup q(*context, k, threshold);
        collectCandidates(*cloud, q, radius);
        return q.candidates.size();
    }

    std::unique_ptr<PointCloud> cloud;
    ShadingIntersection hit;
    Ray ray;
    std::unique_ptr<ShaderContext> context;
};

const Vec3<float> UP(0.0f, 0.0f, 1.0f);

void expectFinite(const IrradianceSample& s)
{
    EXPECT_TRUE(std::isfinite(s.irradiance.x) && std::isfinite(s.irradiance.y) && std::isfinite(s.irradiance.z));
    EXPECT_TRUE(std::isfinite(s.occlusion));
}

TEST(IrradianceCacheLookup, CandidateSearch)
{
    const float threshold = 0.2f;
    // A tilted normal, and a threshold equal to its deviation sqrt(1 - cos).
    const Vec3<float> tilted = vecops::normalized(Vec3<float>(0.3f, 0.0f, 1.0f));
    const float deviation = std::sqrt(std::max(0.0f, 1.0f - vecops::dot(tilted, UP)));
    struct Case {
        const char* what;
        std::vector<Spec> specs;
        float radius;
        int32_t k;
        size_t found;
        float threshold;
    };
    const Case cases[] = {
        {"a sample exactly at the radius is out", {{{1.0f, 0.0f, 0.0f}, UP, 1.0f}}, 1.0f, 5, 0, threshold},
        {"just inside is in", {{{0.999f, 0.0f, 0.0f}, UP, 1.0f}}, 1.0f, 5, 1, threshold},
        {"deviation equal to the threshold is accepted", {{{0.5f, 0.0f, 0.0f}, tilted, 1.0f}}, 1.0f, 5, 1, deviation},
        {"just above it is refused", {{{0.5f, 0.0f, 0.0f}, tilted, 1.0f}}, 1.0f, 5, 0,
            std::nextafter(deviation, 0.0f)},
        {"a facing-away normal is refused", {{{0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 1.0f}}, 1.0f, 5, 0, threshold},
        {"k limits the heap", {{{0.1f, 0, 0}, UP, 1}, {{0.2f, 0, 0}, UP, 1}, {{0.3f, 0, 0}, UP, 1}}, 1.0f, 2, 2, 0.0f},
        {"k 0 acts as 1", {{{0.1f, 0, 0}, UP, 1}, {{0.2f, 0, 0}, UP, 1}}, 1.0f, 0, 1, threshold},
        {"k -3 acts as 1", {{{0.1f, 0, 0}, UP, 1}, {{0.2f, 0, 0}, UP, 1}}, 1.0f, -3, 1, threshold},
    };
    for (const Case& c : cases) {
        for (bool octree : {true, false}) {
            Lookup l(c.specs, octree);
            EXPECT_EQ(l.candidates(c.radius, c.k, c.threshold), c.found) << c.what << (octree ? " octree" : " list");
        }
    }
}

// A record is read only on the surface it lies on, and only by the bake
// target whose gathers made it (0: read from a file, or a lookup outside a
// target, which takes every record).
TEST(IrradianceCacheLookup, RecordsOfOtherSurfacesAndOtherTargetsAreNotRead)
{
    // The lookup point lies on the plane z = 0 facing up; the default
    // threshold lets faces differ by 18 degrees, so chords within 9 degrees
    // of the plane halfway between the faces stay.
    const float threshold = 0.2212317f;
    const Vec3<float> tilted = vecops::normalized(Vec3<float>(std::sin(0.3f), 0.0f, std::cos(0.3f)));
    struct Case {
        const char* what;
        Vec3<float> position;
        Vec3<float> normal;
        uint32_t recordTarget;
        uint32_t lookupTarget;
        bool read;
    };
    const Case cases[] = {
        {"on the plane", {0.5f, 0.0f, 0.0f}, UP, 0, 0, true},
        {"the top of a box 0.12 high, 0.5 away", {0.5f, 0.0f, 0.12f}, UP, 0, 0, false},
        {"a surface 0.1 below, 0.5 away", {0.5f, 0.0f, -0.1f}, UP, 0, 0, false},
        {"a chord 8 degrees off the plane", {0.5f, 0.0f, 0.5f * std::tan(0.14f)}, UP, 0, 0, true},
        {"a chord 10 degrees off the plane", {0.5f, 0.0f, 0.5f * std::tan(0.175f)}, UP, 0, 0, false},
        {"a face tilted 17 degrees meeting the plane at the record", {0.5f, 0.0f, 0.0f}, tilted, 0, 0, true},
        {"the same target's", {0.5f, 0.0f, 0.0f}, UP, 2, 2, true},
        {"another target's", {0.5f, 0.0f, 0.0f}, UP, 1, 2, false},
        {"a file's, by a target", {0.5f, 0.0f, 0.0f}, UP, 0, 2, true},
        {"a target's, outside a target", {0.5f, 0.0f, 0.0f}, UP, 1, 0, true},
    };
    for (const Case& c : cases) {
        Lookup l({{c.position, c.normal, 1.0f}});
        static_cast<IrradianceSample*>(l.cloud->samples[0])->target = c.recordTarget;
        IrradianceLookup q(*l.context, 5, threshold, c.lookupTarget);
        collectCandidates(*l.cloud, q, 2.0f);
        EXPECT_EQ(q.candidates.size(), c.read ? 1u : 0u) << c.what;
    }
}

TEST(IrradianceCacheLookup, FullHeapKeepsTheFirstOfEqualDistances)
{
    // Two samples at distance 0.5; with k 1 the first found stays.
    Lookup l({{{0.5f, 0.0f, 0.0f}, UP, 1.0f}, {{-0.5f, 0.0f, 0.0f}, UP, 5.0f}}, false);
    IrradianceLookup q(*l.context, 1, 0.2f);
    collectCandidates(*l.cloud, q, 2.0f);
    ASSERT_EQ(q.candidates.size(), 1u);
    EXPECT_EQ(q.candidates[0].sample->irradiance.x, 1.0f);
}

TEST(IrradianceCacheLookup, InterpolateTable)
{
    IrradianceSample out;
    {
        // Two candidates: the farthest weighs 0, the answer is the nearer.
        Lookup l({{{0.2f, 0.0f, 0.0f}, UP, 1.0f}, {{0.6f, 0.0f, 0.0f}, UP, 9.0f}});
        ASSERT_TRUE(l.interpolate(1.0f, 5, 0.2f, 0.5f, out));
        EXPECT_FLOAT_EQ(out.irradiance.x, 1.0f);
        EXPECT_FLOAT_EQ(out.irradiance.z, 3.0f);
        EXPECT_FLOAT_EQ(out.occlusion, 0.25f);
    }
    {
        // A single candidate fails, also with k 1.
        Lookup l({{{0.2f, 0.0f, 0.0f}, UP, 1.0f}});
        EXPECT_FALSE(l.interpolate(1.0f, 1, 0.2f, 0.5f, out));
        EXPECT_FALSE(l.interpolate(1.0f, 5, 0.2f, 0.5f, out));
    }
    {
        // The translational term is held to +-g: P - s = (-0.2, 0, 0), and a
        // gradient of -100 along x would give +20.
        Lookup l({{{0.2f, 0.0f, 0.0f}, UP, 1.0f, {0, 0, 0}, {-100.0f, 0, 0}}, {{0.6f, 0.0f, 0.0f}, UP, 9.0f}});
        ASSERT_TRUE(l.interpolate(1.0f, 5, 0.2f, 0.5f, out));
        EXPECT_FLOAT_EQ(out.irradiance.x, 1.5f);
    }
    {
        // Every candidate at P: no distance falloff, an even blend.
        Lookup l({{{0, 0, 0}, UP, 1.0f}, {{0, 0, 0}, UP, 3.0f}});
        ASSERT_TRUE(l.interpolate(1.0f, 5, 0.2f, 0.5f, out));
        EXPECT_FLOAT_EQ(out.irradiance.x, 2.0f);
        expectFinite(out);
    }
    {
        // Every candidate at one distance: all weights 0, a failure.
        Lookup l({{{0.5f, 0, 0}, UP, 1.0f}, {{-0.5f, 0, 0}, UP, 3.0f}});
        EXPECT_FALSE(l.interpolate(1.0f, 5, 0.2f, 0.5f, out));
    }
    {
        // Normal threshold 0: equal normals are accepted with normal term 0.
        Lookup l({{{0.2f, 0, 0}, UP, 1.0f}, {{0.6f, 0, 0}, UP, 9.0f}, {{0.1f, 0, 0}, {0.0f, 0.6f, 0.8f}, 50.0f}});
        ASSERT_TRUE(l.interpolate(1.0f, 5, 0.0f, 0.5f, out));
        EXPECT_FLOAT_EQ(out.irradiance.x, 1.0f);
        expectFinite(out);
    }
}

TEST(IrradianceCacheLookup, EstimateTable)
{
    IrradianceSample out;
    {
        // Fewer candidates than k: never accepted.
        Lookup l({{{0.2f, 0, 0}, UP, 1.0f}, {{0.4f, 0, 0}, UP, 1.0f}});
        EXPECT_FALSE(l.estimate(1.0f, 3, 0.2f, 0.0f, &out));
        EXPECT_TRUE(l.estimate(1.0f, 2, 0.2f, 0.0f, &out));
    }
    {
        // Equal irradiance: variance 0, accepted for contrast 0.
        Lookup l({{{0.1f, 0, 0}, UP, 2.0f}, {{0.3f, 0, 0}, UP, 2.0f}, {{0.5f, 0, 0}, UP, 2.0f}});
        ASSERT_TRUE(l.estimate(1.0f, 3, 0.2f, 0.0f, &out));
        EXPECT_FLOAT_EQ(out.irradiance.x, 2.0f);
        EXPECT_TRUE(l.estimate(1.0f, 3, 0.2f, 0.0f, nullptr));
    }
    {
        // Differing irradiance beyond the contrast is refused.
        Lookup l({{{0.1f, 0, 0}, UP, 1.0f}, {{0.3f, 0, 0}, UP, 5.0f}, {{0.5f, 0, 0}, UP, 1.0f}});
        EXPECT_FALSE(l.estimate(1.0f, 3, 0.2f, 0.1f, &out));
        EXPECT_TRUE(l.estimate(1.0f, 3, 0.2f, 100.0f, &out));
    }
    {
        // Every candidate at one distance, or at P: weighed equally.
        for (float d : {0.5f, 0.0f}) {
            Lookup l({{{d, 0, 0}, UP, 1.0f}, {{-d, 0, 0}, UP, 3.0f}});
            ASSERT_TRUE(l.estimate(1.0f, 2, 0.2f, 10.0f, &out)) << d;
            EXPECT_FLOAT_EQ(out.irradiance.x, 2.0f) << d;
            expectFinite(out);
            EXPECT_FALSE(l.estimate(1.0f, 2, 0.2f, 0.1f, &out)) << d;
        }
    }
}

} // namespace
