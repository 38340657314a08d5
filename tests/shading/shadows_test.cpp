// Shadow rays and the ray-traced shadow samplers.
#include "shadingtest.h"

#include "shading/shadowraycache.h"

#include <cmath>

namespace {

using namespace shadingtest;

// A floor at z = 0 under a point light at (0, 0, 10); occluders between.
class ShadowTest : public ::testing::Test {
protected:
    // With a floor of side 20 at z = 0.
    FakeLight* addPointLight(uint32_t samples = 1, float radius = 0.0f)
    {
        world.addSheet("floor", 0.0f, 10.0f, world.material("floor", grey(0.5f)));
        return addLightOnly(samples, radius);
    }
    FakeLight* addLightOnly(uint32_t samples, float radius)
    {
        FakeLight* light = new FakeLight("point", grey(1.0f));
        light->setCastShadows(true);
        light->shadowSampler = new RTPointShadowSampler(light, lightPosition, radius, samples, 0, 10);
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        return light;
    }
    // The floor's shading point at (x, y).
    void shadeFloorAt(float x, float y)
    {
        ray = makeRay(Vec3<float>(x, y, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
        ASSERT_TRUE(world.hitRecord(ray, hit));
    }
    Color transmission(FakeLight& light, float quality = 1.0f)
    {
        ShaderContext context(&hit, &ray, world.pass.get());
        Color c;
        return light.shadowSampler->sample(c, context, quality);
    }
    uint32_t shadowRays() const { return world.pass->rayCounter.getRayCount(RAY_SHADOW); }

    const Vec3<float> lightPosition{0.0f, 0.0f, 10.0f};
    TestScene world;
    Ray ray;
    ShadingIntersection hit;
};

TEST_F(ShadowTest, RayCounts)
{
    FakeLight* light = addPointLight();
    world.build();
    shadeFloorAt(1.0f, 1.0f);
    ShaderContext context(&hit, &ray, world.pass.get());
    RenderSettingsBase& settings = world.renderSettings;

    RTPointShadowSampler stored(light, lightPosition, 0.0f, 300, 0, 10);
    EXPECT_EQ(stored.sampleCount, 256u);
    struct Case {
        const char* name;
        uint32_t samples;
        float quality;
        uint32_t minRays, maxRays;
        bool secondary;
        uint32_t expected;
    };
    const uint32_t none = 0xFFFFFFFFu;
    const Case cases[] = {
        {"quarter quality", 256, 0.25f, 0, none, false, 128},
        {"quality above 1", 100, 4.0f, 0, none, false, 100},
        {"minimum raises", 256, 0.25f, 200, none, false, 200},
        {"maximum lowers", 256, 0.25f, 0, 16, false, 16},
        {"zero becomes one", 0, 1.0f, 0, none, false, 1},
        {"secondary takes one", 256, 1.0f, 200, none, true, 1},
    };
    for (const Case& c : cases) {
        settings.minShadowRays.value = c.minRays;
        settings.maxShadowRays.value = c.maxRays;
        context.secondary = c.secondary;
        EXPECT_EQ(shadowRayCount(context, c.samples, c.quality), c.expected) << c.name;
    }
    settings.minShadowRays.value = 0;
    settings.maxShadowRays.value = none;

    // 10 rays make a 3 x 3 grid: nine shadow rays, all unoccluded.
    RTPointShadowSampler ten(light, lightPosition, 0.5f, 10, 0, 10);
    Color c;
    context.secondary = false;
    ten.sample(c, context, 1.0f);
    expectColor(c, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(shadowRays(), 9u);

    // Too deep for the sampler: white without a ray.
    ray.rayDepth = 10;
    ten.sample(c, context, 1.0f);
    expectColor(c, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(shadowRays(), 9u);
}

TEST_F(ShadowTest, TransparentSheetsMultiply)
{
    FakeLight* light = addPointLight();
    MaterialInterface* glass = world.material("glass", grey(0.0f), grey(0.5f), false);
    world.addSheet("low", 2.0f, 5.0f, glass);
    world.addSheet("high", 4.0f, 5.0f, glass, true);
    world.build();
    shadeFloorAt(0.0f, 0.0f);
    expectColor(transmission(*light), 0.25f, 0.25f, 0.25f, 1.0f);
    EXPECT_EQ(shadowRays(), 3u);
}

TEST_F(ShadowTest, OpaqueOccluderIsCached)
{
    FakeLight* light = addPointLight();
    world.addSheet("roof", 5.0f, 5.0f, world.material("roof", grey(1.0f)));
    world.build();
    shadeFloorAt(0.5f, 0.25f);
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(shadowRays(), 1u);
    shadeFloorAt(0.75f, 0.25f);
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(shadowRays(), 1u);
    EXPECT_EQ(world.pass->shadowRayCache->getHits(), 1u);
    // Without a cache every ray is traced.
    world.pass.reset();
    world.build(true);
    shadeFloorAt(0.75f, 0.25f);
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(shadowRays(), 1u);
}

TEST_F(ShadowTest, ShadingInstanceShadowsItselfOnlyWithSelfOcclusion)
{
    FakeLight* light = addLightOnly(1, 0.0f);
    MaterialInterface* m = world.material("m", grey(1.0f));
    // A floor with a roof over it in one instance, and a second floor
    // under the same roof triangle.
    const std::vector<TestScene::Quad> house = {
        {{-10.0f, -10.0f, 0.0f}, {10.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f}},
        {{-10.0f, -10.0f, 5.0f}, {20.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f}}};
    Instance* self = world.addQuads("house", house, m);
    world.addQuad("yard", Vec3<float>(0.0f, -10.0f, 0.0f), Vec3<float>(10.0f, 0.0f, 0.0f),
        Vec3<float>(0.0f, 20.0f, 0.0f), m);
    world.build();

    // The yard's shadow ray caches the roof triangle.
    shadeFloorAt(5.0f, -5.0f);
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(world.pass->shadowRayCache->entryFor(0).instance, self);
    // The house's own roof does not shadow its floor, cached or not.
    shadeFloorAt(-2.0f, -5.0f);
    expectColor(transmission(*light), 1.0f, 1.0f, 1.0f, 1.0f);
    self->renderStats.mask |= RF_SELF_OCCLUSION;
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(ShadowTest, UnlinkedOccludersCastNoShadowUnlessLinksAreIgnored)
{
    FakeLight* light = addPointLight();
    Instance* roof = world.addSheet("roof", 5.0f, 5.0f, world.material("roof", grey(1.0f)));
    world.build(true);
    world.scene.lightSet->linkTable.assign(roof->getIndex() + 1, std::vector<bool>());
    world.scene.lightSet->linkTable[roof->getIndex()] = {false};
    shadeFloorAt(0.5f, 0.25f);
    expectColor(transmission(*light), 1.0f, 1.0f, 1.0f, 1.0f);
    world.renderSettings.shadowsIgnoreLightLinks.value = true;
    expectColor(transmission(*light), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(ShadowTest, CoincidentEndPointsAreOpen)
{
    addPointLight();
    world.addSheet("roof", 5.0f, 5.0f, world.material("roof", grey(1.0f)));
    world.build();
    shadeFloorAt(0.5f, 0.25f);
    ShaderContext context(&hit, &ray, world.pass.get());
    Color c;
    context.traceShadowRay(c, hit.position, hit.position, 0, hit.instance);
    expectColor(c, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(shadowRays(), 0u);
}

TEST_F(ShadowTest, DirectionalAndAreaSamplersReachTheirLight)
{
    FakeLight* light = addPointLight();
    world.addSheet("roof", 5.0f, 1.0f, world.material("roof", grey(1.0f)));
    world.build();
    shadeFloorAt(3.0f, 0.0f);
    // Straight down: the roof is not over (3, 0); slanted towards -x it is.
    RTDirectionalShadowSampler down(light, Vec3<float>(0.0f, 0.0f, -1.0f), 0.0f, 4, 0, 10,
        RTDirectionalShadowSampler::NO_PLANE);
    RTDirectionalShadowSampler slanted(light, vecops::normalized(Vec3<float>(3.0f, 0.0f, -5.0f)), 0.0f, 4, 0, 10,
        RTDirectionalShadowSampler::NO_PLANE);
    ShaderContext context(&hit, &ray, world.pass.get());
    Color c;
    expectColor(down.sample(c, context, 1.0f), 1.0f, 1.0f, 1.0f, 1.0f);
    expectColor(slanted.sample(c, context, 1.0f), 0.0f, 0.0f, 0.0f, 0.0f);
    // A square light centred over (3, 0) at height 8 with half side 0.5.
    Mtx4<float> square = Mtx4<float>::identity();
    square.m[0] = 0.5f;
    square.m[5] = 0.5f;
    square.m[12] = 3.0f;
    square.m[14] = 8.0f;
    RTAreaShadowSampler area(light, square, 16, 0, 10);
    expectColor(area.sample(c, context, 1.0f), 1.0f, 1.0f, 1.0f, 1.0f);
    // Moved so that the roof's edge crosses it, part of it is hidden.
    square.m[12] = -1.0f;
    square.m[14] = 10.0f;
    RTAreaShadowSampler far(light, square, 64, 0, 10);
    far.sample(c, context, 1.0f);
    EXPECT_GT(c.r, 0.0f);
    EXPECT_LT(c.r, 1.0f);
}

// The shadow test's floor, lamp and roof drawn `scale` times as large,
// with the bias the scene's size would choose, and a sheet 0.5 (times the
// scale) under the roof that the ray passes: glass, or not linked to the
// lamp. At 2^-10 and 2^-13 the whole scene is 0.02 and 0.0024 across, and a
// walk that stepped 0.001 past the unlinked sheet, or 0.0001 past the glass,
// whatever the scene's size, stepped past the roof as well and lit the
// floor through it.
TEST(ShadowRays, StepPastASheetByAsMuchAsTheSceneIsSmall)
{
    for (const bool glass : {false, true}) {
        for (const int power : {0, -10, -13}) {
            const float s = std::ldexp(1.0f, power);
            SCOPED_TRACE(testing::Message() << (glass ? "glass" : "unlinked sheet") << " at 2^" << power);
            TestScene world;
            world.renderSettings.bias.value = 1e-5f * s;
            world.addSheet("floor", 0.0f, 10.0f * s, world.material("floor", grey(0.5f)));
            MaterialInterface* sheetMaterial = glass ? world.material("glass", grey(0.0f), grey(0.5f), false)
                                                     : world.material("sheet", grey(1.0f));
            Instance* sheet = world.addSheet("sheet", 2.0f * s, 5.0f * s, sheetMaterial);
            world.addSheet("roof", 2.5f * s, 5.0f * s, world.material("roof", grey(1.0f)));
            FakeLight* light = new FakeLight("point", grey(1.0f));
            light->setCastShadows(true);
            light->shadowSampler = new RTPointShadowSampler(light, Vec3<float>(0.0f, 0.0f, 10.0f * s), 0.0f, 1, 0, 10);
            world.scene.addLight(light, {}, LIGHT_LINK_NONE);
            world.build(true);
            if (!glass) {
                world.scene.lightSet->linkTable.assign(sheet->getIndex() + 1, std::vector<bool>());
                world.scene.lightSet->linkTable[sheet->getIndex()] = {false};
            }
            Ray ray = makeRay(Vec3<float>(0.5f * s, 0.25f * s, 0.5f * s), Vec3<float>(0.0f, 0.0f, -1.0f));
            ShadingIntersection hit;
            ASSERT_TRUE(world.hitRecord(ray, hit));
            ShaderContext context(&hit, &ray, world.pass.get());
            Color c;
            expectColor(light->shadowSampler->sample(c, context, 1.0f), 0.0f, 0.0f, 0.0f, 0.0f);
        }
    }
}

// A plate facing +x at x = 0, y from 0 to 1, that shadows itself, under a
// 0.5 x 0.5 square light at y = 1.99 (x and z in [-0.25, 0.25], facing
// down) whose left half lies behind the plate. The shadow rays from (0,
// 0.9, 0) go to the right half alone: open, it is white; under a sheet just
// below the light over x >= 0.125, the unblocked share of that half. A
// shadow ray leaves 0.005 (the bias) along the normal and is aimed from
// there at its target: the sheet hides the targets beyond x = 0.005 +
// 0.12 x 1.09 / 1.08 = 0.1261, 0.5044 of the half. Rays over the whole
// square would find 0.2622 (0.51 open): a target behind the plate by more
// than the bias is hidden by the plate at the point, so only those aimed
// right of x = -0.005 pass (once, from the moved start, those right of
// x = -0.0545 passed over the plate's top edge: 0.3512, 0.6089 open).
TEST(AreaShadowSampler, AimsAtWhatLiesAboveTheHorizon)
{
    for (const bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "under the sheet" : "open");
        TestScene world;
        world.addQuad("plate", Vec3<float>(0.0f, 0.0f, 0.5f), Vec3<float>(0, 0, -1), Vec3<float>(0, 1, 0),
            world.material("plate", grey(1.0f)), DEFAULT_FLAGS | RF_SELF_OCCLUSION);
        if (sheet) {
            world.addQuad("sheet", Vec3<float>(0.125f, 1.98f, 0.5f), Vec3<float>(0.5f, 0, 0), Vec3<float>(0, 0, -1),
                world.material("sheet", grey(1.0f)));
        }
        FakeLight* light = new FakeLight("square", grey(1.0f));
        light->setCastShadows(true);
        Mtx4<float> square = Mtx4<float>::identity();
        square.m[0] = 0.25f, square.m[5] = 0.0f, square.m[6] = 0.25f, square.m[9] = 1.0f, square.m[10] = 0.0f;
        square.m[13] = 1.99f;
        auto* sampler = new RTAreaShadowSampler(light, square, 256, 0, 10);
        light->shadowSampler = sampler;
        world.scene.addLight(light, {}, LIGHT_LINK_NONE);
        world.build();
        RandomGenerator rng(4711);
        world.pass->randomOverride = &rng;
        Ray toPlate = makeRay(Vec3<float>(1.0f, 0.9f, 0.0f), Vec3<float>(-1, 0, 0));
        ShadingIntersection plate;
        ASSERT_TRUE(world.hitRecord(toPlate, plate));
        ShaderContext context(&plate, &toPlate, world.pass.get());
        const int calls = 64;
        double sum = 0.0;
        Color c;
        for (int i = 0; i < calls; ++i) {
            sum += sampler->sample(c, context, 1.0f).r;
        }
        if (sheet) {
            EXPECT_NEAR(sum / calls, 0.5044, 0.005);
        } else {
            EXPECT_EQ(sum, double(calls));
            EXPECT_EQ(world.pass->rayCounter.getRayCount(RAY_SHADOW), 256u * calls);
        }
        // The horizon of the normal given. Facing up, the light lies wholly
        // above it; facing down, wholly below: both take the whole square
        // at the same points.
        double whole[2] = {0.0, 0.0};
        const Vec3<float> normals[2] = {Vec3<float>(0, 1, 0), Vec3<float>(0, -1, 0)};
        for (int n = 0; n < 2; ++n) {
            rng.seed(4711);
            for (int i = 0; i < calls; ++i) {
                whole[n] += sampler->sampleAbove(c, context, 1.0f, normals[n]).r;
            }
        }
        EXPECT_EQ(whole[0], whole[1]);
        EXPECT_NEAR(whole[0] / calls, sheet ? 0.2622 : 0.51, 0.005);
    }
}

} // namespace
