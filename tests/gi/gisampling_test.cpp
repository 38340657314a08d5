// The cosine-weighted hemisphere sampler and the GI intensity and
// saturation recolouring.
#include "gi/gisampling.h"

#include "config/instantiator.h"
#include "platform/random.h"
#include "platform/vecops.h"
#include "schema/gisettings.h"
#include "shading/shadingsample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zr;

TEST(SampleCosineHemisphere, FrameAboutZUsesTheXAxis)
{
    // u1 = 0 puts the direction on t, u1 = 1/4 on b: find both by scripting
    // the draws through a generator whose first values we read ahead.
    RandomGenerator probe(7);
    const float u1 = probe.nextFloat();
    const float u2 = probe.nextFloat();
    RandomGenerator rng(7);
    const Vec3<float> d = sampleCosineHemisphere(rng, Vec3<float>(0.0f, 0.0f, 1.0f));
    // t = x cross z = (0, -1, 0), b = z cross t = (1, 0, 0).
    const float phi = float(double(u1) * 6.283185307179586);
    const float r = std::sqrt(u2);
    EXPECT_NEAR(d.x, r * std::sin(phi), 1e-6f);
    EXPECT_NEAR(d.y, -r * std::cos(phi), 1e-6f);
    EXPECT_NEAR(d.z, std::sqrt(1.0f - r * r), 1e-6f);
}

TEST(SampleCosineHemisphere, UnitDirectionsAboveTheNormalWithCosineMeanTwoThirds)
{
    const Vec3<float> normals[] = {
        {0.0f, 0.0f, 1.0f},
        {1.0f, 0.0f, 0.0f},
        {0.0f, -1.0f, 0.0f},
        vecops::normalized(Vec3<float>(0.7f, 0.7f, 0.7f)),
        vecops::normalized(Vec3<float>(-0.1f, 0.9f, -0.7f)),
    };
    for (const Vec3<float>& n : normals) {
        RandomGenerator rng(12345);
        double sum = 0.0;
        const int draws = 1000000;
        for (int i = 0; i < draws; ++i) {
            const Vec3<float> d = sampleCosineHemisphere(rng, n);
            const float c = vecops::dot(d, n);
            ASSERT_GE(c, -1e-6f);
            ASSERT_NEAR(vecops::lengthSquared(d), 1.0f, 1e-5f);
            sum += c;
        }
        EXPECT_NEAR(sum / draws, 2.0 / 3.0, 2.0 / 3.0 * 0.005) << n.x << " " << n.y << " " << n.z;
    }
}

class ScaledSample : public ShadingSampleInterface {
public:
    float getPrimaryGIIntensity() const override { return 2.0f; }
    float getPrimaryGISaturation() const override { return 1.0f; }
    float getSecondaryGIIntensity() const override { return 0.5f; }
    float getSecondaryGISaturation() const override { return 0.0f; }
};

TEST(AdjustGIIntensitySaturation, Table)
{
    ZRCComplexTypeInstantiator<GISettingsBase> settings;
    ScaledSample scaled;
    struct Case {
        float intensity, saturation;
        const ShadingSampleInterface* sample;
        int depth;
        Color in, expected;
    };
    const Case cases[] = {
        // Neutral factors leave a colour unchanged.
        {1.0f, 1.0f, nullptr, 0, Color(0.2f, 0.5f, 0.9f, 0.3f), Color(0.2f, 0.5f, 0.9f, 0.3f)},
        {1.0f, 1.0f, nullptr, 3, Color(0.9f, 0.1f, 0.4f, 1.0f), Color(0.9f, 0.1f, 0.4f, 1.0f)},
        // Grey is scaled by I only.
        {3.0f, 0.5f, nullptr, 0, Color(0.25f, 0.25f, 0.25f, 0.7f), Color(0.75f, 0.75f, 0.75f, 0.7f)},
        // F 0: grey at the largest channel.
        {1.0f, 0.0f, nullptr, 0, Color(0.5f, 0.25f, 0.0f, 1.0f), Color(0.5f, 0.5f, 0.5f, 1.0f)},
        // The material's primary factors at depth 0 ...
        {1.0f, 1.0f, &scaled, 0, Color(0.5f, 0.25f, 0.0f, 1.0f), Color(1.0f, 0.5f, 0.0f, 1.0f)},
        // ... its secondary ones deeper (here grey at half the maximum).
        {1.0f, 1.0f, &scaled, 1, Color(0.5f, 0.25f, 0.0f, 1.0f), Color(0.25f, 0.25f, 0.25f, 1.0f)},
        // Saturation is capped at 1.
        {1.0f, 4.0f, nullptr, 0, Color(1.0f, 0.5f, 0.5f, 1.0f), Color(1.0f, 0.0f, 0.0f, 1.0f)},
    };
    for (const Case& c : cases) {
        settings.primaryIntensity.value = settings.secondaryIntensity.value = c.intensity;
        settings.primarySaturation.value = settings.secondarySaturation.value = c.saturation;
        Color out = c.in;
        adjustGIIntensitySaturation(settings, c.sample, c.depth, out);
        EXPECT_NEAR(out.r, c.expected.r, 1e-6f) << &c - cases;
        EXPECT_NEAR(out.g, c.expected.g, 1e-6f) << &c - cases;
        EXPECT_NEAR(out.b, c.expected.b, 1e-6f) << &c - cases;
        EXPECT_EQ(out.a, c.expected.a) << &c - cases;
    }
}

} // namespace
