// The RNM pass: its bases, its output layout, the direct light along the
// basis directions with the clamp and the intensity adjustment, and the
// indirect light from a gather.
#include "passestest.h"

#include "config/instantiator.h"
#include "passes/rnmpass.h"
#include "scene/extradata.h"
#include "schema/gisettings.h"
#include "schema/rnmsettings.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace passestest;

// Comparing bit patterns tells 0 from -0 and allows no rounding, which a float comparison would
// not do for the zeros. The memcpy reads the bits without breaking the aliasing rules.
uint32_t bitsOf(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// The value 7 is none of the named bases in the table and must give the same vectors as HL2.
TEST(RnmBasisTest, VectorsAreExactFloats)
{
    struct Case {
        uint32_t basis;
        float expected[3][3];
    };
    // About -0.40825, written in hexadecimal so that the decimal conversion cannot move the last
    // bit.
    const float x = -0x1.a20bd6p-2f;
    const Case cases[] = {
        {RNMBasis::SarnicEngine, {{0.81649661f, 0.0f, 0.57735026f}, {x, -0.70710677f, 0.57735026f},
                                     {x, 0.70710677f, 0.57735026f}}},
        {RNMBasis::SarnicEngineFlipped, {{0.0f, 0.81649661f, 0.57735026f}, {-0.70710677f, x, 0.57735026f},
                                            {0.70710677f, x, 0.57735026f}}},
        {RNMBasis::HL2, {{0.8165f, 0.0f, 0.577f}, {-0.408f, 0.707f, 0.577f}, {-0.408f, -0.707f, 0.577f}}},
        {7, {{0.8165f, 0.0f, 0.577f}, {-0.408f, 0.707f, 0.577f}, {-0.408f, -0.707f, 0.577f}}},
    };
    // Checks the literal itself: the sign bit is set, the exponent field is 125 for 2^-2, and the
    // 23-bit fraction is 0x5105EB, which is the literal's 24-bit 0xA20BD6 shifted right by one.
    EXPECT_EQ(bitsOf(x), 0xBED105EBu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basis);
        Vec3<float> v[3];
        getRnmBasisVectors(c.basis, v[0], v[1], v[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bitsOf(v[k].x), bitsOf(c.expected[k][0]));
            EXPECT_EQ(bitsOf(v[k].y), bitsOf(c.expected[k][1]));
            EXPECT_EQ(bitsOf(v[k].z), bitsOf(c.expected[k][2]));
        }
    }
}

// A floor facing +z hit at the origin; tangents along x and y.
struct RnmScene {
    RnmScene()
    {
        flushDenormals();
        MaterialInterface* material = world.material("floorShader", FLOOR_COLOUR);
        floorShader = world.shaderOf(material);
        world.addSheet("floor", 0.0f, 10.0f, material);
    }
    // The returned pointer lets a test read the light's call counter after the pass has run.
    FakeLight* addLight(const Color& colour, float weight, bool indirect = false)
    {
        FakeLight* light = new FakeLight("light", colour, weight);
        light->setIndirect(indirect);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // The pass's floats for one sample; `sky` colours the misses.
    std::vector<float> evaluate(const RNMSettingsBase& settings, Color& out, const Color* sky = nullptr,
        uint8_t rayType = RAY_PRIMARY)
    {
        // The pass comes first: its constructor must have registered the entries and filled
        // extraDataNames before PassFrames lays out a frame from them.
        RnmPass pass(settings, giSettings, registry);
        PassFrames frames(pass, registry);
        // A second call on the same scene keeps the structure built by the first.
        if (!world.ads) {
            world.build();
        }
        Ray ray = makeRay(Vec3<float>(0.25f, 0.5f, 1.0f), Vec3<float>(0, 0, -1), rayType);
        ShadingIntersection hit;
        EXPECT_TRUE(world.hitRecord(ray, hit));
        // With these tangents and the +z normal, tangent space and world space coincide, so a
        // basis vector can be read directly as a world direction.
        hit.tangentU = Vec3<float>(1, 0, 0);
        hit.tangentV = Vec3<float>(0, 1, 0);
        // The frame arrives zero-filled, so floats that the pass does not write read back as 0.
        hit.extraData = frames.allocate();
        ShaderContext context(&hit, &ray, world.pass.get());
        FakeEnvironmentShader environment("sky", sky ? *sky : Color::BLACK);
        if (sky) {
            context.environmentShaders.insert(&environment);
        }
        pass.evaluate(context, floorShader, out);
        // The slot's size follows includeNormalComponent: three groups of four floats, or four
        // groups with the normal's.
        const WideOutputSlot& slot = *pass.getWideOutputSlot();
        return readFloats(hit.extraData, slot.extraDataIndex, slot.size);
    }

    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    zr::ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    IntersectionExtraDataRegistry registry;
};

TEST(RnmPassTest, DirectLightFillsTwelveOrSixteenFloatsWithAlphaOne)
{
    // Each setting gets a new scene, so the light's call counter starts again from 0.
    for (const bool normal : {false, true}) {
        SCOPED_TRACE(normal);
        RnmScene scene;
        FakeLight* light = scene.addLight(Color(0.5f, 0.25f, 1.0f, 1.0f), 0.5f);
        // Adding this light would put values far above the expected ones into the output.
        scene.addLight(Color(9, 9, 9, 1), 1.0f, true);
        zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
        settings.includeNormalComponent.value = normal;
        Color out(-1, -1, -1, -1);
        const std::vector<float> values = scene.evaluate(settings, out);
        ASSERT_EQ(values.size(), normal ? 16u : 12u);
        // Four queries of the one direct light; the GI light is skipped.
        EXPECT_EQ(light->illuminateCalls, 4);
        // Colour times weight gives 0.5 x 0.5 = 0.25, 0.25 x 0.5 = 0.125 and 1 x 0.5 = 0.5, exact
        // in binary. Alpha is 1 and not the 0.5 that weighting it would give.
        for (size_t k = 0; k < values.size() / 4; ++k) {
            EXPECT_EQ(values[4 * k + 0], 0.25f);
            EXPECT_EQ(values[4 * k + 1], 0.125f);
            EXPECT_EQ(values[4 * k + 2], 0.5f);
            EXPECT_EQ(values[4 * k + 3], 1.0f);
        }
        // The colour keeps its starting value: for a primary ray the pass fills just the wide
        // output.
        EXPECT_EQ(out, Color(-1, -1, -1, -1));
        EXPECT_EQ(scene.world.gi.calls, 0);
    }
}

TEST(RnmPassTest, ClampAdjustmentAndComponentsShapeTheDirectLight)
{
    struct Case {
        const char* what;
        bool clamp;
        bool adjust;
        uint32_t components;
        float basis[3];
        float normal[3];
    };
    // A light of colour (1, 0, 0.5) and cosine 1 along every direction: its
    // weighted cosine sum is 3 x 0.577 = 1.731.
    const float s = 1.0f / 1.731f;
    // The adjustment works per channel: red is scaled by 1 / (3 x 1 x 0.577) = 0.5777 and blue by
    // 0.5 / (3 x 0.5 x 0.577), the same factor. The clamp arrives at that factor too, by bringing
    // the sum 1.731 down to 1, but it also scales the normal's component, which the adjustment
    // leaves alone.
    const float adjusted = 1.0f / 1.731f; // normal / (3 basis x 0.577)
    const Case cases[] = {
        {"plain", false, false, RNMComponents::DirectLight, {1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}},
        {"clamped to 1", true, false, RNMComponents::DirectLight, {s, 0.0f, 0.5f * s}, {s, 0.0f, 0.5f * s}},
        // Green sums to 0 over the basis: 0, not 0 / 0.
        {"adjusted", false, true, RNMComponents::DirectLight, {adjusted, 0.0f, 0.5f * adjusted}, {1.0f, 0.0f, 0.5f}},
        {"indirect only", false, false, RNMComponents::IndirectLight, {0, 0, 0}, {0, 0, 0}},
        {"unknown components", false, false, 9, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RnmScene scene;
        FakeLight* light = scene.addLight(Color(1.0f, 0.0f, 0.5f, 1.0f), 1.0f);
        zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
        settings.includeNormalComponent.value = true;
        settings.enableLambertianClamp.value = c.clamp;
        settings.lambertianClamp.value = 1.0f;
        settings.adjustIntensity.value = c.adjust;
        settings.components.setValue(c.components);
        // Matters to the indirect row; no sky is passed to evaluate, so its gather brings back
        // black.
        settings.samples.value = 16;
        Color out;
        const std::vector<float> values = scene.evaluate(settings, out);
        ASSERT_EQ(values.size(), 16u);
        for (int k = 0; k < 4; ++k) {
            const float* expected = k < 3 ? c.basis : c.normal;
            EXPECT_NEAR(values[size_t(4 * k + 0)], expected[0], 1e-6f);
            // Green is compared exactly, and a NaN from a division by zero would equal nothing and
            // fail here.
            EXPECT_EQ(values[size_t(4 * k + 1)], expected[1]);
            EXPECT_NEAR(values[size_t(4 * k + 2)], expected[2], 1e-6f);
            EXPECT_EQ(values[size_t(4 * k + 3)], 1.0f);
        }
        // Rows without direct light must not even query the light, beyond giving zeros.
        if (c.components != RNMComponents::DirectLight) {
            EXPECT_EQ(light->illuminateCalls, 0);
        }
    }
}

// A light whose signed weight (in which a part of it behind a direction's
// horizon subtracts) differs from its weight, as an area light's does where
// a horizon cuts it.
class SignedLight : public FakeLight {
public:
    SignedLight(float weight_, float signedWeight_)
        : FakeLight("light", Color::WHITE, weight_), signedWeight(signedWeight_)
    {
    }
    // Ignores both directions, so the normal and the basis directions get the same signed weight.
    float signedCosineFactor(const Vec3<float>&, const Vec3<float>&) override { return signedWeight; }
    float signedWeight;
};

// Allow gives the basis directions the signed weights, where the signed
// weight along the normal is above 0; the other modes, and the normal's own
// component in every mode, take the weight.
TEST(RnmPassTest, AllowTakesTheSignedWeightsForTheBasis)
{
    // The light is white, so a float equals the weight used for it. In the second row the signed
    // weight along the normal is -0.25 as well, which is not above 0, so the basis gets 0 and not
    // -0.25.
    const struct {
        uint32_t mode;
        float signedWeight;
        float basis;
    } rows[] = {
        {AllowNegative::Allow, 0.25f, 0.25f},
        {AllowNegative::Allow, -0.25f, 0.0f},
        {AllowNegative::Disallow, -0.25f, 0.5f},
        {AllowNegative::DisallowCullHorizon, -0.25f, 0.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", signed weight " << row.signedWeight);
        RnmScene scene;
        scene.world.scene.addLight(new SignedLight(0.5f, row.signedWeight), {}, LIGHT_LINK_NONE);
        zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
        settings.includeNormalComponent.value = true;
        settings.allowNegative.setValue(row.mode);
        Color out;
        const std::vector<float> values = scene.evaluate(settings, out);
        ASSERT_EQ(values.size(), 16u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(values[size_t(4 * k)], row.basis) << "basis " << k;
        }
        // Float 12 is the red of the fourth group, the normal's. It stays at the plain weight even
        // in the row whose basis is 0.
        EXPECT_EQ(values[12], 0.5f);
    }
}

// A small area light low beside the floor, shadowing, above the floor's
// horizon and wholly behind that of at least one basis direction: Allow
// keeps that direction's negative light, which Disallow holds at 0.
TEST(RnmPassTest, AllowKeepsTheNegativeLightOfALampBehindABasisDirection)
{
    for (const uint32_t mode : {uint32_t(AllowNegative::Allow), uint32_t(AllowNegative::Disallow)}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        RnmScene scene;
        // 0.1 x 0.1 at (-5, 0.5, 0.5), facing +x.
        Mtx4<float> m = Mtx4<float>::identity();
        // The first three matrix rows are the images of the local axes: x becomes 0.05 along world
        // y, y becomes 0.05 along world z, and z becomes -x, so the light shines along its
        // negative local z. 0.05 is half the side length.
        m.m[0] = 0.0f, m.m[1] = 0.05f;
        m.m[5] = 0.0f, m.m[6] = 0.05f;
        m.m[8] = -1.0f, m.m[10] = 0.0f;
        // Seen from the hit at (0.25, 0.5, 0), the lamp lies along (-5.25, 0, 0.5), or about
        // (-0.995, 0, 0.095). Against the HL2 direction (0.8165, 0, 0.577) that gives a cosine
        // near -0.76, while the cosine with the normal stays positive at 0.095.
        m.m[12] = -5.0f, m.m[13] = 0.5f, m.m[14] = 0.5f;
        LightScales ones;
        ones.fill(1.0f);
        scene.world.scene.addLight(new SimpleAreaLight(m, Vec3<float>(-5.0f, 0.5f, 0.5f), 1e30f, Color::WHITE, true,
                                       new StandardAttenuation(0.0f), 0, 0, 0.0f, 4, 0, ones, false, "lamp"),
            {}, LIGHT_LINK_NONE);
        zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
        settings.includeNormalComponent.value = true;
        settings.allowNegative.setValue(mode);
        Color out;
        const std::vector<float> values = scene.evaluate(settings, out);
        ASSERT_EQ(values.size(), 16u);
        // Taking the least of the three reds avoids fixing which basis direction has the lamp
        // behind it.
        const float least = std::min({values[0], values[4], values[8]});
        if (mode == AllowNegative::Allow) {
            EXPECT_LT(least, -1e-5f);
        } else {
            // Exactly 0, since the negative light is cut off and not merely made small.
            EXPECT_EQ(least, 0.0f);
        }
        // The lamp is above the floor's own horizon, so the normal's component is lit in both
        // modes.
        EXPECT_GT(values[12], 1e-5f);
    }
}

TEST(RnmPassTest, AConstantSkyGivesItsRadianceAlongTheNormal)
{
    // The scene has no lights and nothing above the floor, so the gather's rays miss and return
    // the sky colour.
    RnmScene scene;
    zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
    settings.includeNormalComponent.value = true;
    settings.components.setValue(RNMComponents::IndirectLight);
    settings.samples.value = 256;
    const Color sky(0.5f, 1.0f, 2.0f, 1.0f);
    Color out;
    const std::vector<float> values = scene.evaluate(settings, out, &sky);
    ASSERT_EQ(values.size(), 16u);
    // The gather is an estimate from 256 samples, hence a tolerance of 2 percent of each expected
    // channel.
    EXPECT_NEAR(values[12], 0.5f, 0.5f * 0.02f);
    EXPECT_NEAR(values[13], 1.0f, 1.0f * 0.02f);
    EXPECT_NEAR(values[14], 2.0f, 2.0f * 0.02f);
    // Each basis direction sees the sky over more than half its hemisphere.
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(values[size_t(4 * k)], 0.0f);
    }
}

TEST(RnmPassTest, OtherRaysAreShadedAndWriteNothing)
{
    RnmScene scene;
    scene.addLight(Color::WHITE, 1.0f);
    zr::ZRCComplexTypeInstantiator<RNMSettingsBase> settings;
    Color out;
    const std::vector<float> values = scene.evaluate(settings, out, nullptr, RAY_REFLECTION);
    EXPECT_EQ(out, FLOOR_COLOUR);
    // The zeros are those of the fresh frame. Even alpha is 0, where a written sample would have
    // 1.
    EXPECT_EQ(values, std::vector<float>(12, 0.0f));
}

} // namespace
