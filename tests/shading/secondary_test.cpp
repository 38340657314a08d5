// Secondary rays: free rays, transparency continuations, reflections and
// falloff.
#include "shadingtest.h"

#include <cmath>

namespace {

using namespace shadingtest;

const Color RED(1.0f, 0.0f, 0.0f, 1.0f);
const Color BLUE(0.0f, 0.0f, 1.0f, 1.0f);
const Color SKY(0.0f, 0.5f, 0.0f, 1.0f);

// A red floor at z = 0, a grey glass sheet at z = 1 and a blue ceiling at
// z = 5; the context sits where a ray from above meets the glass.
class SecondaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.addSheet("floor", 0.0f, 10.0f, world.material("floor", RED));
        glass = world.material("glass", grey(0.0f), grey(0.5f), false);
        world.addSheet("glass", 1.0f, 2.0f, glass);
        world.addSheet("ceiling", 5.0f, 10.0f, world.material("ceiling", BLUE), true);
        world.build();
    }
    // The context's hit: the glass under a ray from (x, 0, 3) straight down.
    void hitGlass(float x = 0.5f)
    {
        ray = makeRay(Vec3<float>(x, 0.0f, 3.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ASSERT_TRUE(world.hitRecord(ray, hit));
        ASSERT_EQ(hit.material, glass);
    }
    uint32_t rays(int type) const { return world.pass->rayCounter.getRayCount(type); }

    TestScene world;
    MaterialInterface* glass = nullptr;
    FakeEnvironmentShader sky{"sky", SKY};
    Ray ray;
    ShadingIntersection hit;
};

TEST_F(SecondaryTest, ShootRayShadesWhatItHits)
{
    hitGlass();
    ray.time = 0.25f;
    ShaderContext context(&hit, &ray, world.pass.get());
    Ray down = makeRay(Vec3<float>(3.0f, 3.0f, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
    Color c;
    expectColor(context.shootRay(c, down), RED.r, RED.g, RED.b, RED.a);
    EXPECT_EQ(down.parent, &ray);
    EXPECT_EQ(down.time, 0.25f);

    // A pass that evaluates samples shades secondary hits too.
    struct Green : RenderPass {
        Green() { evaluatesSamples = true; }
        void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override
        {
            EXPECT_EQ(shader, context.hit->material->surfaceShader);
            out = Color(0.0f, 1.0f, 0.0f, 1.0f);
        }
    } pass;
    world.pass->pass = &pass;
    Ray again = makeRay(Vec3<float>(3.0f, 3.0f, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
    expectColor(context.shootRay(c, again), 0.0f, 1.0f, 0.0f, 1.0f);
    world.pass->pass = &world.renderPass;
}

TEST_F(SecondaryTest, EnvironmentRaysAreNeverIntersected)
{
    hitGlass();
    ShaderContext context(&hit, &ray, world.pass.get());
    Ray up = makeRay(Vec3<float>(0.0f, 0.0f, 2.0f), Vec3<float>(0.0f, 0.0f, 1.0f), RAY_ENVIRONMENT);
    up.environmentShader = &sky;
    const uint32_t before = rays(RAY_ENVIRONMENT);
    Color c;
    expectColor(context.shootRay(c, up), SKY.r, SKY.g, SKY.b, SKY.a);
    EXPECT_EQ(rays(RAY_ENVIRONMENT), before);
    // A miss without any environment is black.
    Ray out = makeRay(Vec3<float>(0.0f, 0.0f, 2.0f), Vec3<float>(1.0f, 0.0f, 0.0f), RAY_REFLECTION);
    expectColor(context.shootRay(c, out), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(SecondaryTest, TransparencyContinuesThroughTheSurface)
{
    hitGlass();
    ShaderContext context(&hit, &ray, world.pass.get());
    Color c;
    expectColor(context.traceTransparency(c, grey(0.5f)), RED.r, RED.g, RED.b, RED.a);

    struct Case {
        const char* name;
        uint8_t count;
        Color T;
        Color throughput;
    };
    const Case blacks[] = {
        {"transparency depth reached", 50, grey(0.5f), grey(1.0f)},
        {"faint transparency", 0, grey(0.001f), grey(1.0f)},
        {"faint throughput", 0, grey(1.0f), grey(0.004f)},
    };
    for (const Case& b : blacks) {
        ray.transparencyDepth = b.count;
        ray.weight2 = b.throughput;
        const uint32_t before = rays(RAY_PRIMARY);
        expectColor(context.traceTransparency(c, b.T), 0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(rays(RAY_PRIMARY), before) << b.name;
    }
}

TEST_F(SecondaryTest, Reflections)
{
    // Off the glass at 45 degrees towards the ceiling.
    ray = makeRay(Vec3<float>(-1.0f, 0.0f, 2.0f), vecops::normalized(Vec3<float>(1.0f, 0.0f, -1.0f)));
    ASSERT_TRUE(world.hitRecord(ray, hit));
    ShaderContext context(&hit, &ray, world.pass.get());
    Color c;
    const Vec3<float> up(0.0f, 0.0f, 1.0f);
    expectColor(context.traceReflection(c, up, grey(1.0f), 10, &sky, false, 1.0f, 0.0f), BLUE.r, BLUE.g, BLUE.b,
        BLUE.a);
    // The third reflection of a path sees only the environment.
    ray.reflectionDepth = 2;
    expectColor(context.traceReflection(c, up, grey(1.0f), 10, &sky, false, 1.0f, 0.0f), SKY.r, SKY.g, SKY.b, SKY.a);
    ray.reflectionDepth = 0;
    // So does one past the caller's depth.
    ray.rayDepth = 3;
    expectColor(context.traceReflection(c, up, grey(1.0f), 3, &sky, false, 1.0f, 0.0f), SKY.r, SKY.g, SKY.b, SKY.a);
    ray.rayDepth = 0;
    // A faint weight and a final-gather ray give black.
    expectColor(context.traceReflection(c, up, grey(0.001f), 10, &sky, false, 1.0f, 0.0f), 0.0f, 0.0f, 0.0f, 0.0f);
    ray.type = RAY_FINAL_GATHER;
    expectColor(context.traceReflection(c, up, grey(1.0f), 10, &sky, false, 1.0f, 0.0f), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(SecondaryTest, FalloffBlendsIntoTheEnvironment)
{
    hitGlass();
    ShaderContext context(&hit, &ray, world.pass.get());
    const auto shoot = [&](float start, float end) {
        Ray down = makeRay(Vec3<float>(3.0f, 3.0f, 4.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        down.environmentShader = &sky;
        Color c;
        return context.shootRayWithFalloff(c, down, start, end);
    };
    // The floor lies at distance 4.
    Color c = shoot(5.0f, 6.0f);
    expectColor(c, RED.r, RED.g, RED.b, RED.a);
    c = shoot(1.0f, 3.0f);
    expectColor(c, SKY.r, SKY.g, SKY.b, SKY.a);
    c = shoot(3.0f, 5.0f);
    expectColor(c, 0.5f, 0.25f, 0.0f, 1.0f);
    // Start equal to end ends 0.001 later (less in a scene less than 1
    // across): a hit exactly there keeps its colour instead of dividing by
    // zero.
    c = shoot(4.0f, 4.0f);
    expectColor(c, RED.r, RED.g, RED.b, RED.a);
}

// The falloff test's floor and a ray 4 above it, drawn `scale` times as
// large, with a fade whose start and end are both 3 (times the scale): the
// floor lies beyond it and the ray sees the environment at any scale. At
// 2^-10 and 2^-13 the scene is 0.03 and 0.0035 across, and a fade that
// ended 0.001 after its start, whatever the scene's size, still reached
// the floor and blended it in.
TEST(SecondaryRays, AFadeOfNoWidthEndsWithinTheScene)
{
    for (const int power : {0, -10, -13}) {
        const float k = std::ldexp(1.0f, power);
        SCOPED_TRACE(testing::Message() << "at 2^" << power);
        TestScene world;
        world.addSheet("floor", 0.0f, 10.0f * k, world.material("floor", RED));
        world.build();
        Ray ray = makeRay(Vec3<float>(0.5f * k, 0.0f, k), Vec3<float>(0.0f, 0.0f, -1.0f));
        ShadingIntersection hit;
        ASSERT_TRUE(world.hitRecord(ray, hit));
        ShaderContext context(&hit, &ray, world.pass.get());
        FakeEnvironmentShader sky("sky", SKY);
        Ray down = makeRay(Vec3<float>(0.5f * k, 0.25f * k, 4.0f * k), Vec3<float>(0.0f, 0.0f, -1.0f));
        down.environmentShader = &sky;
        Color c;
        expectColor(context.shootRayWithFalloff(c, down, 3.0f * k, 3.0f * k), SKY.r, SKY.g, SKY.b, SKY.a);
    }
}

} // namespace
