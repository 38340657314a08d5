// The old radiance cache's cloud: its query frame, the per-sample tests of
// its two searches, the gradient extrapolation and the rotation between
// tangent frames.
#include "gi/radiancecacheold.h"
#include "giscenes.h"
#include "gitest.h"
#include "shading/shbasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zr;
using gitest::ShadingPoint;

const Vec3<float> UP(0.0f, 0.0f, 1.0f);

// A cloud over [-50, 50]^3 queried at the origin with normals (0, 0, 1).
class RadianceLookup : public ::testing::Test {
protected:
    RadianceLookup() : cache(BoundingBox(Vec3<float>(-50.0f, -50.0f, -50.0f), Vec3<float>(50.0f, 50.0f, 50.0f)), false),
          point(nullptr)
    {
    }

    // A sample in the query frame of its normal, its coefficients all
    // `value`.
    RadianceSample* add(const Vec3<float>& position, float value, float radius = 5.0f,
        const Vec3<float>& normal = UP, RadianceCacheOld* into = nullptr)
    {
        RadianceCacheOld& target = into ? *into : cache;
        auto* s = static_cast<RadianceSample*>(target.getFactory().createSample());
        s->position = position;
        s->normal = normal;
        s->facenormal = normal;
        radianceQueryFrame(normal, s->ugrad, s->vgrad);
        for (int i = 0; i < 9; ++i) {
            s->rvalues[i] = s->gvalues[i] = s->bvalues[i] = value;
        }
        s->occlusion = value / 10.0f;
        s->radius = radius;
        target.addSample(s);
        return s;
    }

    RadianceCacheOld cache;
    ShadingPoint point;
    // r = 1: radii from 1.500001 to 10 at smoothing 1; the interpolation
    // searches 20 at accuracy 1, the acceptance search 10.
    static constexpr float FOOTPRINT = 1.0f;
};

TEST(RadianceQueryFrame, FirstAxisWithinTheBandAndRightHanded)
{
    const Vec3<float> normals[] = {UP, Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, -1.0f, 0.0f),
        vecops::normalized(Vec3<float>(0.6f, 0.59f, 0.1f)), vecops::normalized(Vec3<float>(-0.3f, 0.8f, 0.52f))};
    for (const Vec3<float>& n : normals) {
        Vec3<float> t, b;
        radianceQueryFrame(n, t, b);
        EXPECT_NEAR(vecops::dot(t, t), 1.0f, 1e-6f);
        EXPECT_NEAR(vecops::dot(t, n), 0.0f, 1e-6f);
        EXPECT_NEAR(vecops::dot(b, n), 0.0f, 1e-6f);
        const Vec3<float> c = vecops::cross(t, b);
        EXPECT_NEAR(vecops::dot(c, n), 1.0f, 1e-6f) << n.x << " " << n.y << " " << n.z;
    }
    // (0, 0, 1): x is the first axis within the band, so t = x cross n.
    Vec3<float> t, b;
    radianceQueryFrame(UP, t, b);
    EXPECT_EQ(t.y, -1.0f);
    EXPECT_EQ(b.x, 1.0f);
}

TEST_F(RadianceLookup, EmptyCloudAnswersFalseUntouched)
{
    RadianceSample result;
    result.rvalues[0] = 7.0f;
    EXPECT_FALSE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, result));
    EXPECT_FALSE(cache.findAcceptable(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_EQ(result.rvalues[0], 7.0f);
}

TEST_F(RadianceLookup, PerSampleTestsTable)
{
    struct Case {
        const char* name;
        Vec3<float> position;
        Vec3<float> normal;
        float smoothing;
        bool interpolated, accepted;
    };
    const Vec3<float> tilted = vecops::normalized(Vec3<float>(0.0f, 0.6f, 0.8f));
    const Case cases[] = {
        {"at the point", Vec3<float>(0.0f, 0.0f, 0.0f), UP, 1.0f, true, true},
        // Radius 5: the interpolation's error reaches 1 at 10, the
        // acceptance search's at 5.
        {"within both", Vec3<float>(4.0f, 0.0f, 0.0f), UP, 1.0f, true, true},
        {"interpolated only", Vec3<float>(6.0f, 0.0f, 0.0f), UP, 1.0f, true, false},
        {"too far for either", Vec3<float>(10.5f, 0.0f, 0.0f), UP, 1.0f, false, false},
        // Smoothing 2: radii up to 20, search radius 40; the radius test,
        // not the error, rejects at exactly 40.
        {"just inside the search radius", Vec3<float>(39.9f, 0.0f, 0.0f), UP, 2.0f, true, false},
        {"exactly at the search radius", Vec3<float>(40.0f, 0.0f, 0.0f), UP, 2.0f, false, false},
        {"behind the surface", Vec3<float>(0.5f, 0.0f, 0.2f), UP, 1.0f, false, false},
        {"in front of the surface", Vec3<float>(0.5f, 0.0f, -0.2f), UP, 1.0f, true, true},
        // 1 - cos 36.87 degrees = 0.2: sqrt 0.447 over 0.5 is below 1.
        {"normal within the threshold", Vec3<float>(1.0f, 0.0f, 0.0f), tilted, 1.0f, true, true},
        {"normal beyond the threshold", Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f), 1.0f, false,
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadianceCacheOld one(BoundingBox(Vec3<float>(-50.0f, -50.0f, -50.0f), Vec3<float>(50.0f, 50.0f, 50.0f)), false);
        add(c.position, 2.0f, c.smoothing > 1.0f ? 100.0f : 5.0f, c.normal, &one);
        RadianceSample result;
        EXPECT_EQ(one.interpolate(*point.context, 1.0f, c.smoothing, 0.5f, FOOTPRINT, result), c.interpolated);
        EXPECT_EQ(one.findAcceptable(*point.context, 1.0f, c.smoothing, 0.5f, FOOTPRINT, nullptr), c.accepted);
    }
}

TEST_F(RadianceLookup, WeightsAtOrBelowAThousandthFail)
{
    // ep = 9.995 / 5 / 2 leaves the weight 0.0005.
    add(Vec3<float>(9.995f, 0.0f, 0.0f), 2.0f);
    RadianceSample result;
    EXPECT_FALSE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, result));
    add(Vec3<float>(9.0f, 0.0f, 0.0f), 4.0f);
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, result));
    // Weights 0.1 and 0.0005.
    EXPECT_NEAR(result.rvalues[0], (0.1f * 4.0f + 0.0005f * 2.0f) / 0.1005f, 1e-3f);
    EXPECT_NEAR(result.occlusion, (0.1f * 0.4f + 0.0005f * 0.2f) / 0.1005f, 1e-4f);
    EXPECT_EQ(result.normal.z, 1.0f);
    EXPECT_EQ(result.facenormal.z, 1.0f);
    EXPECT_EQ(result.ugrad.y, -1.0f);
    EXPECT_EQ(result.vgrad.x, 1.0f);
}

TEST_F(RadianceLookup, DisabledMinimumRadiusAndZeroFootprint)
{
    RadianceCacheOld strict(BoundingBox(Vec3<float>(-50.0f, -50.0f, -50.0f), Vec3<float>(50.0f, 50.0f, 50.0f)), true);
    add(Vec3<float>(0.0f, 0.0f, 0.0f), 2.0f, 5.0f, UP, &strict);
    RadianceSample result;
    // A footprint of 1 would accept a sample 1 away; without the minimum
    // radius of a zero footprint only the point itself is covered.
    EXPECT_TRUE(strict.interpolate(*point.context, 1.0f, 1.0f, 0.5f, 0.0f, result));
    EXPECT_TRUE(strict.findAcceptable(*point.context, 1.0f, 1.0f, 0.5f, 0.0f, nullptr));
    point.hit.position = Vec3<float>(1e-3f, 0.0f, 0.0f);
    EXPECT_FALSE(strict.interpolate(*point.context, 1.0f, 1.0f, 0.5f, 0.0f, result));
    EXPECT_FALSE(strict.findAcceptable(*point.context, 1.0f, 1.0f, 0.5f, 0.0f, nullptr));
    EXPECT_TRUE(strict.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, result));
}

TEST_F(RadianceLookup, ZeroNormalThresholdAcceptsEqualNormalsOnly)
{
    add(Vec3<float>(1.0f, 0.0f, 0.0f), 2.0f);
    RadianceSample result;
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.0f, FOOTPRINT, result));
    EXPECT_TRUE(std::isfinite(result.rvalues[0]));
    // At 1 of radius 5, smoothing 1: weight 1 - 0.1.
    EXPECT_NEAR(result.rvalues[0], 2.0f, 1e-6f);
    EXPECT_TRUE(cache.findAcceptable(*point.context, 1.0f, 1.0f, 0.0f, FOOTPRINT, nullptr));
    point.hit.normal = vecops::normalized(Vec3<float>(0.0f, 0.01f, 1.0f));
    EXPECT_FALSE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.0f, FOOTPRINT, result));
    EXPECT_FALSE(cache.findAcceptable(*point.context, 1.0f, 1.0f, 0.0f, FOOTPRINT, nullptr));
}

TEST_F(RadianceLookup, GradientExtrapolationIsBoundedByTheDCLuminance)
{
    // One sample 0.5 behind the query along its first axis (ugrad = -y), so
    // du = 0.5; the DC term does not change under rotation.
    struct Case {
        const char* name;
        float dc, gradient, expected;
    };
    const Case cases[] = {
        {"small change: not limited", 1.0f, 0.5f, 1.25f},
        // G = sqrt(4 x 0.25) / 1 = 1: scaled by 0.5.
        {"large change: scaled to G = 0.5", 1.0f, 2.0f, 1.5f},
        {"dark sample: unlimited", 0.0f, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadianceCacheOld one(BoundingBox(Vec3<float>(-50.0f, -50.0f, -50.0f), Vec3<float>(50.0f, 50.0f, 50.0f)), false);
        RadianceSample* s = add(Vec3<float>(0.0f, 0.5f, 0.0f), 0.0f, 5.0f, UP, &one);
        s->rvalues[0] = s->gvalues[0] = s->bvalues[0] = c.dc;
        s->ugradvalues[0] = c.gradient;
        RadianceSample result;
        ASSERT_TRUE(one.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, result));
        EXPECT_NEAR(result.rvalues[0], c.expected, 1e-6f);
        EXPECT_NEAR(result.bvalues[0], c.expected, 1e-6f);
    }
}

// The basis values of a direction are the coefficients of a lobe around
// it; rotated into the query frame they must be the basis values of the
// same world direction in that frame.
TEST_F(RadianceLookup, RotationTakesLobesFromTheSampleFrameToTheQueryFrame)
{
    const Vec3<float> world = vecops::normalized(Vec3<float>(0.3f, -0.5f, 0.8f));
    // A sample frame turned 40 degrees about the normal from the query's.
    Vec3<float> t, b;
    radianceQueryFrame(UP, t, b);
    const float a = 40.0f * 3.14159265f / 180.0f;
    const Vec3<float> u = vecops::add(vecops::mul(t, std::cos(a)), vecops::mul(b, std::sin(a)));
    const Vec3<float> v = vecops::cross(UP, u);
    auto basisIn = [&world](const Vec3<float>& x, const Vec3<float>& y, const Vec3<float>& z) {
        const float d[3] = {vecops::dot(world, x), vecops::dot(world, y), vecops::dot(world, z)};
        std::vector<float> out;
        evalSHBasisDirection(out, d, 3, true);
        return out;
    };
    const std::vector<float> lobe = basisIn(u, v, UP);
    const std::vector<float> expected = basisIn(t, b, UP);
    RadianceSample* s = add(Vec3<float>(0.0f, 0.0f, 0.0f), 0.0f);
    s->ugrad = u;
    s->vgrad = v;
    for (int i = 0; i < 9; ++i) {
        s->rvalues[i] = s->gvalues[i] = s->bvalues[i] = lobe[size_t(i)];
    }
    RadianceSample interpolated, accepted;
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, interpolated));
    ASSERT_TRUE(cache.findAcceptable(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &accepted));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(interpolated.gvalues[i], expected[size_t(i)], 1e-5f) << i;
        EXPECT_NEAR(accepted.gvalues[i], expected[size_t(i)], 1e-5f) << i;
    }
}

// A sample behind a wall: only the visibility test keeps it out.
TEST(RadianceLookupVisibility, AWallHidesASampleOnlyWhenVisibilityIsChecked)
{
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "checked" : "not checked");
        giscenes::GIScene s;
        MaterialInterface* m = s.material("grey", giscenes::grey(0.5f));
        s.addQuad("floor", Vec3<float>(-5.0f, -5.0f, 0.0f), Vec3<float>(10.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 10.0f, 0.0f), m);
        s.addQuad("wall", Vec3<float>(0.5f, -5.0f, 0.0f), Vec3<float>(0.0f, 10.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 3.0f),
            m);
        s.setSky(Color::BLACK);
        s.gi.enableGI.value = true;
        s.gi.fgCheckVisibility.value = check;
        s.build();
        giscenes::GIScene::Point p;
        ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
        RadianceCacheOld cloud(BoundingBox(Vec3<float>(-5.0f, -5.0f, -1.0f), Vec3<float>(5.0f, 5.0f, 5.0f)), false);
        auto* sample = static_cast<RadianceSample*>(cloud.getFactory().createSample());
        sample->position = Vec3<float>(1.0f, 0.0f, 0.0f);
        sample->normal = sample->facenormal = UP;
        radianceQueryFrame(UP, sample->ugrad, sample->vgrad);
        sample->radius = 5.0f;
        sample->rvalues[0] = 1.0f;
        cloud.addSample(sample);
        RadianceSample result;
        EXPECT_EQ(cloud.interpolate(*p.context, 1.0f, 1.0f, 0.5f, 1.0f, result), !check);
        EXPECT_EQ(cloud.findAcceptable(*p.context, 1.0f, 1.0f, 0.5f, 1.0f, nullptr), !check);
    }
}

} // namespace
