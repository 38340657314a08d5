// The shading context: light registration, light sums, shadow switch,
// copies, texture derivatives and the shader-name lookup of the gather callbacks.
#include "shadingtest.h"

#include "shading/gathereventhandler.h"
#include "tilerender/shadesurfacepoint.h"

#include <cstring>

namespace {

using namespace shadingtest;

// A floor at z = 0 hit straight down, with lights registered afterwards.
class ContextTest : public ::testing::Test {
protected:
    // Adds the floor but does not build the scene, so that a test can register its lights first
    // and then call build().
    void SetUp() override
    {
        floorInstance = world.addSheet("floor", 0.0f, 10.0f, world.material("floorShader", grey(0.5f)));
        floorInstance->setIndex(floorInstance->getIndex());
    }
    // Registers a light with an empty link list and LIGHT_LINK_NONE. The returned pointer lets a
    // test read the call counter later; the fixture does not delete it.
    FakeLight* addLight(const std::string& name, const Color& colour, float weight, bool indirect = false)
    {
        FakeLight* light = new FakeLight(name, colour, weight);
        light->setIndirect(indirect);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // Call it once the lights are in place and before a ShaderContext is made, since it fills the
    // ray and the hit that the context points to. The ray starts 5 above the floor and meets it at
    // (0.5, 0.25, 0). ASSERT_TRUE can be used here because the helper returns void; a failure
    // leaves this helper but not the calling test.
    void build()
    {
        world.build();
        ray = makeRay(Vec3<float>(0.5f, 0.25f, 5.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ASSERT_TRUE(world.hitRecord(ray, hit));
    }

    TestScene world;
    Instance* floorInstance = nullptr;
    // Contexts receive the addresses of ray and hit, so both live in the fixture and outlast them.
    // It also means that a later change, such as a new rayDepth, is seen by an existing context.
    Ray ray;
    ShadingIntersection hit;
};

TEST_F(ContextTest, LightSumsSplitByTheIndirectComponent)
{
    addLight("key", Color(1.0f, 0.5f, 0.25f, 1.0f), 0.5f);
    addLight("fill", Color(0.25f, 0.25f, 0.25f, 0.5f), 2.0f);
    addLight("gi", Color(0.125f, 0.0f, 1.0f, 0.0f), 1.0f, true);
    // The colour is 100 so that even one stray contribution would swamp the expected sums, which
    // stay below 2.
    FakeLight* behind = addLight("behind", grey(100.0f), 0.0f);
    build();
    ShaderContext context(&hit, &ray, world.pass.get());

    ShadingIntersection before = hit;
    Color all, direct, indirect;
    context.sumLightsAt(all, hit.position, hit.normal);
    EXPECT_EQ(std::memcmp(&before, &hit, sizeof(hit)), 0);
    context.sumLightsExcluding(direct, hit.position, hit.normal);
    context.sumLightsIncluding(indirect, hit.position, hit.normal);
    // Each colour counts times its weight. Red: 1 x 0.5 + 0.25 x 2 + 0.125 x 1 = 1.125. Alpha: 1 x
    // 0.5 + 0.5 x 2 + 0 x 1 = 1.5. The direct and indirect sums below have to split this total
    // without overlap or gap.
    expectColor(all, 1.125f, 0.75f, 1.625f, 1.5f);
    expectColor(Color(direct.r + indirect.r, direct.g + indirect.g, direct.b + indirect.b, direct.a + indirect.a),
        all.r, all.g, all.b, all.a);
    expectColor(indirect, 0.125f, 0.0f, 1.0f, 0.0f);
    // A light of weight 0 is never illuminated.
    EXPECT_EQ(behind->illuminateCalls, 0);
}

TEST_F(ContextTest, SumLightsAtMovesTheHitOnlyWhileSumming)
{
    struct Probe : FakeLight {
        using FakeLight::FakeLight;
        void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& context, bool) override
        {
            // Reads the position through the context, not from the arguments, because the test is
            // about what a light sees in the hit record while the sum is running.
            seen = context.hit->position;
            out = colour;
        }
        Vec3<float> seen{0.0f, 0.0f, 0.0f};
    };
    Probe* probe = new Probe("probe", grey(1.0f));
    world.scene.addLight(probe, {}, LIGHT_LINK_NONE);
    build();
    ShaderContext context(&hit, &ray, world.pass.get());
    const Vec3<float> elsewhere(3.0f, 4.0f, 5.0f);
    const Vec3<float> before = hit.position;
    EXPECT_NEAR(before.x, 0.5f, 1e-6f);
    EXPECT_NEAR(before.y, 0.25f, 1e-6f);
    Color c;
    context.sumLightsAt(c, elsewhere, Vec3<float>(0.0f, 1.0f, 0.0f));
    // The light saw the requested point, yet the hit is back at its old position afterwards. Code
    // that shades after a light sum relies on that restoration.
    EXPECT_EQ(probe->seen, elsewhere);
    EXPECT_EQ(hit.position, before);
}

TEST_F(ContextTest, UnlinkedLightsAreLeftOut)
{
    addLight("a", grey(1.0f), 1.0f);
    addLight("b", grey(2.0f), 1.0f);
    addLight("c", grey(4.0f), 1.0f);
    build();
    // The floor sees lights a and c only.
    world.scene.lightSet->linkTable.assign(floorInstance->getIndex() + 1, std::vector<bool>());
    // Rows are indexed by instance and columns by light in order of registration, so the false in
    // the middle drops "b". The row is written after build() and before the context is made.
    world.scene.lightSet->linkTable[floorInstance->getIndex()] = {true, false, true};
    ShaderContext context(&hit, &ray, world.pass.get());
    LightSetIterator it;
    context.getLights(it);
    std::vector<std::string> names;
    while (LightSource* light = it.next()) {
        names.push_back(light->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    // An exhausted iterator keeps returning null, so asking once more after the loop is allowed.
    EXPECT_EQ(it.next(), nullptr);
    Color c;
    context.sumLightsAt(c, hit.position, hit.normal);
    // 1 + 4 = 5; with the unlinked light "b" the sum would be 7.
    EXPECT_FLOAT_EQ(c.r, 5.0f);
    // Every light of the set, links ignored.
    it.beginAll(*world.scene.lightSet);
    int count = 0;
    while (it.next()) {
        ++count;
    }
    EXPECT_EQ(count, 3);
}

// Three conditions each switch shadows off on their own: the ray depth, the component mask and the
// flag of the instance that was hit. One context serves all the checks, so the answer has to be
// worked out at each call and not stored at construction.
TEST_F(ContextTest, ShadowsEnabled)
{
    build();
    ShaderContext context(&hit, &ray, world.pass.get());
    EXPECT_TRUE(context.shadowsEnabled());
    ray.rayDepth = 1;
    EXPECT_TRUE(context.shadowsEnabled());
    ray.rayDepth = 2; // shadowDepth
    EXPECT_FALSE(context.shadowsEnabled());
    // The depth goes back to 0 so that the mask alone can cause the next false; the mask is
    // restored in the same way before the instance flag is tested.
    ray.rayDepth = 0;
    context.componentMask = ComponentAll & ~ComponentShadow;
    EXPECT_FALSE(context.shadowsEnabled());
    context.componentMask = ComponentAll;
    floorInstance->renderStats.mask &= ~RF_RECEIVE_SHADOWS;
    EXPECT_FALSE(context.shadowsEnabled());
}

TEST_F(ContextTest, EnvironmentLightsRegisterAndCopiesOwnTheirSet)
{
    FakeEnvironmentShader sky("sky", Color(0.0f, 0.0f, 1.0f, 1.0f));
    FakeEnvironmentShader ground("ground", Color(0.5f, 0.0f, 0.0f, 0.0f));
    FakeLight* skyLight = new FakeLight("skyLight", grey(1.0f));
    skyLight->environment = &sky;
    skyLight->setCastShadows(true);
    world.scene.addLightIndexed(skyLight, {}, LIGHT_LINK_NONE);
    FakeLight* plain = addLight("plain", grey(1.0f), 1.0f);
    build();

    std::unique_ptr<ShaderContext> context(new ShaderContext(&hit, &ray, world.pass.get()));
    // Constructing the context illuminates the environment light once, which is how its shader
    // enters the set; the plain light is left alone until a sum asks for it.
    EXPECT_EQ(skyLight->illuminateCalls, 1);
    EXPECT_EQ(plain->illuminateCalls, 0);
    ASSERT_EQ(context->environmentShaders.size(), 1u);

    ShaderContext copy(*context);
    // The count is still 1: copying takes over the registered shaders and does not illuminate
    // again.
    EXPECT_EQ(skyLight->illuminateCalls, 1);
    copy.environmentShaders.insert(&ground);
    EXPECT_EQ(copy.environmentShaders.size(), 2u);
    EXPECT_EQ(context->environmentShaders.size(), 1u);
    // Destroying the original first proves that the copy does not lean on the original's set when
    // it is shaded below.
    context.reset();
    // The miss colour of the copy: both registered shaders, no camera.
    Color miss;
    shadeSurfacePoint(copy, miss);
    // The sum of sky (0, 0, 1, 1) and ground (0.5, 0, 0, 0).
    expectColor(miss, 0.5f, 0.0f, 1.0f, 1.0f);

    // A hit without an instance registers nothing.
    ShadingIntersection bare;
    ShaderContext none(&bare, &ray, world.pass.get());
    EXPECT_TRUE(none.environmentShaders.empty());
    EXPECT_EQ(skyLight->illuminateCalls, 1);
}

TEST(EnvironmentShaderSet, GrowsBeyondItsInlineRoomAndStaysSorted)
{
    std::vector<FakeEnvironmentShader> shaders;
    shaders.reserve(9);
    for (int i = 0; i < 9; ++i) {
        shaders.emplace_back("s", grey(1.0f));
    }
    EnvironmentShaderSet set;
    // Inserts from the highest address to the lowest, the reverse of the expected order. Elements
    // of a vector lie next to each other, so index order is address order. The second insert of
    // the same pointer has to report false and leave the size alone.
    for (int i = 8; i >= 0; --i) {
        EXPECT_TRUE(set.insert(&shaders[size_t(i)]));
        EXPECT_FALSE(set.insert(&shaders[size_t(i)]));
    }
    EnvironmentShaderSet copy(set);
    // The original is emptied before the copy is read, so shared storage would show up as missing
    // entries.
    set.clear();
    ASSERT_EQ(copy.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(copy.begin()[i], &shaders[i]);
    }
}

TEST_F(ContextTest, TextureDerivatives)
{
    build();
    ShaderContext context(&hit, &ray, world.pass.get());
    Vec2<float> dx, dy;
    context.hasExplicitDerivatives = true;
    const float explicitValues[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(context.explicitDerivatives, explicitValues, sizeof(explicitValues));
    EXPECT_TRUE(context.getTextureDerivatives(dx, dy, Vec2<float>(2.0f, 0.5f)));
    // Each derivative is scaled per axis by (2, 0.5): (1, 2) becomes (2, 1) and (3, 4) becomes (6,
    // 2).
    EXPECT_EQ(dx, Vec2<float>(2.0f, 1.0f));
    EXPECT_EQ(dy, Vec2<float>(6.0f, 2.0f));

    ShadingIntersection bare;
    ShaderContext none(&bare, &ray, world.pass.get());
    // Starts from 7 so that the zeros checked below must have been written by the failing call;
    // callers may use the outputs even when it returns false.
    dx = dy = Vec2<float>(7.0f, 7.0f);
    EXPECT_FALSE(none.getTextureDerivatives(dx, dy, Vec2<float>(1.0f, 1.0f)));
    EXPECT_EQ(dx, Vec2<float>(0.0f, 0.0f));
    EXPECT_EQ(dy, Vec2<float>(0.0f, 0.0f));
}

TEST_F(ContextTest, IntersectWithoutALimitSearchesEverywhere)
{
    build();
    ShaderContext context(&hit, &ray, world.pass.get());
    // A limit of 0 or less means no limit, and 100 lies beyond the floor, which is 50 away, so all
    // three find it. The limit of 10 after the loop stops short and gives a miss.
    for (float limit : {0.0f, -1.0f, 100.0f}) {
        Ray down = makeRay(Vec3<float>(0.0f, 0.0f, 50.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        Intersection found;
        found.clear();
        EXPECT_TRUE(context.intersect(down, found, limit)) << limit;
        EXPECT_NEAR(found.t, 50.0f, 1e-3f);
    }
    Ray down = makeRay(Vec3<float>(0.0f, 0.0f, 50.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
    Intersection found;
    found.clear();
    EXPECT_FALSE(context.intersect(down, found, 10.0f));
}

TEST_F(ContextTest, NamedGatherCallbackRunsThroughTheShaderName)
{
    struct Callback : GatherEventHandler::GatherCallback {
        bool onGather(ShaderContext&, float* color) override
        {
            ++calls;
            // The colour pointer may be null, so the callback counts the call in any case and adds
            // only when there is somewhere to add.
            if (color) {
                color[0] += 1.0f;
            }
            return true;
        }
        int calls = 0;
    };
    build();
    Callback floorCallback, otherCallback;
    GatherEventHandler handler;
    handler.registerNamed(&floorCallback, "floorShader");
    handler.registerNamed(&otherCallback, "otherShader");
    ShaderContext context(&hit, &ray, world.pass.get());
    ASSERT_NE(getSurfaceShaderName(context), nullptr);
    EXPECT_EQ(*getSurfaceShaderName(context), "floorShader");
    float sum[3] = {0.0f, 0.0f, 0.0f};
    handler.runGatherCallbacks(context, sum);
    EXPECT_EQ(floorCallback.calls, 1);
    EXPECT_EQ(otherCallback.calls, 0);
    // Exactly one callback added its 1. The one registered for "otherShader" stays silent because
    // the name of the shader that was hit is "floorShader".
    EXPECT_EQ(sum[0], 1.0f);

    ShadingIntersection bare;
    ShaderContext none(&bare, &ray, world.pass.get());
    // Without an instance there is no shader to name, so the lookup gives null, and callers have
    // to test for that before they dereference the result.
    EXPECT_EQ(getSurfaceShaderName(none), nullptr);
}

} // namespace
