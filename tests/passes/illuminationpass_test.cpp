// The illumination pass: the light sum at a point as a colour, the GI light
// alone, which rays it shades itself, and its spherical-harmonics output.
#include "passestest.h"

#include "config/instantiator.h"
#include "passes/illuminationpass.h"
#include "scene/extradata.h"
#include "schema/gisettings.h"

namespace {

using namespace passestest;

// A floor facing +y, hit at (1, 0, 0) straight from above.
struct LitFloor {
    LitFloor()
    {
        flushDenormals();
        floorShader = addFloor(world);
    }
    // White and inverse-square at (0, 2, 0): cos 2 / sqrt(5), falloff 1 / 5.
    void addPointLight(const Color& colour)
    {
        // The hit at (1, 0, 0) is at a squared distance of 1 + 4 = 5 from the light.
        world.scene.addLight(squarePointLight("key", Vec3<float>(0, 2, 0), colour), {}, LIGHT_LINK_NONE);
    }
    FakeLight* addFakeLight(const std::string& name, const Color& colour, float weight, bool indirect)
    {
        FakeLight* light = new FakeLight(name, colour, weight);
        light->setIndirect(indirect);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // Call it after the lights are added and before evaluate: it builds the world and creates the
    // sample that evaluate dereferences.
    void trace(uint8_t rayType = RAY_PRIMARY)
    {
        world.build();
        sample.reset(new FloorSample(world, nullptr, rayType));
    }
    // The pass's colour; the override normal is back afterwards.
    Color evaluate(RenderPass& pass)
    {
        ShaderContext context(&sample->hit, &sample->ray, world.pass.get());
        const Vec3<float> previous(9, 9, 9);
        // The address of a local serves as a marker. Comparing pointers afterwards shows that the
        // caller's override itself was put back, not just an equal normal.
        context.overrideNormal = &previous;
        Color out(-1, -1, -1, -1);
        pass.evaluate(context, floorShader, out);
        EXPECT_EQ(context.overrideNormal, &previous);
        return out;
    }

    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    zr::ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    IntersectionExtraDataRegistry registry;
    // Declared last, so the sample goes before the world it was traced in.
    std::unique_ptr<FloorSample> sample;
};

TEST(IlluminationPassTest, StandardSumsEveryLightWithAlphaOne)
{
    // The light's own alpha must not reach the result: 0.3 has to give the same colour and an
    // alpha of exactly 1.
    for (const float alpha : {1.0f, 0.3f}) {
        SCOPED_TRACE(alpha);
        LitFloor floor;
        floor.addPointLight(Color(1, 1, 1, alpha));
        floor.trace();
        IlluminationPass pass("tpIllumination", floor.registry, floor.giSettings, false, PassOutputMode::Standard);
        EXPECT_TRUE(pass.evaluatesSamples);
        EXPECT_EQ(pass.getWideOutputMapper(), nullptr);
        const Color out = floor.evaluate(pass);
        // The cosine 2 / sqrt(5) = 0.894427 times the falloff 1 / 5 gives 0.178885 in each channel
        // of a white light.
        expectColor(out, 0.17888544f, 0.17888544f, 0.17888544f, 1.0f);
        EXPECT_EQ(out.a, 1.0f);
    }
}

TEST(IlluminationPassTest, IndirectOnlyTakesTheGILightWeightedByItsCosine)
{
    LitFloor floor;
    floor.addPointLight(Color::WHITE);
    floor.addFakeLight("gi", Color(0.5f, 0.25f, 2.0f, 0.5f), 0.5f, true);
    floor.trace();
    IlluminationPass indirect("tpIndirectIllumination", floor.registry, floor.giSettings, true,
        PassOutputMode::Standard);
    // Half of (0.5, 0.25, 2) by the weight 0.5. The point light is left out, and the alpha is 1
    // although the light's is 0.5.
    EXPECT_EQ(floor.evaluate(indirect), Color(0.25f, 0.125f, 1.0f, 1.0f));
    // The full pass adds the GI light to the point light.
    IlluminationPass full("tpIllumination", floor.registry, floor.giSettings, false, PassOutputMode::Standard);
    expectColor(floor.evaluate(full), 0.17888544f + 0.25f, 0.17888544f + 0.125f, 0.17888544f + 1.0f, 1.0f);
}

TEST(IlluminationPassTest, FinalGatherRaysAloneSeeTheSurfaceShaderInStandardMode)
{
    struct Case {
        uint8_t rayType;
        bool shaderColour;
    };
    // Unlike the combined pass, this one also answers reflection and refraction rays with the
    // light sum; only final gather rays go to the surface shader.
    const Case cases[] = {
        {RAY_PRIMARY, false},
        {RAY_REFLECTION, false},
        {RAY_REFRACTION, false},
        {RAY_GLOSSY_REFLECTION, false},
        {RAY_FINAL_GATHER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rayType));
        LitFloor floor;
        floor.addPointLight(Color::WHITE);
        floor.trace(c.rayType);
        IlluminationPass pass("tpIllumination", floor.registry, floor.giSettings, false, PassOutputMode::Standard);
        const Color out = floor.evaluate(pass);
        if (c.shaderColour) {
            EXPECT_EQ(out, FLOOR_COLOUR);
        } else {
            expectColor(out, 0.17888544f, 0.17888544f, 0.17888544f, 1.0f);
        }
        // The count confirms the path as well as the colour: one shader call for the gather ray
        // and none where the lights were summed directly.
        EXPECT_EQ(floor.floorShader->shadeCalls.load(), c.shaderColour ? 1 : 0);
    }
}

} // namespace
