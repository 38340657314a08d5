// The radiance cache's two lookups: the agreement test of the k nearest
// samples and their blend moved to the point and rotated into its frame.
#include "gi/cacheclouds.h"
#include "gitest.h"
#include "platform/vecops.h"
#include "shading/shbasis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zr;
using gitest::ShadingPoint;

// The irradiance of a sample's coefficients at a direction given in its
// own frame.
Vec3<float> irradianceAt(const RadianceSample& s, const Vec3<float>& local)
{
    const float n[3] = {local.x, local.y, local.z};
    float e[3];
    shIrradiance(e, n, s.rvalues, s.gvalues, s.bvalues);
    return Vec3<float>(e[0], e[1], e[2]);
}

// A cache over [-10, 10]^3 queried at the origin with normal (0, 0, 1),
// whose query frame is u (0, -1, 0), v (1, 0, 0).
class RadianceCacheLookup : public ::testing::Test {
protected:
    RadianceCacheLookup() : cache(BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10))), point(nullptr) {}

    // A sample in the world frame (x, y, z) with a constant band `dc` and a
    // band-1 lobe `tilt` (coefficient 3, along the frame's first axis).
    RadianceSample* add(const Vec3<float>& position, float dc, float tilt = 0.0f,
        const Vec3<float>& normal = Vec3<float>(0, 0, 1), RadianceCache* into = nullptr)
    {
        RadianceCache& target = into ? *into : cache;
        auto* s = static_cast<RadianceSample*>(target.getFactory().createSample());
        s->position = position;
        s->normal = normal;
        s->facenormal = Vec3<float>(0, 0, 1);
        s->ugrad = Vec3<float>(1, 0, 0);
        s->vgrad = Vec3<float>(0, 1, 0);
        s->radius = 1.0f;
        for (float* c : {s->rvalues, s->gvalues, s->bvalues}) {
            c[0] = dc;
            c[3] = tilt;
        }
        s->occlusion = dc / 10.0f;
        target.addSample(s);
        return s;
    }

    RadianceCache cache;
    ShadingPoint point;
    RadianceSample result;
};

TEST_F(RadianceCacheLookup, QueryFrameAxes)
{
    struct Case {
        Vec3<float> normal, u, v;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.normal.x << c.normal.y << c.normal.z);
        point.hit.normal = c.normal;
        add(Vec3<float>(0.1f, 0.0f, 0.0f), 1.0f, 0.0f, c.normal);
        add(Vec3<float>(0.2f, 0.0f, 0.0f), 1.0f, 0.0f, c.normal);
        ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 15, 0.5f, 0.1f, 1.0f, &result));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR((&result.ugrad.x)[i], (&c.u.x)[i], 1e-6f);
            EXPECT_NEAR((&result.vgrad.x)[i], (&c.v.x)[i], 1e-6f);
            EXPECT_EQ((&result.normal.x)[i], (&c.normal.x)[i]);
            EXPECT_EQ((&result.facenormal.x)[i], (&c.normal.x)[i]);
        }
    }
}

TEST_F(RadianceCacheLookup, FourteenNeighboursAreTooFewToSkipAGatherButEnoughToBlend)
{
    for (int i = 0; i < 14; ++i) {
        const float a = float(i) * 0.448f;
        add(Vec3<float>(0.1f * float(i + 1) * std::cos(a), 0.1f * float(i + 1) * std::sin(a), 0.0f), 1.0f);
    }
    EXPECT_FALSE(cache.tryInterpolate(*point.context, 5.0f, 15, 0.5f, 10.0f, &result));
    EXPECT_TRUE(cache.tryInterpolate(*point.context, 5.0f, 14, 0.5f, 10.0f, &result));
    ASSERT_TRUE(cache.interpolate(*point.context, 5.0f, 15, 0.5f, 10.0f, 1.0f, &result));
    EXPECT_NEAR(result.rvalues[0], 1.0f, 1e-5f);
    EXPECT_NEAR(result.occlusion, 0.1f, 1e-6f);
}

TEST_F(RadianceCacheLookup, TwoNeighboursGiveTheNearerInTheQueryFrame)
{
    // The farther one weighs 0; the nearer one's lobe along world x must
    // stay along world x, which is the query frame's v.
    const RadianceSample* nearer = add(Vec3<float>(0.1f, 0.0f, 0.0f), 1.0f, 0.4f);
    add(Vec3<float>(0.0f, 0.3f, 0.0f), 5.0f, -0.4f);
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 15, 0.5f, 0.1f, 1.0f, &result));
    const Vec3<float> world[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.0f, 0.8f}, {-0.6f, 0.0f, 0.8f}};
    for (const Vec3<float>& w : world) {
        // In the sample's frame w keeps its coordinates; in the query
        // frame they are (w . u, w . v, w . n).
        const Vec3<float> local(vecops::dot(w, result.ugrad), vecops::dot(w, result.vgrad), w.z);
        const Vec3<float> expected = irradianceAt(*nearer, w);
        const Vec3<float> got = irradianceAt(result, local);
        EXPECT_NEAR(got.x, expected.x, 1e-4f) << w.x << " " << w.y << " " << w.z;
    }
    EXPECT_NEAR(irradianceAt(result, Vec3<float>(0, 1, 0)).x - irradianceAt(result, Vec3<float>(0, -1, 0)).x,
        irradianceAt(*nearer, Vec3<float>(1, 0, 0)).x - irradianceAt(*nearer, Vec3<float>(-1, 0, 0)).x, 1e-4f);
    EXPECT_NEAR(result.occlusion, 0.1f, 1e-6f);
}

TEST_F(RadianceCacheLookup, GradientChangeIsHeldToTheThreshold)
{
    struct Case {
        const char* name;
        float dc;
        float gradient; // of coefficient 0 per unit along the sample's u
        float threshold;
        float expected; // coefficient 0 at the point
    };
    // The nearer sample sits at y = 0.5 with u = (0, -1, 0): the point is
    // 0.5 along its u.
    const Case cases[] = {
        {"within the threshold", 1.0f, 0.2f, 0.5f, 1.1f},
        {"held to the threshold", 1.0f, 4.0f, 0.5f, 1.5f},
        {"held, falling", 2.0f, -8.0f, 0.25f, 1.5f},
        {"black sample unscaled", 0.0f, 4.0f, 0.5f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadianceCache fresh(BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10)));
        RadianceSample* s = add(Vec3<float>(0.0f, 0.5f, 0.0f), c.dc, 0.0f, Vec3<float>(0, 0, 1), &fresh);
        // In the query frame already, so that the rotation keeps it.
        s->ugrad = Vec3<float>(0, -1, 0);
        s->vgrad = Vec3<float>(1, 0, 0);
        s->ugradvalues[0] = c.gradient;
        add(Vec3<float>(0.0f, -2.0f, 0.0f), 9.0f, 0.0f, Vec3<float>(0, 0, 1), &fresh);
        ASSERT_TRUE(fresh.interpolate(*point.context, 5.0f, 15, 0.5f, 0.1f, c.threshold, &result));
        EXPECT_NEAR(result.rvalues[0], c.expected, 1e-5f);
        EXPECT_NEAR(result.bvalues[0], c.expected, 1e-5f);
    }
}

TEST_F(RadianceCacheLookup, CandidateSelection)
{
    // A sample at the front's distance does not replace it: the first one
    // offered stays.
    add(Vec3<float>(0.5f, 0.0f, 0.0f), 1.0f);
    add(Vec3<float>(-0.5f, 0.0f, 0.0f), 2.0f);
    ASSERT_TRUE(cache.tryInterpolate(*point.context, 5.0f, 1, 0.5f, 0.1f, &result));
    EXPECT_NEAR(result.rvalues[0], 1.0f, 1e-6f);
    // Without a result the answer alone.
    EXPECT_TRUE(cache.tryInterpolate(*point.context, 5.0f, 1, 0.5f, 0.1f, nullptr));
    // Beyond the radius nothing is found.
    EXPECT_FALSE(cache.tryInterpolate(*point.context, 0.5f, 1, 0.5f, 0.1f, &result));

    // A normal deviation equal to the threshold is accepted, one just
    // above it is not.
    RadianceCache tilted(BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10)));
    auto* s = static_cast<RadianceSample*>(tilted.getFactory().createSample());
    s->normal = vecops::normalized(Vec3<float>(0.3f, 0.0f, 1.0f));
    s->facenormal = Vec3<float>(0, 0, 1);
    tilted.addSample(s);
    const float deviation = std::sqrt(std::max(0.0f, 1.0f - vecops::dot(s->normal, Vec3<float>(0, 0, 1))));
    EXPECT_TRUE(tilted.tryInterpolate(*point.context, 5.0f, 1, deviation, 0.1f, nullptr));
    EXPECT_FALSE(tilted.tryInterpolate(*point.context, 5.0f, 1, std::nextafter(deviation, 0.0f), 0.1f, nullptr));
}

TEST_F(RadianceCacheLookup, DisagreeingNeighboursAreRefused)
{
    add(Vec3<float>(0.1f, 0.0f, 0.0f), 50.0f);
    add(Vec3<float>(0.2f, 0.0f, 0.0f), 1.0f);
    add(Vec3<float>(0.0f, 0.3f, 0.0f), 1.0f);
    EXPECT_FALSE(cache.tryInterpolate(*point.context, 5.0f, 3, 0.5f, 0.1f, &result));
    EXPECT_TRUE(cache.tryInterpolate(*point.context, 5.0f, 3, 0.5f, 1000.0f, &result));
    // The farthest weighs nothing in the agreement: two equal neighbours
    // agree however far off it is.
    RadianceCache quiet(BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10)));
    add(Vec3<float>(0.1f, 0.0f, 0.0f), 1.0f, 0.0f, Vec3<float>(0, 0, 1), &quiet);
    add(Vec3<float>(0.2f, 0.0f, 0.0f), 1.0f, 0.0f, Vec3<float>(0, 0, 1), &quiet);
    add(Vec3<float>(0.0f, 0.3f, 0.0f), 50.0f, 0.0f, Vec3<float>(0, 0, 1), &quiet);
    EXPECT_TRUE(quiet.tryInterpolate(*point.context, 5.0f, 3, 0.5f, 1e-3f, &result));
}

// Degenerate neighbourhoods: every answer is finite, no 0 / 0 reaches the
// caller.
TEST(RadianceCacheLookupFaults, DegenerateWeightsTable)
{
    struct Case {
        const char* name;
        Vec3<float> positions[3];
        int count;
        Vec3<float> tiltedNormal; // of the last sample; (0, 0, 1) for none
        int32_t k;
        float normalThreshold;
        bool tryAnswer;
        bool interpolateAnswer;
        float expectedDC; // of the blend where one is given
    };
    const Vec3<float> up(0, 0, 1);
    const Vec3<float> origin(0, 0, 0);
    const Case cases[] = {
        // dc values are 1, 2, 3 in order.
        {"all at the point", {origin, origin, origin}, 3, up, 3, 0.5f, true, true, 2.0f},
        {"k 1", {{0.1f, 0, 0}, {0.3f, 0, 0}, {0.5f, 0, 0}}, 3, up, 1, 0.5f, true, true, 1.0f},
        {"k 0 acts as 1", {{0.1f, 0, 0}, {0.3f, 0, 0}, {0.5f, 0, 0}}, 3, up, 0, 0.5f, true, true, 1.0f},
        {"k -3 acts as 1", {{0.1f, 0, 0}, {0.3f, 0, 0}, {0.5f, 0, 0}}, 3, up, -3, 0.5f, true, true, 1.0f},
        // Every blend weight 0: the blend refuses, the agreement weighs
        // them equally.
        {"all at one distance", {{0.2f, 0, 0}, {0, 0.2f, 0}, {-0.2f, 0, 0}}, 3, up, 3, 0.5f, true, false, 2.0f},
        {"threshold 0, equal normals", {{0.1f, 0, 0}, {0.3f, 0, 0}}, 2, up, 2, 0.0f, true, true, 1.0f},
        {"threshold 0, a differing normal", {{0.1f, 0, 0}, {0.3f, 0, 0}}, 2, {0.0f, 0.6f, 0.8f}, 2, 0.0f, false,
            false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadianceCache cache(BoundingBox(Vec3<float>(-10, -10, -10), Vec3<float>(10, 10, 10)));
        for (int i = 0; i < c.count; ++i) {
            auto* s = static_cast<RadianceSample*>(cache.getFactory().createSample());
            s->position = c.positions[i];
            s->normal = i == c.count - 1 ? c.tiltedNormal : up;
            s->facenormal = up;
            s->ugrad = Vec3<float>(0, -1, 0);
            s->vgrad = Vec3<float>(1, 0, 0);
            for (float* v : {s->rvalues, s->gvalues, s->bvalues}) {
                v[0] = float(i + 1);
            }
            cache.addSample(s);
        }
        ShadingPoint point(nullptr);
        RadianceSample tried, blended;
        const bool tryAnswer = cache.tryInterpolate(*point.context, 5.0f, c.k, c.normalThreshold, 10.0f, &tried);
        EXPECT_EQ(tryAnswer, c.tryAnswer);
        if (tryAnswer) {
            EXPECT_NEAR(tried.rvalues[0], c.expectedDC, 1e-5f);
        }
        // interpolate needs two neighbours: k below 2 finds one.
        const bool interpolated =
            cache.interpolate(*point.context, 5.0f, std::max(c.k, 2), c.normalThreshold, 10.0f, 1.0f, &blended);
        EXPECT_EQ(interpolated, c.interpolateAnswer);
        if (interpolated) {
            for (int j = 0; j < 9; ++j) {
                EXPECT_TRUE(std::isfinite(blended.rvalues[j]));
            }
            EXPECT_TRUE(std::isfinite(blended.occlusion));
        }
    }
}

} // namespace
