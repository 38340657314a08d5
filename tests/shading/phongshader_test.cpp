// The Phong shader: shading under fake lights, its back side, shadow value,
// transmission cut-off, uv overrides and texture channels.
#include "shadingtest.h"

#include "../texture/texturetestutil.h"
#include "shading/phongshader.h"
#include "shading/shadersource.h"
#include "texture/texturefactory.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace shadingtest;

// A Phong material of constant channels: diffuse, specular, transparency,
// emissive and reflection colours, all of scale 1 and gamma 1.
std::unique_ptr<PhongShader> constantPhong(const std::string& name, const Color& diffuse, const Color& specular,
    const Color& transparency = Color::BLACK, const Color& emissive = Color::BLACK, float shininess = 0.0f,
    bool twoSided = true)
{
    // The arguments are positional. The colour groups run diffuse, a black one, transparency,
    // emissive, specular, so specular goes in fifth although it is this helper's third parameter.
    // All channels are constant, so a null texture factory is enough. The closing false keeps the
    // diffuse alpha out of the transparency; OpacityFollowsTheTransparencyChannel passes true
    // there.
    return std::unique_ptr<PhongShader>(new PhongShader(name, twoSided, 1, 1, 1, 1, 1, 1, 1,
        "", diffuse, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "",
        "", transparency, 1.0f, false, "",
        "", emissive, 1.0f, false, "",
        "", specular, 1.0f, false, "",
        "",
        "", "",
        Color::BLACK, 1.0f, false, "",
        shininess, nullptr, 1.0f, false));
}

// A light of fixed colour, cosine factor and shadow colour, lighting along
// +z (its highlight direction).
class ShadowLight : public FakeLight {
public:
    ShadowLight(const std::string& name_, const Color& colour_, const Color& shadow_, float weight_ = 1.0f)
        : FakeLight(name_, colour_, weight_), shadow(shadow_)
    {
    }
    // The point, context and distance are ignored, so a test sets how blocked a light is through
    // the constructor alone: white for free, black for blocked. No occluding geometry is needed.
    void shadowColor(Color& out, const Vec3<float>&, ShaderContext&, float) override { out = shadow; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        // This equals the floor's normal, and the default aim() looks straight down it.
        out = Vec3<float>(0.0f, 0.0f, 1.0f);
    }
    Color shadow;
};

// A floor at z = 0 facing +z under a Phong material, seen from above.
class PhongTest : public ::testing::Test {
protected:
    // Call this before aim(), which builds the world from the sheets and lights added so far.
    void use(std::unique_ptr<PhongShader> shader_)
    {
        shader = std::move(shader_);
        // The material gets a raw pointer while the fixture keeps ownership of the shader, so the
        // shader member must stay set for as long as the floor is hit and shaded.
        material.reset(new MaterialInterface(shader->name, shader.get(), nullptr, nullptr));
        world.addSheet("floor", 0.0f, 10.0f, material.get());
    }
    // Lights must be added before aim() builds the world. The weight is the cosine factor that
    // FakeLight reports.
    ShadowLight* addLight(const std::string& name, const Color& colour, const Color& shadow = Color::WHITE,
        float weight = 1.0f)
    {
        ShadowLight* light = new ShadowLight(name, colour, shadow, weight);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // Builds and hits the floor along d from above (or from below).
    void aim(const Vec3<float>& d = Vec3<float>(0.0f, 0.0f, -1.0f), uint8_t type = RAY_PRIMARY)
    {
        world.build();
        // The origin lies on the side the ray comes from: z = 5 for a downward d, z = -5
        // otherwise. With d along z the floor is hit at (0.25, 0.5, 0).
        const Vec3<float> origin(0.25f, 0.5f, d.z < 0.0f ? 5.0f : -5.0f);
        ray = makeRay(origin, d, type);
        // A failed ASSERT leaves only aim(), not the calling test, and the context is then not
        // renewed.
        ASSERT_TRUE(world.hitRecord(ray, hit));
        // The context points at the fixture's own hit and ray, so a later change to ray.weight1
        // reaches shade(). It is a new object after each aim(), so the component mask has to be
        // set after that call.
        context.reset(new ShaderContext(&hit, &ray, world.pass.get()));
    }
    Color shade()
    {
        // Repeated calls shade the same hit, so a test can change the mask or the ray weight in
        // between and compare the results.
        Color out;
        shader->shade(*context, out);
        return out;
    }

    TestScene world;
    std::unique_ptr<PhongShader> shader;
    std::unique_ptr<MaterialInterface> material;
    Ray ray;
    ShadingIntersection hit;
    // Declared after ray and hit, whose addresses it holds, so it is destroyed before them.
    std::unique_ptr<ShaderContext> context;
};

// Red works out as 1 x 0.5 x 0.5 = 0.25 diffuse plus 1 x 0.25 = 0.25 highlight. The light's weight
// of 0.5 scales the diffuse part alone; the highlight takes the full light colour.
TEST_F(PhongTest, DiffuseAndHighlightSumOverTheLights)
{
    use(constantPhong("floor", grey(0.5f), grey(0.25f)));
    addLight("key", Color(1.0f, 0.5f, 0.25f, 1.0f), Color::WHITE, 0.5f);
    addLight("dim", grey(0.0001f)); // at the luminance cut-off: skipped
    aim();
    context->componentMask = ComponentDiffuse | ComponentSpecular;
    // Ad = key x 0.5, shininess 0 gives the full colour as highlight.
    const Color c = shade();
    expectColor(c, 1.0f * 0.5f * 0.5f + 0.25f, 0.5f * 0.5f * 0.5f + 0.125f, 0.25f * 0.5f * 0.5f + 0.0625f, 1.0f);
    // The same hit is shaded again with the highlight masked out, which leaves the first term of
    // each sum: 0.25, 0.125 and 0.0625.
    context->componentMask = ComponentDiffuse;
    expectColor(shade(), 0.25f, 0.125f, 0.0625f, 1.0f); // alpha from the ray weight
}

TEST_F(PhongTest, AlphaIsTheRayWeightsAndColoursScaleByIt)
{
    // The emissive alpha is 0, so the alpha of 0.125 expected below can't have come from the
    // material.
    use(constantPhong("floor", grey(1.0f), Color::BLACK, Color::BLACK, Color(0.5f, 0.25f, 1.0f, 0.0f)));
    aim();
    // Set after aim(), because aim() assigns a new ray and would overwrite the weight. Each
    // emissive channel is multiplied by its own weight: 0.5 x 2 = 1, 0.25 x 1 = 0.25 and 1 x 0.5 =
    // 0.5.
    ray.weight1 = Color(2.0f, 1.0f, 0.5f, 0.125f);
    context->componentMask = ComponentIncandescence;
    expectColor(shade(), 1.0f, 0.25f, 0.5f, 0.125f);
    // The colour drops to black, yet the alpha is still the ray weight's 0.125, so alpha does not
    // depend on which components are asked for.
    context->componentMask = ComponentDiffuse; // no lights, no emission asked for
    expectColor(shade(), 0.0f, 0.0f, 0.0f, 0.125f);
}

TEST_F(PhongTest, OneSidedBackSideIsInvisibleToCameraRays)
{
    // The emission of 1 would show in the result if the back side were shaded like the front.
    use(constantPhong("floor", grey(1.0f), Color::BLACK, Color::BLACK, grey(1.0f), 0.0f, false));
    aim(Vec3<float>(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(hit.isFlipped());
    Color expected;
    // The reference is what a ray passing through at full white weight brings back, taken from the
    // same context that shade() uses.
    context->traceTransparency(expected, Color::WHITE);
    const Color c = shade();
    EXPECT_EQ(c, expected);

    // A gather ray gets nothing from the back, not even alpha. It does not see through the sheet
    // as the camera ray above does.
    aim(Vec3<float>(0.0f, 0.0f, 1.0f), RAY_FINAL_GATHER);
    expectColor(shade(), 0, 0, 0, 0);
}

// What the integrators read of an emitter through its sample: a two-sided
// material emits on both sides, a one-sided one from its front alone, as
// its shading shows it to a gather from behind.
struct EmitterSide {
    bool twoSided;
    bool fromBehind;
    // The value expected in red, green and blue alike.
    float emitted;
};

// WithParamInterface adds GetParam() to the floor fixture, so each row below runs with a world,
// shader and context of its own.
class EmitterBack : public PhongTest, public ::testing::WithParamInterface<EmitterSide> {};

TEST_P(EmitterBack, EmitsOnlyWhereTheMaterialIsTwoSided)
{
    const EmitterSide row = GetParam();
    // Diffuse 0.75 differs from emission 0.5, so an answer read from the wrong channel would not
    // match the row.
    use(constantPhong("floor", grey(0.75f), Color::BLACK, Color::BLACK, grey(0.5f), 0.0f, row.twoSided));
    aim(Vec3<float>(0.0f, 0.0f, row.fromBehind ? 1.0f : -1.0f), RAY_FINAL_GATHER);
    // Checks that the ray really met the side the row names; without it, a zero could be credited
    // to the wrong side.
    ASSERT_EQ(hit.isFlipped(), row.fromBehind);
    Color e;
    // The sample is asked directly, without shade(). It learns the side from the flipped hit in
    // the context.
    shader->getSample()->getIncandescence(e, *context);
    EXPECT_FLOAT_EQ(e.r, row.emitted);
    EXPECT_FLOAT_EQ(e.g, row.emitted);
    EXPECT_FLOAT_EQ(e.b, row.emitted);
}

INSTANTIATE_TEST_SUITE_P(Sides, EmitterBack,
    ::testing::Values(EmitterSide{true, false, 0.5f}, EmitterSide{true, true, 0.5f}, EmitterSide{false, false, 0.5f},
        EmitterSide{false, true, 0.0f}),
    [](const ::testing::TestParamInfo<EmitterSide>& info) {
        // GoogleTest wants unique names of letters and digits, so the two flags are spelled out,
        // as in OneSidedFromBehind, the one row that expects 0.
        return std::string(info.param.twoSided ? "TwoSided" : "OneSided") +
            (info.param.fromBehind ? "FromBehind" : "FromTheFront");
    });

// With no lights there is nothing to average. The colour falls back to black while the alpha is
// still 1.
TEST_F(PhongTest, ShadowValueWithoutLightsIsBlack)
{
    use(constantPhong("floor", grey(1.0f), Color::BLACK));
    aim();
    Color out;
    shader->shadeShadow(*context, out);
    expectColor(out, 0, 0, 0, 1);
}

// Of two equal lights one gets through, so the value is (0 + 1) / 2 = 0.5. It is a share of the
// light, not a sum, and the alpha stays 1.
TEST_F(PhongTest, ShadowValueOfOneFreeAndOneBlockedLight)
{
    use(constantPhong("floor", grey(1.0f), Color::BLACK));
    addLight("blocked", grey(1.0f), Color::BLACK);
    addLight("free", grey(1.0f), Color::WHITE);
    aim();
    Color out;
    shader->shadeShadow(*context, out);
    expectColor(out, 0.5f, 0.5f, 0.5f, 1.0f);
}

TEST_F(PhongTest, TransmissionStartsAboveLuminanceFiveThousandths)
{
    // The largest grey whose luminance is still 0.005.
    float x = 0.005f;
    // The three luminance weights add up to 1 on paper, but their rounded float sum can land just
    // above 0.005. Stepping down one float at a time finds a grey that does not exceed the limit.
    while (0.299f * x + 0.587f * x + 0.114f * x > 0.005f) {
        x = std::nextafter(x, 0.0f);
    }
    // Then step up while the next float still fits. After both loops x satisfies the limit and its
    // successor does not.
    while (0.299f * std::nextafter(x, 1.0f) + 0.587f * std::nextafter(x, 1.0f) + 0.114f * std::nextafter(x, 1.0f) <=
        0.005f) {
        x = std::nextafter(x, 1.0f);
    }
    // Two neighbouring floats fix the comparison exactly: a luminance of 0.005 is not traced, the
    // next one is. A change from "above" to "at least" would fail the first row.
    const struct {
        float grey;
        bool traced;
    } cases[] = {{x, false}, {std::nextafter(x, 1.0f), true}};
    for (const auto& c : cases) {
        // Each case gets its own scene, so the call count of the sheet below starts from zero.
        TestScene scene;
        std::unique_ptr<PhongShader> glass = constantPhong("glass", grey(1.0f), Color::BLACK, grey(c.grey));
        MaterialInterface glassMaterial("glass", glass.get(), nullptr, nullptr);
        scene.addSheet("glass", 0.0f, 10.0f, &glassMaterial);
        MaterialInterface* below = scene.material("below", grey(1.0f));
        // This sheet lies one unit under the glass. It is shaded only if a transmitted ray carries
        // on through the glass.
        scene.addSheet("below", -1.0f, 10.0f, below);
        scene.build();
        Ray r = makeRay(Vec3<float>(0.25f, 0.5f, 5.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ShadingIntersection record;
        ASSERT_TRUE(scene.hitRecord(r, record));
        ShaderContext ctx(&record, &r, scene.pass.get());
        // Only refraction is asked for, so a shading of the lower sheet can be put down to
        // transmission and not to another component.
        ctx.componentMask = ComponentRefraction;
        Color out;
        glass->shade(ctx, out);
        // The number of shadings is compared, not the colour, since so faint a contribution would
        // be hard to tell from black.
        EXPECT_EQ(scene.shaderOf(below)->shadeCalls > 0, c.traced) << c.grey;
    }
}

TEST(PhongShader, UVOverrideIndicesAndName)
{
    // The last string of each channel's group names its uv set: "detail" for diffuse, "alpha" for
    // transparency, "main" for specular.
    std::unique_ptr<PhongShader> wood(new PhongShader("wood", true, 1, 1, 1, 1, 1, 1, 1,
        "", grey(1.0f), 1.0f, false, "detail",
        "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "alpha",
        "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "main",
        "",
        "", "",
        Color::BLACK, 1.0f, false, "",
        0.0f, nullptr, 1.0f, false));
    // A channel's index is the position of its set name in this list: main 0, alpha 1, detail 2.
    // The caller owns the returned shader, hence the unique_ptr.
    std::unique_ptr<SurfaceShaderInterface> variant(wood->createUVOverride({"main", "alpha", "detail"}));
    ASSERT_NE(variant, nullptr);
    // The name is the base name followed by one index per channel: diffuse first with 2,
    // transparency fourth with 1. Different index sets therefore give different names.
    EXPECT_EQ(variant->name, "wood_2_0_0_1_0_0");
    const PhongShadingSample* sample = dynamic_cast<const PhongShadingSample*>(variant->getSample());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->sets.diffuse, 2);
    EXPECT_EQ(sample->sets.transparency, 1);
    // Named sets first in the list or missing give index 0: no variant.
    EXPECT_EQ(wood->createUVOverride({"main", "other"}), nullptr);
    EXPECT_EQ(wood->createUVOverride({}), nullptr);
}

TEST(PhongShader, OpacityFollowsTheTransparencyChannel)
{
    // The two cases bracket the limit: a transparency of 0.001 still counts as opaque, 0.002 no
    // longer does.
    EXPECT_TRUE(constantPhong("opaque", grey(1.0f), Color::BLACK, grey(0.001f))->opaque);
    EXPECT_FALSE(constantPhong("clear", grey(1.0f), Color::BLACK, grey(0.002f))->opaque);
    // Diffuse alpha as transparency: alpha 1 inverts to an opaque (0, 0, 0, 0).
    PhongShader alpha("alpha", true, 1, 1, 1, 1, 1, 1, 1,
        "", grey(0.5f, 1.0f), 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "",
        "",
        "", "",
        Color::BLACK, 1.0f, false, "",
        0.0f, nullptr, 1.0f, true);
    EXPECT_TRUE(alpha.opaque);
    // Constant channels need no hit, so the default context will do. The diffuse grey of 0.5 must
    // not leak into the transparency; only its alpha counts, as 1 - 1 = 0.
    Color t;
    alpha.getTransparency(defaultShaderContext, t);
    expectColor(t, 0, 0, 0, 0);
}

TEST(PhongShader, StandInMaterialIsAFlatColour)
{
    // The short constructor takes a name and a colour. The result is two-sided but reports itself
    // as not opaque, so a caller can't infer transparency from that flag alone.
    PhongShader magenta("missing", Color::MAGENTA);
    EXPECT_FALSE(magenta.opaque);
    EXPECT_TRUE(magenta.twoSided);
    Color c;
    magenta.getSample()->getDiffuse(c, defaultShaderContext);
    expectColor(c, 1, 0, 1, 1);
    // Only diffuse carries the colour; specular is zero in all four channels.
    magenta.getSample()->getSpecular(c, defaultShaderContext);
    expectColor(c, 0, 0, 0, 0);
    EXPECT_EQ(magenta.getSample()->getShadowFacingWeight(defaultShaderContext), 0.0f);
}

// Textures written to a temporary directory and read through the factory.
class TextureChannelTest : public ::testing::Test {
protected:
    std::string tga(const std::string& name, int w, int h, int channels,
        const std::function<std::vector<int>(int, int)>& paint)
    {
        // The painter returns the channel values of the texel at (x, y) as integers from 0 to 255.
        // The result is the path of the written file, ready for a channel or a readable.
        return dir.write(name, zrtest::tgaBytes(w, h, channels, paint));
    }
    // A 2 x 2 Radiance file of RGBE texels (0.5, 0.5, 0.5).
    std::string hdrHalf(const std::string& name)
    {
        // The empty line ends the Radiance header, and the resolution line after it gives 2 rows
        // of 2 texels. Rows this short are below the format's run-length minimum of 8, so the
        // texels follow as plain bytes.
        std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
        for (int i = 0; i < 4; ++i) {
            // The fourth byte is the shared exponent. 128 stands for a factor of 2^0, so the value
            // comes from the mantissa bytes alone.
            bytes += std::string{char(128), char(128), char(128), char(128)};
        }
        return dir.write(name, bytes);
    }
    // Reads at uv (0.25, 0.25) of a hit without derivatives.
    Color readAt(const Readable<Color>& readable, bool secondary = false)
    {
        ShadingIntersection record;
        record.uv = Vec2<float>(0.25f, 0.25f);
        ShaderContext context(&record, nullptr, nullptr);
        // The flag marks a secondary lookup, which may be served from another layer of the
        // texture; the tests expect the same colour either way.
        context.secondary = secondary;
        Color out;
        return readable.read(out, context);
    }

    zrtest::TempDir dir;
    // Declared after the directory, so the factory is destroyed before it.
    TextureFactory factory;
};

TEST_F(TextureChannelTest, MissingFileReportsOnceAndReadsBlack)
{
    const std::string missing = dir.file("missing.png");
    std::string printed;
    PhongChannel channel;
    {
        zrtest::StdoutCapture capture;
        channel.setup(grey(1.0f), 1.0f, missing, false, &factory, 1.0f, false);
        // The text is fetched while the capture is alive. The block then ends it, so that messages
        // from failed assertions below reach the real output.
        printed = capture.text();
    }
    const std::string line = "Failed to create texture " + missing + " it will be rendered as black\n";
    ASSERT_NE(printed.find(line), std::string::npos) << printed;
    // The first and the last occurrence are at the same place, so the line was printed exactly
    // once.
    EXPECT_EQ(printed.find(line), printed.rfind(line));
    EXPECT_TRUE(channel.isConstant());
    // The channel has become a constant black with alpha 0 in place of the white it was given. The
    // readable below reports the same file but reads black with alpha 1.
    expectColor(channel.evaluate(defaultShaderContext, -1), 0, 0, 0, 0);

    std::unique_ptr<ColorTextureReadable> readable;
    {
        zrtest::StdoutCapture capture;
        // The earlier report does not silence this one: a second reader of the same missing file
        // prints the line again.
        readable.reset(new ColorTextureReadable(missing, factory, 1.0f));
        printed = capture.text();
    }
    EXPECT_NE(printed.find(line), std::string::npos);
    expectColor(readAt(*readable), 0, 0, 0, 1);
}

TEST_F(TextureChannelTest, EightBitTexelsAreGammaCorrectedHighRangeOnesNot)
{
    const std::string file =
        tga("half.tga", 2, 2, 4, [](int, int) { return std::vector<int>{128, 128, 128, 64}; });
    // A gamma of 0.5 raises colours to the power 1 / 0.5 = 2, so 128 / 255 = 0.502 becomes 0.252.
    // Alpha is left linear at 64 / 255.
    ColorTextureReadable readable(file, factory, 0.5f);
    const float v = 128.0f / 255.0f;
    expectColor(readAt(readable), v * v, v * v, v * v, 64.0f / 255.0f, 1e-5f);
    expectColor(readAt(readable, true), v * v, v * v, v * v, 64.0f / 255.0f, 1e-5f);
    ShadingIntersection record;
    // readUV takes an explicit uv set. The texels are all alike, so moving to u = 0.75 must not
    // change the colour.
    record.uv = Vec2<float>(0.75f, 0.25f);
    ShaderContext context(&record, nullptr, nullptr);
    Color out;
    expectColor(readable.readUV(out, context, 0), v * v, v * v, v * v, 64.0f / 255.0f, 1e-5f);

    // RGBE (128, 128, 128, 128) decodes to 128.5 / 256, left uncorrected.
    ColorTextureReadable high(hdrHalf("half.hdr"), factory, 0.5f);
    const float h = 128.5f / 256.0f;
    // The file stores no alpha, so the fourth channel comes out equal to the grey itself. The
    // gamma of 0.5 would have given h x h had it been applied.
    expectColor(readAt(high), h, h, h, h);
    expectColor(readAt(high, true), h, h, h, h); // the prepass layer
}

TEST_F(TextureChannelTest, UniformOneTexelTextureBecomesAConstant)
{
    const std::string file = tga("one.tga", 1, 1, 3, [](int, int) { return std::vector<int>{128, 128, 128, 255}; });
    PhongChannel channel;
    // With v = 128 / 255 the colour becomes 2 x v x v = 0.504. The alpha is the raw texel's
    // luminance, about 0.502, taken before gamma and scale.
    channel.setup(grey(1.0f), 2.0f, file, false, &factory, 0.5f, false);
    EXPECT_TRUE(channel.isConstant());
    const float v = 128.0f / 255.0f;
    // Scaled by 2 after the gamma correction; the luminance alpha stays.
    expectColor(channel.evaluate(defaultShaderContext, -1), 2 * v * v, 2 * v * v, 2 * v * v, v, 1e-5f);

    // One black and one red texel: the image is small but not uniform, so the channel has to keep
    // its texture.
    const std::string two = tga("two.tga", 2, 1, 3, [](int x, int) { return std::vector<int>{x * 255, 0, 0, 255}; });
    PhongChannel textured;
    textured.setup(grey(1.0f), 1.0f, two, false, &factory, 1.0f, false);
    EXPECT_FALSE(textured.isConstant());
}

} // namespace
