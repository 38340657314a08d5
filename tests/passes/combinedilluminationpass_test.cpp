// The combined illumination pass: the indirect and full parts as six floats
// or as spherical harmonics, the light sets prepare builds, the rays it
// leaves to the surface shader, and the SH fit.
#include "passestest.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "passes/combinedilluminationpass.h"
#include "passes/illuminationpass.h"
#include "scene/extradata.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/gisettings.h"
#include "shading/shbasis.h"

#include <cmath>

namespace {

using namespace passestest;

// Each light has a colour channel to itself, so a sum shows which lights went into it. The values
// are binary fractions, so sums like 0.25 * 0.5 = 0.125 are exact and can be compared with
// EXPECT_EQ.
const Color COLOUR_A(0.5f, 0.0f, 0.0f, 1.0f);
const Color COLOUR_B(0.0f, 0.25f, 0.0f, 1.0f);
const Color COLOUR_G(0.0f, 0.0f, 0.125f, 1.0f);

// Lights A (fully baked, listed twice) and B beside the indirect light G,
// over a floor facing +y hit at (1, 0, 0).
struct CombinedScene {
    // With radianceCache the GI settings send the SH to the radiance cache.
    explicit CombinedScene(uint32_t outputMode, bool radianceCache = false)
    {
        flushDenormals();
        floorShader = addFloor(world);
        a = addLight("A", COLOUR_A, 1.0f, false);
        b = addLight("B", COLOUR_B, 0.5f, false);
        g = addLight("G", COLOUR_G, 1.0f, true);
        // A second "A" and a name no light bears: the baked set must still end up with A once, and
        // the unknown name must add nothing.
        for (const char* name : {"A", "A", "missing"}) {
            const ZRCType<std::string> element("element", name);
            settings.fullyBakedLights.add(&element);
        }
        // The settings must be filled before the pass below is built from them. With radianceCache
        // false GI is off, and the tests on direct light rely on that.
        giSettings.enableGI.value = radianceCache;
        if (radianceCache) {
            giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
            giSettings.fgUseCache.setValue(FinalGatherCacheType::RadianceSH);
        }
        // The order matters: the pass defines its extra data in the registry as it is built, the
        // frames are then laid out from that registry, and prepare can sort the lights into sets
        // only once they are in the scene.
        pass.reset(new CombinedIlluminationPass(settings, giSettings, registry, outputMode));
        frames.reset(new PassFrames(*pass, registry));
        world.build();
        pass->prepare(world.scene);
    }
    FakeLight* addLight(const std::string& name, const Color& colour, float weight, bool indirect)
    {
        // The weight is the light's cosine factor, so a light adds colour * weight to a sum: B
        // gives 0.25 * 0.5 = 0.125 in green.
        FakeLight* light = new FakeLight(name, colour, weight);
        light->setIndirect(indirect);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // Evaluates one sample seen by a ray of that type and depth; the floats
    // of the sample's wide output come back.
    std::vector<float> evaluate(Color& out, uint8_t rayType = RAY_PRIMARY, uint8_t depth = 0)
    {
        // Looks up the slot on the scene's own pass, so index and size fit the frames made from
        // that same pass.
        return evaluateWith(*pass, *frames, *pass->getWideOutputSlot(), out, rayType, depth);
    }
    // The same through another pass laid out in `passFrames`.
    std::vector<float> evaluateWith(RenderPass& other, PassFrames& passFrames, const WideOutputSlot& slot, Color& out,
        uint8_t rayType = RAY_PRIMARY, uint8_t depth = 0)
    {
        // The frames and the slot must both come from the registry `other` was built on, because
        // the slot's index is only valid in a frame laid out from it.
        FloorSample sample(world, &passFrames, rayType, depth);
        ShaderContext context(&sample.hit, &sample.ray, world.pass.get());
        // Kept for the check after evaluate: a pass may switch the context's data or normal while
        // it works, but the caller must get both back as they were.
        PassThreadData* own = context.passData;
        other.evaluate(context, floorShader, out);
        EXPECT_EQ(context.passData, own);
        EXPECT_EQ(context.overrideNormal, nullptr);
        return readFloats(sample.hit.extraData, slot.extraDataIndex, slot.size);
    }

    TestScene world;
    FakeSurfaceShader* floorShader = nullptr;
    // Kept so that tests can change a light or compare it with the entries of a set after it has
    // gone into the scene.
    FakeLight *a = nullptr, *b = nullptr, *g = nullptr;
    zr::ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> settings;
    zr::ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    // Declared before pass and frames, which are built on it, so it is destroyed after both of
    // them.
    IntersectionExtraDataRegistry registry;
    std::unique_ptr<CombinedIlluminationPass> pass;
    std::unique_ptr<PassFrames> frames;
};

TEST(CombinedIlluminationPassTest, StandardWritesBothPartsAndLeavesTheColour)
{
    CombinedScene scene(PassOutputMode::Standard);
    EXPECT_EQ(scene.pass->name, "tpIllumination");
    EXPECT_TRUE(scene.pass->evaluatesSamples);
    WideOutputMapper* mapper = scene.pass->getWideOutputMapper();
    ASSERT_NE(mapper, nullptr);
    // Two RGB colours without alpha: the indirect part in floats 0 to 2, the full part in floats 3
    // to 5.
    EXPECT_EQ(mapper->getSize(), 6u);
    // Named after the component whatever the pass is called.
    EXPECT_EQ(mapper->getDescription(), "tpFullandIndirectIlluminationWideOutput");
    EXPECT_EQ(scene.pass->extraDataNames,
        (std::set<std::string>{"bakeUVSetIndex", "targetIntersection", "tpFullandIndirectIlluminationWideOutput"}));
    // A is in the baked set once although it is listed twice, and B is the rest. G is in neither
    // set: as the indirect light it reaches both parts by another way.
    ASSERT_EQ(scene.pass->getFullyBakedLightSet()->lights.size(), 1u);
    ASSERT_EQ(scene.pass->getOtherLightSet()->lights.size(), 1u);

    // A grey that these lights can't sum to, so a pass that wrote to the colour would be noticed.
    Color out(0.5f, 0.5f, 0.5f, 0.5f);
    // B is the only difference between the parts. It raises green from 0 to 0.125, while red 0.5
    // from A and blue 0.125 from G are the same in both.
    const std::vector<float> values = scene.evaluate(out);
    // G + A, then G + A + B (B at its cosine factor 0.5).
    EXPECT_EQ(values, (std::vector<float>{0.5f, 0.0f, 0.125f, 0.5f, 0.125f, 0.125f}));
    EXPECT_EQ(out, Color(0.5f, 0.5f, 0.5f, 0.5f));
    // A primary ray at depth 0 is answered from the lights alone, without running the surface
    // shader.
    EXPECT_EQ(scene.floorShader->shadeCalls.load(), 0);
}

TEST(CombinedIlluminationPassTest, SecondaryAndDeeperRaysGetTheShaderColourAndNoOutput)
{
    struct Case {
        uint8_t rayType;
        uint8_t depth;
    };
    // Either condition is enough to hand the ray to the shader: a ray type other than primary at
    // depth 0, or a primary ray at depth 1.
    for (const Case& c : {Case{RAY_REFLECTION, 0}, Case{RAY_FINAL_GATHER, 0}, Case{RAY_PRIMARY, 1}}) {
        SCOPED_TRACE(::testing::Message() << int(c.rayType) << " at depth " << int(c.depth));
        for (const uint32_t mode : {uint32_t(PassOutputMode::Standard), uint32_t(PassOutputMode::SphericalHarmonics)}) {
            CombinedScene scene(mode);
            Color out;
            const std::vector<float> values = scene.evaluate(out, c.rayType, c.depth);
            EXPECT_EQ(out, FLOOR_COLOUR);
            // The expected vector takes its length from the result, so one check serves both the 6
            // floats of standard mode and the 54 of spherical harmonics.
            EXPECT_EQ(values, std::vector<float>(values.size(), 0.0f));
        }
    }
}

TEST(CombinedIlluminationPassTest, SphericalHarmonicsProjectTheDirectLightsWithoutGI)
{
    // 54 floats are 2 parts * 3 channels * 9 coefficients. The indirect part fills 0 to 26 and the
    // full part 27 to 53.
    CombinedScene scene(PassOutputMode::SphericalHarmonics);
    EXPECT_EQ(scene.pass->getWideOutputMapper()->getSize(), 54u);
    Color out;
    const std::vector<float> values = scene.evaluate(out);
    // In this mode the colour is a fixed opaque red and not a light sum; the illumination is only
    // in the wide output.
    EXPECT_EQ(out, Color(1.0f, 0.0f, 0.0f, 1.0f));

    // Fake lights shine from (0, 1, 0).
    std::vector<float> Y;
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // Fills Y with the nine basis values for the direction the lights shine from. Each expected
    // coefficient is one of them times the light's scaled colour.
    evalSHBasisDirection(Y, up, 3, true);
    // The light's colour times a common scale and its cosine factor: 0.5 * 2.956793 * 1 =
    // 1.4783965 in red for A, and 0.25 * 2.956793 * 0.5 = 0.3695991 in green for B. G has no term
    // here, so with GI off its blue must be missing from both parts.
    const float a[3] = {COLOUR_A.r * 2.956793f * 1.0f, COLOUR_A.g * 2.956793f, COLOUR_A.b * 2.956793f};
    const float b[3] = {COLOUR_B.r * 2.956793f * 0.5f, COLOUR_B.g * 2.956793f * 0.5f, COLOUR_B.b * 2.956793f * 0.5f};
    ASSERT_EQ(values.size(), 54u);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 9; ++k) {
            SCOPED_TRACE(::testing::Message() << "channel " << c << ", coefficient " << k);
            // All nine coefficients of a channel lie together, channel after channel. Coefficient
            // 2 of green is float 9 * 1 + 2 = 11 in the indirect part and 27 + 11 = 38 in the full
            // part.
            EXPECT_FLOAT_EQ(values[size_t(9 * c + k)], Y[size_t(k)] * a[c]);
            EXPECT_FLOAT_EQ(values[size_t(27 + 9 * c + k)], Y[size_t(k)] * a[c] + Y[size_t(k)] * b[c]);
        }
    }
}

TEST(CombinedIlluminationPassTest, TheFitTurnsAConstantGatherIntoTheConstantCoefficient)
{
    CombinedScene scene(PassOutputMode::SphericalHarmonics);
    // One row per coefficient and one column per gather sample: row k times the vector of sampled
    // radiances gives coefficient k.
    const DenseMatrix& fit = scene.pass->getSH().shFitMatrix;
    uint32_t rows = 0, columns = 0;
    fit.getSize(rows, columns);
    ASSERT_EQ(rows, 9u);
    ASSERT_GT(columns, 600u);
    const float L = 0.75f;
    // Coefficient 0 times 0.282095 must give L back, so it has to be 0.75 / 0.282095, about
    // 2.6587. The other eight must vanish for a constant.
    const float expected = L / 0.282095f;
    for (uint32_t k = 0; k < rows; ++k) {
        // Summed in double, so that adding up more than 600 products brings no rounding of its own
        // near the tolerance.
        double sum = 0.0;
        for (uint32_t i = 0; i < columns; ++i) {
            sum += double(fit(k, i)) * L;
        }
        SCOPED_TRACE(k);
        // The tolerance is taken from the constant coefficient, about 2.7e-4, and used for every
        // row, since a relative one would be zero for the rows that expect 0.
        EXPECT_NEAR(sum, k == 0 ? expected : 0.0, 1e-4 * expected);
    }
}

TEST(CombinedIlluminationPassTest, TheRadianceCacheGivesItsCoefficientsTimesPi)
{
    CombinedScene scene(PassOutputMode::SphericalHarmonics, true);
    // The flag follows from the three GI settings the scene makes when radianceCache is true.
    // Without it the values below would not come from the cache.
    EXPECT_TRUE(scene.pass->getSH().useRadianceCache);
    scene.world.gi.radianceSH0 = Color(1.0f, 2.0f, 0.5f, 1.0f);
    // With A and B black only the cache is left in the output. Changing them after prepare is
    // enough because the light sets hold pointers to these same lights.
    scene.a->colour = scene.b->colour = Color::BLACK;
    Color out;
    const std::vector<float> values = scene.evaluate(out);
    for (int part = 0; part < 2; ++part) {
        // Floats 0, 9 and 18 of a part are coefficient 0 of red, green and blue, so the stored (1,
        // 2, 0.5) comes back as (pi, 2 pi, pi / 2). Both parts agree because the full part
        // includes the indirect light.
        EXPECT_FLOAT_EQ(values[size_t(27 * part + 0)], float(3.14159265358979323846));
        EXPECT_FLOAT_EQ(values[size_t(27 * part + 9)], float(2.0 * 3.14159265358979323846));
        // Exactly half of pi, so G's own blue of 0.125 isn't added on top: here the indirect light
        // comes from the cache and not from that light.
        EXPECT_FLOAT_EQ(values[size_t(27 * part + 18)], float(0.5 * 3.14159265358979323846));
        EXPECT_EQ(values[size_t(27 * part + 1)], 0.0f);
    }
}

TEST(CombinedIlluminationPassTest, PreparingAgainReplacesTheLightSets)
{
    CombinedScene scene(PassOutputMode::Standard);
    // The constructor has prepared the pass once already. If prepare appended to its sets and
    // didn't rebuild them, the first round would find two lights in each.
    for (int i = 0; i < 3; ++i) {
        scene.pass->prepare(scene.world.scene);
        ASSERT_EQ(scene.pass->getFullyBakedLightSet()->lights.size(), 1u);
        EXPECT_EQ(scene.pass->getFullyBakedLightSet()->lights[0], scene.a);
        ASSERT_EQ(scene.pass->getOtherLightSet()->lights.size(), 1u);
        EXPECT_EQ(scene.pass->getOtherLightSet()->lights[0], scene.b);
    }
}

TEST(IlluminationPassSHTest, TwentySevenFloatsAndZerosForIndirectWithoutGI)
{
    // Lends its lights, floor and GI settings, with GI off; its own combined pass isn't evaluated
    // here.
    CombinedScene scene(PassOutputMode::Standard);
    for (const bool indirectOnly : {false, true}) {
        SCOPED_TRACE(indirectOnly);
        // A registry of its own in each round, so both variants are laid out from scratch and
        // neither meets the names the scene has defined.
        IntersectionExtraDataRegistry registry;
        IlluminationPass pass(indirectOnly ? "tpIndirectIllumination" : "tpIllumination", registry,
            scene.giSettings, indirectOnly, PassOutputMode::SphericalHarmonics);
        ASSERT_NE(pass.getWideOutputMapper(), nullptr);
        EXPECT_EQ(pass.getWideOutputMapper()->getSize(), 27u);
        PassFrames frames(pass, registry);
        Color out;
        // Takes this pass's frames and slot, since the indices of the scene's registry don't apply
        // to the local one.
        const std::vector<float> values = scene.evaluateWith(pass, frames, *pass.getWideOutputSlot(), out);
        EXPECT_EQ(out, Color(1.0f, 0.0f, 0.0f, 1.0f));
        ASSERT_EQ(values.size(), 27u);
        std::vector<float> Y;
        const float up[3] = {0.0f, 1.0f, 0.0f};
        evalSHBasisDirection(Y, up, 3, true);
        for (int c = 0; c < 3; ++c) {
            // The comparisons count as 0 or 1 and pick the channel: red gets A's 1.4783965, green
            // gets B's 0.3695991 and blue stays 0.
            const float sum = COLOUR_A.r * 2.956793f * 1.0f * (c == 0) + COLOUR_B.g * 2.956793f * 0.5f * (c == 1);
            for (int k = 0; k < 9; ++k) {
                // The indirect variant leaves the direct lights out, and with GI off nothing else
                // is left, so all 27 floats are zero.
                EXPECT_FLOAT_EQ(values[size_t(9 * c + k)], indirectOnly ? 0.0f : Y[size_t(k)] * sum);
            }
        }
    }
}

// Both illumination passes of one point cloud bake, each with an output of
// its own at its own size, whatever the combined pass is called.
TEST(IlluminationPassSHTest, BesideACombinedPassItHasAnOutputOfItsOwn)
{
    CombinedScene scene(PassOutputMode::SphericalHarmonics);
    // Defines the same output name at the same 54 floats as the scene's pass. A repeated
    // definition of equal size is accepted and shares the entry, hence the equal indices below.
    CombinedIlluminationPass named(scene.settings, scene.giSettings, scene.registry,
        PassOutputMode::SphericalHarmonics, "tpFullandIndirectIllumination");
    // Must start before the pass is built, because the registry prints its complaint about a clash
    // during construction.
    zrtest::StdoutCapture out;
    IlluminationPass pass("tpIllumination", scene.registry, scene.giSettings, false,
        PassOutputMode::SphericalHarmonics);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(named.name, "tpFullandIndirectIllumination");
    EXPECT_EQ(named.getWideOutputSlot()->extraDataIndex, scene.pass->getWideOutputSlot()->extraDataIndex);
    // Checked first because -1 means no entry at all, and -1 would also pass the test for a
    // different index that follows.
    ASSERT_NE(pass.getWideOutputSlot()->extraDataIndex, -1);
    EXPECT_NE(pass.getWideOutputSlot()->extraDataIndex, scene.pass->getWideOutputSlot()->extraDataIndex);
    EXPECT_FALSE(scene.registry.hasFailedDefinition());
}

// An output whose name is taken at another size: the definition fails and
// the pass's samples carry no output of their own (kept as it is, flagged;
// the pass builders refuse such a registry).
TEST(IlluminationPassSHTest, AnOutputNameTakenAtAnotherSizeLeavesNoEntry)
{
    CombinedScene scene(PassOutputMode::SphericalHarmonics);
    // Takes the name at 216 bytes, which is 54 floats, before the pass asks for 27 floats or 108
    // bytes.
    scene.registry.define("tpIlluminationWideOutput", 216);
    zrtest::StdoutCapture out;
    IlluminationPass pass("tpIllumination", scene.registry, scene.giSettings, false,
        PassOutputMode::SphericalHarmonics);
    EXPECT_EQ(out.text(), "[ERROR]    Intersection Extra Data tpIlluminationWideOutput has already been defined with "
                          "different size (old size 216, new size 108)\n");
    // The slot exists but points to no entry, so code that uses it has to check for -1 before it
    // touches a frame.
    EXPECT_EQ(pass.getWideOutputSlot()->extraDataIndex, -1);
    EXPECT_TRUE(scene.registry.hasFailedDefinition());
    PassFrames frames(pass, scene.registry);
    Color colour;
    // Only the colour counts here: evaluating without an entry must still end with the usual fixed
    // red.
    scene.evaluateWith(pass, frames, *pass.getWideOutputSlot(), colour);
    EXPECT_EQ(colour, Color(1.0f, 0.0f, 0.0f, 1.0f));
}

} // namespace
