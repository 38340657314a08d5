// The GI light: receiving test, cast-shadow mask, shadowed and unshadowed
// colours, category bits.
#include "shadingtest.h"

#include "gi/indirectdiffuselight.h"

namespace {

using namespace shadingtest;

class IndirectDiffuseLightTest : public ::testing::Test {
protected:
    // Builds the world before tracing into it, then keeps the floor hit for the shading context.
    // The sky is added by hand as the environment shader from which the light takes its background
    // colour.
    void SetUp() override
    {
        floor = world.addSheet("floor", 0.0f, 1.0f, world.material("floor", grey(0.5f)));
        world.build();
        ray = makeRay(Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        // Traces a copy, so the ray the context refers to stays as it was made, whatever the trace
        // writes into its argument.
        Ray probe = ray;
        ASSERT_TRUE(world.hitRecord(probe, hit));
        context.reset(new ShaderContext(&hit, &ray, world.pass.get()));
        context->environmentShaders.insert(&sky);
    }

    TestScene world;
    Instance* floor = nullptr;
    Ray ray;
    ShadingIntersection hit;
    std::unique_ptr<ShaderContext> context;
    FakeEnvironmentShader sky{"sky", Color(2.0f, 3.0f, 4.0f, 1.0f)};
};

TEST_F(IndirectDiffuseLightTest, NameCategoriesAndFixedAnswers)
{
    IndirectDiffuseLight light(&world.gi);
    EXPECT_EQ(light.getName(), "ZR_GILight");
    EXPECT_EQ(light.components, ComponentAmbient | ComponentIndirect);
    const Vec3<float> p(1.0f, 2.0f, 3.0f), n(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(light.cosineFactor(p, n), 1.0f);
    EXPECT_TRUE(light.affectsPoint(p));
    // Starts from 9 in each component, so the zero vector expected from getSpecularDirection must
    // have been written by the call.
    Vec3<float> d(9.0f, 9.0f, 9.0f);
    light.getSpecularDirection(d, p, n);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, 0.0f);
    light.getDirection(d, p);
    EXPECT_EQ(d.y, 1.0f);
    Color s;
    light.shadowColor(s, p, *context, 1.0f);
    expectColor(s, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
}

TEST_F(IndirectDiffuseLightTest, IlluminateAndShadowedTable)
{
    const float pi = 3.14159265f;
    struct Case {
        const char* what;
        bool giEnabled;
        bool receives;
        uint32_t mask;
        Color irradiance;
        Color sky;
        Color lit, shadowed, unshadowed;
    };
    // An irradiance of pi makes the lit colour exactly 1, since illuminate divides by pi, while
    // the shadowed colour keeps the undivided pi.
    const Color pis(pi, pi, pi, 1.0f);
    const Color bright(4.0f, 5.0f, 6.0f, 1.0f);
    const Color dark(0.5f, 0.5f, 0.5f, 0.5f);
    // The shadowed colour is the smaller of irradiance and background: pi against a background of
    // 4 or more stays pi, and against 0.5 it becomes 0.5. The lit colour is not capped, so it
    // stays 1 under the dark sky. Without the shadow component illuminate returns the background,
    // but illuminateShadowed gives the same pair as before.
    const Case cases[] = {
        {"irradiance pi with shadows", true, true, ComponentAll, pis, bright, Color(1.0f, 1.0f, 1.0f, 1.0f), pis,
            bright},
        {"without shadows: background", true, true, ComponentAll & ~ComponentShadow, pis, bright, bright, pis,
            bright},
        {"darker background caps the shadowed colour", true, true, ComponentAll, pis, dark,
            Color(1.0f, 1.0f, 1.0f, 1.0f), dark, dark},
        {"GI off", false, true, ComponentAll, pis, bright, Color::BLACK, Color::BLACK, Color::BLACK},
        {"no ReceiveGI", true, false, ComponentAll, pis, bright, Color::BLACK, Color::BLACK, Color::BLACK},
    };
    IndirectDiffuseLight light(&world.gi);
    const Vec3<float> p(0.0f, 0.0f, 0.0f), n(0.0f, 0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context->giEnabled = c.giEnabled;
        context->componentMask = c.mask;
        // Sets the whole mask in each case, so the cleared ReceiveGI bit of one case does not
        // carry over to the next.
        floor->renderStats.mask =
            c.receives ? DEFAULT_FLAGS : (DEFAULT_FLAGS & ~uint32_t(RF_RECEIVE_GI));
        world.gi.irradiance = c.irradiance;
        sky.colour = c.sky;
        Color lit;
        light.illuminate(lit, p, n, *context, true);
        expectColor(lit, c.lit.r, c.lit.g, c.lit.b, c.lit.a);
        Color shadowed, unshadowed;
        light.illuminateShadowed(p, n, *context, shadowed, unshadowed);
        expectColor(shadowed, c.shadowed.r, c.shadowed.g, c.shadowed.b, c.shadowed.a);
        expectColor(unshadowed, c.unshadowed.r, c.unshadowed.g, c.unshadowed.b, c.unshadowed.a);
    }
}

} // namespace
