// The geometry passes and the overrides: normal encodings, the stencil and
// displacement alphas, and the component masks the overrides shade with.
#include "passestest.h"

#include "passes/geometrypasses.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"

#include <cstring>

namespace {

using namespace passestest;

// Records the component mask it is shaded with; its colour is the mask's
// low byte in red.
class MaskRecordingShader : public SurfaceShaderInterface {
public:
    MaskRecordingShader() : SurfaceShaderInterface("recording", new ShadingSampleInterface()) {}
    // Const by its interface, so the record of the call goes into mutable members.
    void shade(ShaderContext& context, Color& out) const override
    {
        lastMask = context.componentMask;
        ++calls;
        // Lets a test read from the colour alone which mask reached the shader: a mask with all
        // low eight bits set gives a red of 255.
        out = Color(float(context.componentMask & 0xFF), 0.0f, 0.0f, 1.0f);
    }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    // The alpha of 0.75 appears in none of the other methods, so it marks a result that came
    // through the shadow path. This call isn't counted in `calls`.
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color(0.0f, 0.0f, 0.0f, 0.75f); }

    mutable uint32_t lastMask = 0;
    mutable int calls = 0;
};

// A context on a hand-made hit: normal +z, tangents x and y.
struct GeometrySample {
    // The frame settings are the only object handed to the pass data; the other pointers are null,
    // so these passes have to manage without a scene or lights.
    explicit GeometrySample(uint8_t rayType = RAY_PRIMARY)
        : passData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frameSettings, nullptr, true),
          ray(makeRay(Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1), rayType))
    {
        // The surface flag makes this count as a hit; the stencil test adds its own flag beside
        // it.
        hit.flags = ShadingIntersection::FLAG_SURFACE;
        hit.normal = Vec3<float>(0, 0, 1);
        hit.tangentU = Vec3<float>(1, 0, 0);
        hit.tangentV = Vec3<float>(0, 1, 0);
        hit.altTangentU = Vec3<float>(1, 0, 0);
        hit.altTangentV = Vec3<float>(0, 1, 0);
    }
    // The default colour of -1 is one the expected results never contain, so a pass that writes
    // nothing is caught.
    Color evaluate(RenderPass& pass, Color out = Color(-1, -1, -1, -1))
    {
        // A new context for each call, so a mask set by one pass doesn't carry over into the next
        // evaluation of the same sample.
        ShaderContext context(&hit, &ray, &passData);
        pass.evaluate(context, &shader, out);
        // The context ends with this call, so its mask is saved for tests that check what the pass
        // left behind.
        mask = context.componentMask;
        return out;
    }

    // Must stay above passData, whose initialiser takes its address: members are constructed in
    // the order they are declared.
    zr::ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    PassThreadData passData;
    Ray ray;
    ShadingIntersection hit;
    MaskRecordingShader shader;
    uint32_t mask = 0;
};

TEST(GeometryPassesTest, EveryKindEvaluatesItsSamples)
{
    IntersectionExtraDataRegistry registry;
    // Declared before the vector, like the registry, so that both outlive the passes that were
    // given them.
    MaskRecordingShader replacement;
    std::vector<std::unique_ptr<RenderPass>> passes;
    passes.emplace_back(new NormalsPass(0, true, false, false, 0, nullptr, registry, false));
    passes.emplace_back(new NormalsWithStencilPass(0, true, false, false, 0, registry, true, nullptr));
    passes.emplace_back(new DepthPass(1.0f, 0.0f, registry));
    passes.emplace_back(new ReplaceShaderPass("custom", &replacement));
    passes.emplace_back(new ShadowPassOverride());
    passes.emplace_back(new MaskPass("diffuse", ComponentDiffuse, false));
    passes.emplace_back(new SecondaryPassOverride("tpReflections", 0, 0, 10000));
    // Matched to the passes by index, so a pass added or moved above needs its name at the same
    // place here; the fixed indices 3 and 4 below depend on that order too.
    const char* names[] = {"tpNormals", "tpNormals", "tpDispacement", "custom", "shadow", "diffuse", "tpReflections"};
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(passes[i]->name, names[i]);
        EXPECT_TRUE(passes[i]->evaluatesSamples);
        EXPECT_EQ(passes[i]->getWideOutputMapper(), nullptr);
    }
    // A reflection hit of the shadow pass goes through its evaluate.
    GeometrySample sample(RAY_REFLECTION);
    // The shadow pass takes its result from the shadeShadow of the sample's shader, which explains
    // why that shader's shade count is still 0 at the end.
    EXPECT_EQ(sample.evaluate(*passes[4]), Color(0.0f, 0.0f, 0.0f, 0.75f));
    // The replacement runs in place of the shader handed to evaluate. It sees a mask whose low
    // byte is full, hence 255.
    EXPECT_EQ(sample.evaluate(*passes[3]).r, 255.0f);
    EXPECT_EQ(replacement.calls, 1);
    EXPECT_EQ(sample.shader.calls, 0);
}

TEST(GeometryPassesTest, NormalEncodings)
{
    struct Case {
        const char* what;
        uint32_t space;
        uint32_t flip;
        Vec3<float> normal;
        Color expected;
    };
    // Half the square root of 2, so (r2, 0, r2) has length 1 and normalising doesn't change it
    // beyond rounding.
    const float r2 = 0.70710677f;
    // A normal is normalised and each component n stored as (n + 1) / 2. Inverting takes 1 minus
    // that: green 0.6 becomes 0.8, then 0.2. Swapping turns the encoded (0.2, 0.74, 0.82) into
    // (0.74, 0.2, 0.82). A length of 4 encodes like length 1, and a zero normal must give the
    // middle value 0.5 and not a division by zero.
    const Case cases[] = {
        {"tangent, along N", CoordSystemType::TangentSpace, NormalMapFlipChannelType::Default, {0, 0, 1},
            {0.5f, 0.5f, 1.0f, 1.0f}},
        {"world", CoordSystemType::WorldSpace, NormalMapFlipChannelType::Default, {0, 1, 0}, {0.5f, 1.0f, 0.5f, 1.0f}},
        {"camera = world", CoordSystemType::CameraSpace, NormalMapFlipChannelType::Default, {0, 1, 0},
            {0.5f, 1.0f, 0.5f, 1.0f}},
        {"invert red", CoordSystemType::WorldSpace, NormalMapFlipChannelType::InvertRed, {r2, 0, r2},
            {1.0f - (r2 + 1.0f) * 0.5f, 0.5f, (r2 + 1.0f) * 0.5f, 1.0f}},
        {"invert green", CoordSystemType::WorldSpace, NormalMapFlipChannelType::InvertGreen, {0, 0.6f, 0.8f},
            {0.5f, 0.2f, 0.9f, 1.0f}},
        {"flip red green", CoordSystemType::WorldSpace, NormalMapFlipChannelType::FlipRedGreen, {-0.6f, 0.48f, 0.64f},
            {0.74f, 0.2f, 0.82f, 1.0f}},
        {"zero normal", CoordSystemType::WorldSpace, NormalMapFlipChannelType::Default, {0, 0, 0},
            {0.5f, 0.5f, 0.5f, 1.0f}},
        {"unnormalised", CoordSystemType::WorldSpace, NormalMapFlipChannelType::Default, {0, 0, 4},
            {0.5f, 0.5f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntersectionExtraDataRegistry registry;
        NormalsPass pass(c.space, false, false, false, c.flip, nullptr, registry, false);
        GeometrySample sample;
        // Only the normal changes; the tangents stay on x and y, so the tangent-space case with
        // its normal along z has the frame it needs.
        sample.hit.normal = c.normal;
        expectColor(sample.evaluate(pass), c.expected.r, c.expected.g, c.expected.b, c.expected.a, 1e-6f);
    }
}

TEST(GeometryPassesTest, ObjectSpaceAppliesTheTransposedInstanceMatrix)
{
    IntersectionExtraDataRegistry registry;
    NormalsPass pass(CoordSystemType::ObjectSpace, false, false, false, 0, nullptr, registry, false);
    // A rotation of +90 degrees about z: object x is world y.
    Mtx4<float> m = Mtx4<float>::identity();
    // Elements 0 to 2 are the image of object x, here (0, 1, 0), and elements 4 to 6 the image of
    // object y, here (-1, 0, 0).
    m.m[0] = 0.0f;
    m.m[1] = 1.0f;
    m.m[4] = -1.0f;
    m.m[5] = 0.0f;
    // For a pure rotation the transpose is the inverse. If the matrix were applied as it stands,
    // world y would turn to -x and red would be 0 and not 1, so the test tells the two apart.
    Instance instance("rotated", m, nullptr, nullptr, RenderStats(0));
    GeometrySample sample;
    sample.hit.instance = &instance;
    sample.hit.normal = Vec3<float>(0, 1, 0);
    // Transposed: world y back to object x.
    expectColor(sample.evaluate(pass), 1.0f, 0.5f, 0.5f, 1.0f, 1e-6f);
}

// The depth pass as the normals' alpha: the source's signed distance from
// the target surface.
TEST(GeometryPassesTest, DepthAlphaIsNegativeWhenTheSourceLiesBehind)
{
    IntersectionExtraDataRegistry registry;
    // The pointer is kept beside the normals pass so that the depth pass can also be evaluated by
    // itself at the end.
    DepthPass* depth = new DepthPass(1.0f, 0.0f, registry);
    NormalsPass pass(CoordSystemType::WorldSpace, false, false, false, 0, depth, registry, true);
    PassFrames frames(pass, registry);
    int32_t targetIndex = -1, size = 0;
    // The entry exists because the passes defined it when they were built, so the lookup has to
    // come after them.
    ASSERT_TRUE(registry.find("targetIntersection", targetIndex, size));
    // With the target at the origin facing +z, the distance along its normal is the source's z:
    // 0.25 in front of the surface and -0.5 behind it. The sign must survive into the alpha.
    for (const float sourceZ : {0.25f, -0.5f}) {
        SCOPED_TRACE(sourceZ);
        GeometrySample sample;
        sample.hit.position = Vec3<float>(0, 0, sourceZ);
        sample.hit.extraData = frames.allocate();
        ShadingIntersection target;
        target.position = Vec3<float>(0, 0, 0);
        target.normal = Vec3<float>(0, 0, 1);
        // The frame holds the whole target record by value, so it is copied in as bytes after its
        // fields are set.
        std::memcpy(sample.hit.extraData->getEntry(targetIndex), &target, sizeof(target));
        const Color out = sample.evaluate(pass);
        EXPECT_FLOAT_EQ(out.a, sourceZ);
        // The normal +z is still encoded as blue 1, so the depth pass supplies the alpha and
        // leaves the colour alone.
        EXPECT_FLOAT_EQ(out.b, 1.0f);
    }
    // Without the stored target the depth pass gives transparent black.
    GeometrySample bare;
    EXPECT_EQ(bare.evaluate(*depth), Color::BLACK);
}

TEST(GeometryPassesTest, StencilSamplesWithoutSource)
{
    IntersectionExtraDataRegistry registry;
    const Color background(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case {
        bool noSource;
        const Color* background;
        Color expected;
    };
    // Without a source the alpha is 0 in both cases. A background replaces the normal's colour but
    // not that alpha: its own 0.4 is dropped. A sample that has a source ignores the background.
    const Case cases[] = {
        {false, &background, {0.5f, 0.5f, 1.0f, 1.0f}},
        {true, nullptr, {0.5f, 0.5f, 1.0f, 0.0f}},
        {true, &background, {0.1f, 0.2f, 0.3f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.noSource << (c.background ? " with" : " without") << " background");
        NormalsWithStencilPass pass(CoordSystemType::WorldSpace, false, false, false, 0, registry, true, c.background);
        GeometrySample sample;
        if (c.noSource) {
            // Added to the surface flag and not put in its place, so the sample is still a surface
            // hit.
            sample.hit.flags |= ShadingIntersection::FLAG_NO_SOURCE;
        }
        EXPECT_EQ(sample.evaluate(pass), c.expected);
    }
}

TEST(GeometryPassesTest, OverridesShadeWithTheirMasks)
{
    struct Case {
        const char* what;
        int kind; // 0 mask, 1 reflections, 2 refractions, 3 both, 4 mode 3
        uint32_t mask;
        bool finalGatherAll;
        uint8_t rayType;
        uint8_t reflectionDepth;
        uint32_t expectedMask; // ComponentNone: (0, 0, 0, 0) without shading
    };
    // A primary ray is shaded with the pass's own components only, while the secondary rays listed
    // for the reflection and refraction passes get ComponentAll, so what they hit is shaded in
    // full. An empty mask skips shading, except for a final gather ray when finalGatherAll is set;
    // a reflection ray doesn't get that exception.
    const Case cases[] = {
        {"diffuse mask", 0, ComponentDiffuse, false, RAY_PRIMARY, 0, ComponentDiffuse},
        {"empty mask", 0, ComponentNone, false, RAY_PRIMARY, 0, ComponentNone},
        {"empty mask, gather", 0, ComponentNone, false, RAY_FINAL_GATHER, 0, ComponentNone},
        {"empty mask, gather all", 0, ComponentNone, true, RAY_FINAL_GATHER, 0, ComponentAll},
        {"empty mask, reflection, gather all", 0, ComponentNone, true, RAY_REFLECTION, 0, ComponentNone},
        {"reflections, primary", 1, 0, false, RAY_PRIMARY, 0, ComponentReflection},
        {"reflections, reflection ray", 1, 0, false, RAY_REFLECTION, 1, ComponentAll},
        {"reflections, glossy", 1, 0, false, RAY_GLOSSY_REFLECTION, 0, ComponentAll},
        {"reflections, gather", 1, 0, false, RAY_FINAL_GATHER, 0, ComponentAll},
        {"refractions, primary", 2, 0, false, RAY_PRIMARY, 0, ComponentRefraction},
        {"refractions, refraction ray", 2, 0, false, RAY_REFRACTION, 0, ComponentAll},
        {"both, primary", 3, 0, false, RAY_PRIMARY, 0, ComponentReflection | ComponentRefraction},
        {"mode 3", 4, 0, false, RAY_PRIMARY, 0, ComponentNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RenderPass> pass;
        if (c.kind == 0) {
            pass.reset(new MaskPass("color", c.mask, c.finalGatherAll));
        } else {
            // Kinds 1 to 4 become modes 0 to 3: reflections, refractions, both, and a mode that
            // selects no component. The mask and finalGatherAll fields of the case go unused here.
            pass.reset(new SecondaryPassOverride("tpReflections", uint32_t(c.kind - 1), 0, 10000));
        }
        GeometrySample sample(c.rayType);
        sample.ray.reflectionDepth = c.reflectionDepth;
        const Color out = sample.evaluate(*pass);
        // An empty result must come without a shader call. The colour alone can't show that the
        // shader was skipped, so the count is checked as well.
        if (c.expectedMask == ComponentNone) {
            EXPECT_EQ(out, Color::BLACK);
            EXPECT_EQ(sample.shader.calls, 0);
        } else {
            EXPECT_EQ(sample.shader.lastMask, c.expectedMask);
            // The mask stays set afterwards.
            EXPECT_EQ(sample.mask, c.expectedMask);
        }
    }
}

} // namespace
