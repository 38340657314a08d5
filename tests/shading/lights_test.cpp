// The analytic lights against closed forms, their edge cases and their
// photon emitters through a fake creation hook.
#include "shadingtest.h"

#include "../texture/texturetestutil.h"
#include "rectanglelightquadrature.h"
#include "scene/transform.h"
#include "shading/analyticlights.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"
#include "shading/phongshader.h"
#include "shading/photoncreation.h"
#include "texture/texturefactory.h"

#include <cmath>
#include <memory>

namespace {

using namespace shadingtest;

// One scale of 1 for each slot of LightScales, which is indexed by ray type, so the lights built
// with it keep their colour unchanged for every kind of ray. The ambient test starts from this and
// overrides single slots.
LightScales ones()
{
    LightScales s;
    s.fill(1.0f);
    return s;
}

// The light's place is passed twice, as the translation of the matrix and as the point `at`. A
// caller that gives its own placement replaces the matrix only, so it must keep the two in
// agreement. Callers create `att` with new and do not delete it themselves.
std::unique_ptr<SimplePointLight> pointLight(const Vec3<float>& at, const Color& colour, AttenuationSettings* att,
    float reach = 3.4028235e38f, const std::vector<Color>& rampColors = {}, const std::vector<float>& rampPositions = {},
    const Mtx4<float>* placement = nullptr)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[12] = at.x;
    m.m[13] = at.y;
    m.m[14] = at.z;
    // The false is the shadow flag, so these lights start without shadows; a test that needs them
    // calls setCastShadows afterwards.
    return std::unique_ptr<SimplePointLight>(new SimplePointLight(placement ? *placement : m, at, reach, colour, false,
        att, 0, 0, 0.0f, 1, 0, 0.0f, rampColors, rampPositions, ones(), "point"));
}

// The rectangle [-sx, sx] x [-sy, sy] at height h, lit side -z.
Mtx4<float> rectangleAt(float h, float sx = 1.0f, float sy = 1.0f)
{
    // The matrix scales a local square reaching from -1 to 1, so sx and sy are half sides: sx = 2
    // gives a rectangle 4 wide.
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[14] = h;
    return m;
}

std::unique_ptr<SimpleAreaLight> areaLight(const Mtx4<float>& m)
{
    // The position is read back from the matrix's translation, so the two cannot disagree. An
    // attenuation exponent of 0 gives 1 at any distance, which leaves only the shape of the
    // rectangle to influence the result.
    return std::unique_ptr<SimpleAreaLight>(new SimpleAreaLight(m, Vec3<float>(m.m[12], m.m[13], m.m[14]),
        3.4028235e38f, grey(1.0f), false, new StandardAttenuation(0.0f), 0, 0, 0.0f, 1, 0, ones(), false, "area"));
}

// A context of the given ray type without pass data: no shadows.
struct LooseContext {
    // The context is built from the address of ray. Members are initialised in the order of their
    // declaration, so ray has to stay declared before context.
    explicit LooseContext(uint8_t type = RAY_PRIMARY)
        : ray(makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1), type)), context(nullptr, &ray, nullptr)
    {
    }
    Ray ray;
    ShaderContext context;
};

// illuminate returns the light's colour without the angle to the surface, and cosineFactor
// supplies that part, so only their product can be compared with a closed form. The lights passed
// in are grey, hence the check that red and green agree and the use of red alone.
float irradiance(LightSource& light, const Vec3<float>& p, const Vec3<float>& n)
{
    LooseContext c;
    Color out;
    light.illuminate(out, p, n, c.context, false);
    EXPECT_EQ(out.r, out.g);
    return out.r * light.cosineFactor(p, n);
}

// Closed form for one quadrant of a rectangle, the one with its corner straight above the point. a
// and b are the quadrant's sides divided by the height. For a = b = 1 each half is 0.7071 *
// atan(0.7071) = 0.4352, together 0.8704.
float rectangleTerm(float a, float b)
{
    const double sa = std::sqrt(1.0 + a * a), sb = std::sqrt(1.0 + b * b);
    return float(a / sa * std::atan(b / sa) + b / sb * std::atan(a / sb));
}

// The rows cover a point off to the side, one straight below, one at another height, a tilted
// normal and a horizontal one. In all of them the light lies in front of the surface, so the
// expected cosine is positive and needs no clamping.
TEST(AnalyticLights, PointLightGivesInverseSquareCosine)
{
    auto light = pointLight(Vec3<float>(0, 2, 0), grey(1.0f), new StandardAttenuation(2.0f));
    const struct {
        Vec3<float> p, n;
    } rows[] = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}},
        {{3, -1, 2}, {0, 1, 0}},
        {{-2, 1, 0.5f}, {0.6f, 0.8f, 0.0f}},
        {{0.5f, 0, -4}, {0, 0, 1}},
    };
    for (const auto& row : rows) {
        const Vec3<float> toLight = vecops::sub(Vec3<float>(0, 2, 0), row.p);
        const double d2 = vecops::lengthSquared(toLight);
        const double cosTheta = vecops::dot(toLight, row.n) / std::sqrt(d2);
        const double expected = cosTheta / d2;
        // The tolerance is relative, since the expected values differ a lot between rows; the tiny
        // constant keeps it from shrinking to nothing.
        EXPECT_NEAR(irradiance(*light, row.p, row.n), expected, 1e-5 * std::fabs(expected) + 1e-12);
    }
    // The first row again, against a fixed number that does not depend on the loop's own formula:
    // the vector to the light is (-1, 2, 0), so d2 = 5, the cosine is 2 / sqrt(5) = 0.894427, and
    // divided by 5 that gives 0.178885.
    EXPECT_NEAR(irradiance(*light, Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)), 0.17888544f, 0.17888544f * 1e-5f);
}

// Below the centre the rectangle splits into four equal quadrants, below a corner it is a single
// one. That is why the closed form is multiplied by 20 in the first case and by 5 in the second.
// Each number is checked twice, against the light and against rectangleTerm.
TEST(AnalyticLights, AreaLightGivesTheFormFactor)
{
    auto light = areaLight(rectangleAt(1.0f));
    const Vec3<float> up(0, 0, 1);
    EXPECT_NEAR(irradiance(*light, Vec3<float>(0, 0, 0), up), 17.408395f, 17.408395f * 1e-4f);
    EXPECT_NEAR(20.0f * rectangleTerm(1.0f, 1.0f), 17.408395f, 1e-4f);
    // Under the corner the rectangle extends 2 in both directions at height 1, so a = b = 2.
    EXPECT_NEAR(irradiance(*light, Vec3<float>(1, 1, 0), up), 6.5268826f, 6.5268826f * 1e-4f);
    EXPECT_NEAR(5.0f * rectangleTerm(2.0f, 2.0f), 6.5268826f, 1e-4f);
    // Half sides 2 and 1 at height 2 give a = 1 and b = 0.5.
    auto wide = areaLight(rectangleAt(2.0f, 2.0f, 1.0f));
    EXPECT_NEAR(irradiance(*wide, Vec3<float>(0, 0, 0), up), 11.332902f, 11.332902f * 1e-4f);
    EXPECT_NEAR(20.0f * rectangleTerm(1.0f, 0.5f), 11.332902f, 1e-4f);
    EXPECT_EQ(irradiance(*light, Vec3<float>(0, 0, 2), up), 0.0f); // behind the light
    // A rectangle seen edge-on adds nothing.
    EXPECT_NEAR(light->cosineFactor(Vec3<float>(5, 0, 1), Vec3<float>(1, 0, 0)), 0.0f, 1e-6f);
}

// The example's lamp: 0.5 x 0.5 at y = 1.99, x and z in [-0.25, 0.25],
// facing down.
Mtx4<float> exampleLampPlacement()
{
    Mtx4<float> m = Mtx4<float>::identity();
    // The matrix is stored by columns. Local x goes to world z and local y to world x, each scaled
    // by 0.25, and local z goes to world +y. The lit side, local -z, therefore faces down.
    // Swapping x and z in the first two columns keeps the axes right-handed; without the swap the
    // matrix would mirror.
    m.m[0] = 0.0f, m.m[2] = 0.25f;
    m.m[4] = 0.25f, m.m[5] = 0.0f;
    m.m[9] = 1.0f, m.m[10] = 0.0f;
    m.m[13] = 1.99f;
    return m;
}

// Converts to the point type of the quadrature helper, which serves as the independent reference
// for the area light.
zrtest::Point3 point3(const Vec3<float>& v)
{
    return {v.x, v.y, v.z};
}

// Plates facing +x at x = -0.3 (the lamp wholly above their horizon) to 0.3
// (wholly below), two tilted normals whose horizons leave a triangle and a
// pentagon of the lamp, and two points whose horizons cut off a sliver: the
// factor is the integral over what the point sees; the signed factor keeps
// Lambert's sum over the whole rectangle, where the part behind the horizon
// subtracts.
TEST(AnalyticLights, AreaLightFactorCountsWhatLiesAboveTheHorizon)
{
    auto light = areaLight(exampleLampPlacement());
    // 1 / sqrt(2), so that the diagonal normals below have unit length.
    const float r = 0.70710678f;
    const struct {
        Vec3<float> p, n;
    } rows[] = {
        {{-0.3f, 0.5f, 0.0f}, {1, 0, 0}},
        {{-0.3f, 0.9f, 0.0f}, {1, 0, 0}},
        {{-0.1f, 0.5f, 0.0f}, {1, 0, 0}},
        {{-0.1f, 0.9f, 0.0f}, {1, 0, 0}},
        {{0.0f, 0.5f, 0.0f}, {1, 0, 0}},
        {{0.0f, 0.9f, 0.0f}, {1, 0, 0}},
        {{0.1f, 0.9f, 0.0f}, {1, 0, 0}},
        {{0.2f, 0.9f, 0.0f}, {1, 0, 0}},
        {{0.3f, 0.9f, 0.0f}, {1, 0, 0}},
        {{0.2f, 1.5f, 0.2f}, {r, 0, r}},
        {{0.2f, 1.5f, 0.2f}, {-r, 0, -r}},
        // Nearly in the lamp's plane, a sliver of a corner behind the
        // horizon: the clipped polygon has edges a few thousandths of a
        // radian long.
        {{0.962646f, 1.97807f, -0.937181f}, {0.291998f, 0.819811f, 0.492592f}},
        {{0.552162f, 1.98783f, 0.763382f}, {0.630667f, 0.109711f, -0.768259f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.p.x << " " << row.p.y << " " << row.p.z << " n.x " << row.n.x);
        // The last argument selects the reference: true integrates only what lies above the
        // point's horizon, false takes the whole rectangle with the hidden part counted as
        // negative. The second value is held at -0.99999 or above before it is compared.
        const double clipped =
            zrtest::rectangleLight(zrtest::exampleLamp(), point3(row.p), point3(row.n), 1000, true);
        const double whole = std::max(
            zrtest::rectangleLight(zrtest::exampleLamp(), point3(row.p), point3(row.n), 1000, false), -0.99999);
        // For the plate at x = 0.3 the lamp is wholly hidden and the reference is 0, so only the
        // absolute 1e-6 is left as tolerance there.
        EXPECT_NEAR(light->cosineFactor(row.p, row.n), clipped, 1e-3 * clipped + 1e-6);
        // The rectangle's own sum takes its angles from acos: near the
        // lamp's plane it is good to a few millionths.
        EXPECT_NEAR(light->signedCosineFactor(row.p, row.n), whole, 1e-3 * std::fabs(whole) + 1e-5);
    }
    // Wholly above the horizon the factor is the signed sum, bit for bit.
    EXPECT_EQ(light->cosineFactor(rows[0].p, rows[0].n), light->signedCosineFactor(rows[0].p, rows[0].n));
    // Rows 0 and 1 stand at x = -0.3 facing +x while the lamp begins at x = -0.25, so nothing is
    // clipped and both functions have to return the same float. Reordering the rows would break
    // this check.
    EXPECT_EQ(light->cosineFactor(rows[1].p, rows[1].n), light->signedCosineFactor(rows[1].p, rows[1].n));
}

// A plate facing +x that shadows itself, its plane cutting the lamp: the
// light sums give the lamp's colour times what the point sees, the shadow
// rays aimed at that part alone (a ray aimed behind the plate would find
// the plate).
TEST(AnalyticLights, AreaLightLightsAPlateThatCutsItByWhatThePlateSees)
{
    // All three plate positions lie within the lamp's extent of -0.25 to 0.25 in x, so the plate's
    // plane always cuts the lamp. A new scene per combination also starts the ray counter from
    // zero.
    for (const float x : {-0.1f, 0.0f, 0.1f}) {
        for (const float y : {0.5f, 0.9f}) {
            SCOPED_TRACE(testing::Message() << "plate at x = " << x << ", y = " << y);
            TestScene world;
            // The edges run along -z and +y, and their cross product points to +x, the side the
            // camera ray comes from. RF_SELF_OCCLUSION lets the plate block its own shadow rays;
            // without it a ray aimed at the hidden part of the lamp would go unnoticed.
            world.addQuad("plate", Vec3<float>(x, 0.0f, 0.5f), Vec3<float>(0, 0, -1), Vec3<float>(0, 1, 0),
                world.material("white", grey(1.0f)), DEFAULT_FLAGS | RF_SELF_OCCLUSION);
            // This light casts shadows and takes 64 shadow samples, the number checked against the
            // ray counter below.
            world.scene.addLight(new SimpleAreaLight(exampleLampPlacement(), Vec3<float>(0, 1.99f, 0), 3.4028235e38f,
                                     grey(4.0f), true, new StandardAttenuation(0.0f), 0, 0, 0.0f, 64, 0, ones(),
                                     false, "lamp"),
                {}, LIGHT_LINK_NONE);
            world.build();
            Ray ray = makeRay(Vec3<float>(x + 1.0f, y, 0.0f), Vec3<float>(-1, 0, 0));
            ShadingIntersection hit;
            ASSERT_TRUE(world.hitRecord(ray, hit));
            ShaderContext context(&hit, &ray, world.pass.get());
            Color out;
            context.sumLightsAt(out, hit.position, hit.normal);
            // Nothing else stands in the scene, so no shadow ray may be blocked and the sum is the
            // lamp's colour 4 times the visible integral. Any sample spent behind the plate would
            // lower it.
            const double expected =
                4.0 * zrtest::rectangleLight(zrtest::exampleLamp(), point3(hit.position), {1, 0, 0}, 1000, true);
            EXPECT_NEAR(out.r, expected, 1e-3 * expected);
            // All 64 samples are traced even though part of the lamp is hidden: they are spread
            // over the visible part, not dropped.
            EXPECT_EQ(world.pass->rayCounter.getRayCount(RAY_SHADOW), 64u);
        }
    }
}

// A white diffuse surface has to return exactly what irradiance() computes for the same point and
// normal, which ties the shader's light loop to the light tests above. The expected value comes
// from the light itself, so this test checks the shader and not the falloff.
TEST(AnalyticLights, PhongSurfaceUnderThePointLightShadesTheIrradiance)
{
    TestScene world;
    // Only the first colour is white and all the others are black, so no other term of the shader
    // can add light.
    std::unique_ptr<PhongShader> white(new PhongShader("white", true, 1, 1, 1, 1, 1, 1, 1,
        "", grey(1.0f), 1.0f, false, "", "", Color::BLACK, 1.0f, false, "", "", Color::BLACK, 1.0f, false, "",
        "", Color::BLACK, 1.0f, false, "", "", Color::BLACK, 1.0f, false, "", "", "", "",
        Color::BLACK, 1.0f, false, "", 0.0f, nullptr, 1.0f, false));
    MaterialInterface material("white", white.get(), nullptr, nullptr);
    world.addQuad("floor", Vec3<float>(-5, 0, 5), Vec3<float>(10, 0, 0), Vec3<float>(0, 0, -10), &material);
    // release() hands the light over to the scene, while the raw pointer is kept to compute the
    // expected values further down.
    SimplePointLight* light = pointLight(Vec3<float>(0, 2, 0), grey(1.0f), new StandardAttenuation(2.0f)).release();
    world.scene.addLight(light, {}, LIGHT_LINK_NONE);
    world.build();
    for (const Vec3<float>& at : {Vec3<float>(1, 0, 0), Vec3<float>(-2, 0, 3), Vec3<float>(0.25f, 0, -1)}) {
        // The ray starts 3 above the floor and goes straight down, so it hits the floor at `at`.
        Ray ray = makeRay(vecops::add(at, Vec3<float>(0, 3, 0)), Vec3<float>(0, -1, 0));
        ShadingIntersection hit;
        ASSERT_TRUE(world.hitRecord(ray, hit));
        ShaderContext context(&hit, &ray, world.pass.get());
        // Restricts the result to the diffuse part, the only one irradiance() describes.
        context.componentMask = ComponentDiffuse;
        Color out;
        white->shade(context, out);
        const float expected = irradiance(*light, hit.position, hit.normal);
        EXPECT_NEAR(out.r, expected, expected * 1e-5f);
        EXPECT_EQ(out.r, out.g);
        EXPECT_EQ(out.g, out.b);
    }
}

// Exponent 2 at distance 2 gives 1 / 4. The clamped model never exceeds 1: at 0.5 the plain rule
// would give 4, at 0 infinity. The row for sarnic at 5 of 10 is (1 - 0.5 * 0.5) squared = 0.5625,
// and from 10 on it stays 0. With an enormous end distance the ratio vanishes and the factor is 1.
TEST(AnalyticLights, AttenuationModels)
{
    const StandardAttenuation none(0.0f);
    const StandardAttenuation square(2.0f);
    const ClampedStandardAttenuation clamped(2.0f);
    const SarnicAttenuation sarnic(2.0f, 10.0f);
    const SarnicAttenuation farOff(2.0f, 3.4028235e38f);
    const struct {
        const AttenuationSettings* model;
        float distance;
        float expected;
    } rows[] = {
        {&none, 0.0f, 1.0f},
        {&none, 1e6f, 1.0f},
        {&square, 2.0f, 0.25f},
        {&clamped, 0.5f, 1.0f},
        {&clamped, 2.0f, 0.25f},
        {&clamped, 0.0f, 1.0f},
        {&sarnic, 0.0f, 1.0f},
        {&sarnic, 5.0f, 0.5625f},
        {&sarnic, 10.0f, 0.0f},
        {&sarnic, 20.0f, 0.0f},
        {&farOff, 1e6f, 1.0f},
    };
    for (const auto& row : rows) {
        EXPECT_NEAR(row.model->attenuate(row.distance), row.expected, 1e-6f) << row.distance;
    }
    const ClampedStandardAttenuation nan(std::nanf(""));
    EXPECT_EQ(nan.attenuate(1.0f), 1.0f);
}

// The ramp is looked up by the distance in the light's local space, where the sphere has radius 1.
// World distance 2 becomes 2 / 4 = 0.5, half-way between red and blue. With the inverse square
// still applied the result would be a quarter of that.
TEST(AnalyticLights, RampReplacesAttenuationInsideTheLocalSphere)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[0] = m.m[5] = m.m[10] = 4.0f; // a sphere of radius 4
    auto light = pointLight(Vec3<float>(0, 0, 0), grey(1.0f), new StandardAttenuation(2.0f), 3.4028235e38f,
        {Color(1, 0, 0, 1), Color(0, 0, 1, 1)}, {0.0f, 1.0f}, &m);
    LooseContext c;
    Color out;
    light->illuminate(out, Vec3<float>(0, 0, 2), Vec3<float>(0, 0, -1), c.context, false);
    expectColor(out, 0.5f, 0, 0.5f, 1); // half-way: no 1 / d^2
    // 3.9 / 4 = 0.975 lies inside the unit sphere and 4.1 / 4 = 1.025 outside, although the
    // light's reach is the largest float. With a ramp it is the sphere that limits the light.
    EXPECT_TRUE(light->affectsPoint(Vec3<float>(0, 0, 3.9f)));
    EXPECT_FALSE(light->affectsPoint(Vec3<float>(0, 0, 4.1f)));
    // `out` still holds the colour from the call above, so illuminate has to overwrite it with
    // zeros, alpha included, and not just return early.
    light->illuminate(out, Vec3<float>(0, 0, 4.1f), Vec3<float>(0, 0, -1), c.context, false);
    expectColor(out, 0, 0, 0, 0);
}

// A sampler that counts its calls and answers grey.
class CountingSampler : public ShadowSampler {
public:
    explicit CountingSampler(LightSource* light) : ShadowSampler(light) {}
    Color& sample(Color& out, ShaderContext&, float) const override
    {
        ++calls;
        return out = grey(0.5f);
    }
    // Mutable because sample() is a const override and still has to count.
    mutable int calls = 0;
};

TEST(AnalyticLights, DimLightsSkipTheirShadowRays)
{
    TestScene world;
    world.addSheet("floor", 0.0f, 10.0f, world.material("floor", grey(1.0f)));
    world.build();
    Ray ray = makeRay(Vec3<float>(0, 0, 5), Vec3<float>(0, 0, -1));
    ShadingIntersection hit;
    ASSERT_TRUE(world.hitRecord(ray, hit));
    ShaderContext context(&hit, &ray, world.pass.get());
    // If shadows were off in this context the sampler would never be called, and the count of 0
    // below would prove nothing.
    ASSERT_TRUE(context.shadowsEnabled());

    auto light = pointLight(Vec3<float>(0, 0, 2), grey(0.0004f), new StandardAttenuation(0.0f));
    light->setCastShadows(true);
    // The light owns its sampler, so the old one is deleted before the pointer is replaced. The
    // new one is deleted with the light; `sampler` only observes it.
    delete light->shadowSampler;
    CountingSampler* sampler = new CountingSampler(light.get());
    light->shadowSampler = sampler;
    Color out;
    light->illuminate(out, hit.position, hit.normal, context, true);
    // The result is exactly black, not 0.0004: a contribution this small is dropped altogether
    // instead of being added unshadowed.
    expectColor(out, 0, 0, 0, 0);
    EXPECT_EQ(sampler->calls, 0);
    // The same light with a colour of 1 is bright enough to be worth a shadow ray; the sampler's
    // 0.5 then scales the result, and the count of 1 shows a single call.
    light->colour = grey(1.0f);
    light->illuminate(out, hit.position, hit.normal, context, true);
    expectColor(out, 0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(sampler->calls, 1);
}

// At distance 0 an inverse square is infinite, and infinity times a cosine factor of 0 is NaN,
// which would spread into every sum it joins. Hence both demands: the factor is exactly 0 and the
// product stays finite.
TEST(AnalyticLights, APointAtTheLightGivesNoNumberlessColour)
{
    // The element type is spelled out because the pointers have different classes and could not be
    // deduced to a common one.
    for (AttenuationSettings* att : std::initializer_list<AttenuationSettings*>{
             new StandardAttenuation(2.0f), new StandardAttenuation(0.0f), new ClampedStandardAttenuation(2.0f)}) {
        auto light = pointLight(Vec3<float>(1, 2, 3), grey(1.0f), att);
        LooseContext c;
        Color out;
        light->illuminate(out, Vec3<float>(1, 2, 3), Vec3<float>(0, 1, 0), c.context, false);
        const float w = light->cosineFactor(Vec3<float>(1, 2, 3), Vec3<float>(0, 1, 0));
        EXPECT_EQ(w, 0.0f);
        EXPECT_TRUE(std::isfinite(out.r * w)) << out.r;
    }
}

// A spot 5 above the floor, aimed straight down and without distance falloff, so the colour at a
// floor point shows the cone's edge alone. `cone` is the full opening angle in degrees; `penumbra`
// widens or narrows each side.
std::unique_ptr<SimpleSpotLight> spotLight(float cone, float penumbra, float exponent, const std::string& gobo = "",
    TextureFactory* factory = nullptr)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[13] = 5.0f;
    return std::unique_ptr<SimpleSpotLight>(new SimpleSpotLight(m, Vec3<float>(0, 5, 0), 3.4028235e38f,
        Vec3<float>(0, -1, 0), grey(1.0f), false, new StandardAttenuation(0.0f), 0, 0, 0.0f, 1, 0, 0.0f, cone,
        penumbra, exponent, {}, {}, ones(), gobo, factory, "spot"));
}

// The spot's colour at the floor point seen at angle `degrees` off its axis.
float spotAt(SimpleSpotLight& light, float degrees)
{
    // At height 5 a direction of t degrees off the axis meets the floor at 5 * tan(t); 45 degrees
    // would be x = 5.
    const float t = std::tan(degrees * float(M_PI) / 180.0f) * 5.0f;
    LooseContext c;
    Color out;
    light.illuminate(out, Vec3<float>(t, 0, 0), Vec3<float>(0, 1, 0), c.context, false);
    return out.r;
}

TEST(AnalyticLights, SpotConeAndPenumbra)
{
    // A full angle of 40 puts the edge at 20 degrees, so 19 is fully lit and 21 is dark, with no
    // fade between them.
    auto hard = spotLight(40.0f, 0.0f, 1.0f);
    EXPECT_EQ(spotAt(*hard, 19.0f), 1.0f);
    EXPECT_EQ(spotAt(*hard, 21.0f), 0.0f);
    auto outward = spotLight(40.0f, 10.0f, 1.0f); // reaches out to 30 degrees
    EXPECT_EQ(spotAt(*outward, 19.0f), 1.0f);
    EXPECT_GT(spotAt(*outward, 25.0f), 0.0f);
    EXPECT_LT(spotAt(*outward, 25.0f), 1.0f);
    EXPECT_EQ(spotAt(*outward, 31.0f), 0.0f);
    auto inward = spotLight(40.0f, -10.0f, 1.0f); // fades from 10 to 20 degrees
    EXPECT_EQ(spotAt(*inward, 9.0f), 1.0f);
    EXPECT_GT(spotAt(*inward, 15.0f), 0.0f);
    EXPECT_LT(spotAt(*inward, 15.0f), 1.0f);
    EXPECT_EQ(spotAt(*inward, 21.0f), 0.0f);
    // A cone of angle 0 still lights its axis: the edge itself counts as inside.
    auto closed = spotLight(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(spotAt(*closed, 0.0f), 1.0f);
    EXPECT_EQ(spotAt(*closed, 1.0f), 0.0f);
}

TEST(AnalyticLights, MissingGoboIsReportedAndTheSpotStillLights)
{
    zrtest::TempDir dir;
    // Declared before `spot`, which is given its address, so that it is destroyed after the spot.
    TextureFactory factory;
    const std::string missing = dir.file("missing.png");
    std::string printed;
    std::unique_ptr<SimpleSpotLight> spot;
    {
        // The inner block ends the capture before the checks run, so that their own output is not
        // swallowed. The text has to be read while the capture exists.
        zrtest::StdoutCapture capture;
        spot = spotLight(40.0f, 0.0f, 1.0f, missing, &factory);
        printed = capture.text();
    }
    EXPECT_NE(printed.find("[ERROR]    Gobo file " + missing + " failed to load\n"), std::string::npos) << printed;
    // With hasGobo off the spot behaves as if none had been asked for, and 10 degrees off the
    // axis, inside the 20 degree edge, the colour is still full.
    EXPECT_FALSE(spot->hasGobo);
    EXPECT_EQ(spotAt(*spot, 10.0f), 1.0f);
}

TEST(AnalyticLights, DirectionalAndAmbientLights)
{
    // The direction has length 2 on purpose: the cosine factor of exactly 1 below holds only if
    // the light normalises it.
    SimpleDirectionalLight sun(Vec3<float>(0, -2, 0), Color(1, 0.5f, 0.25f, 1), false, 0, 0, 0.0f, 1, 0, 0.0f, ones(),
        "sun");
    LooseContext c;
    Color a, b;
    sun.illuminate(a, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), c.context, false);
    sun.illuminate(b, Vec3<float>(1e6f, -3e5f, 7), Vec3<float>(0, 1, 0), c.context, false);
    // Two points far apart get the same colour, since a directional light has no position to fall
    // off from. The huge bounds checked below fit that.
    EXPECT_EQ(a, b);
    EXPECT_EQ(sun.cosineFactor(Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0)), 1.0f);
    EXPECT_EQ(sun.bounds.max.x, 1e12f);

    // Distinct scales per ray type show that the slot is chosen by the context's ray. For a shadow
    // ray the colour (0.5, 0.25, 1, 1) becomes (0.25, 0.125, 0.5, 0.5): alpha is scaled as well.
    LightScales scales = ones();
    scales[RAY_SHADOW] = 0.5f;
    scales[RAY_FINAL_GATHER] = 2.0f;
    scales[RAY_PHOTON] = 0.0f;
    SimpleAmbientLight ambient(Color(0.5f, 0.25f, 1.0f, 1.0f), scales, "globalAmbientLight");
    EXPECT_EQ(ambient.components, ComponentAmbient);
    const struct {
        uint8_t type;
        float k;
    } rows[] = {{RAY_PRIMARY, 1.0f}, {RAY_SHADOW, 0.5f}, {RAY_FINAL_GATHER, 2.0f}, {RAY_PHOTON, 0.0f}};
    for (const auto& row : rows) {
        LooseContext typed(row.type);
        Color out;
        ambient.illuminate(out, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), typed.context, true);
        expectColor(out, 0.5f * row.k, 0.25f * row.k, row.k, row.k);
    }
}

// Window lights: a 2 x 2 opening at height 4 facing down.
std::unique_ptr<SimpleWindowLight> windowLight(float spread, float photonIntensity = 0.0f)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[14] = 4.0f;
    return std::unique_ptr<SimpleWindowLight>(new SimpleWindowLight(m, Vec3<float>(0, 0, 4), 3.4028235e38f,
        grey(1.0f), false, new StandardAttenuation(0.0f), 0, 0, photonIntensity, 1, 0, ones(), spread, "window"));
}

float windowAt(SimpleWindowLight& light, const Vec3<float>& p)
{
    LooseContext c;
    Color out;
    light.illuminate(out, p, Vec3<float>(0, 0, 1), c.context, false);
    // Checked on every lookup, because a fade that runs past its end would turn negative and take
    // light away.
    EXPECT_GE(out.r, 0.0f);
    return out.r;
}

TEST(AnalyticLights, WindowLightPrismAndSpread)
{
    auto prism = windowLight(0.0f);
    EXPECT_EQ(windowAt(*prism, Vec3<float>(0.9f, -0.9f, 0)), 1.0f);
    EXPECT_EQ(windowAt(*prism, Vec3<float>(1.1f, 0, 0)), 0.0f);
    EXPECT_EQ(windowAt(*prism, Vec3<float>(0, 0, 5)), 0.0f); // behind
    EXPECT_EQ(prism->cosineFactor(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1)), 1.0f);

    // At 4 below the opening the fade is 4 * tan(45) = 4 wide and runs from the edge at x = 1 to x
    // = 5. At x = 3 it has covered 2 of 4, leaving 0.5. At x = 5.1 the straight line would give 1
    // - 4.1 / 4 = -0.025, so the factor must be clamped to 0.
    auto spread = windowLight(90.0f); // 45 degrees each side: tan h = 1
    EXPECT_EQ(windowAt(*spread, Vec3<float>(0.5f, 0, 0)), 1.0f);
    EXPECT_NEAR(windowAt(*spread, Vec3<float>(3.0f, 0, 0)), 0.5f, 1e-5f); // 2 beyond the edge, 4 below
    // Between the fade's end and the cut-off plane the factor holds at 0.
    for (float x : {5.1f, 5.3f}) {
        EXPECT_EQ(windowAt(*spread, Vec3<float>(x, 0, 0)), 0.0f) << x;
    }
}

// Records what the photon creation hook was asked for.
struct HookRecorder {
    // The hook is a plain function pointer and cannot carry state, so the records live in
    // function-local statics. They outlast a test, which is why the fixture resets them.
    static std::vector<PhotonObjectRequest>& requests()
    {
        static std::vector<PhotonObjectRequest> r;
        return r;
    }
    // Returns an emitter made with new; the light that asked for it becomes its owner and deletes
    // it.
    static PhotonObjects make(const PhotonObjectRequest& request)
    {
        requests().push_back(request);
        PhotonObjects made;
        made.emitter = new Emitter(&deleted());
        return made;
    }
    static int& deleted()
    {
        static int n = 0;
        return n;
    }
    // Emits nothing. Its purpose is the destructor, which counts through the pointer so that a
    // test can see the deletion after the light is gone.
    struct Emitter : PhotonEmitter {
        explicit Emitter(int* deleted_) : deletedCount(deleted_) {}
        ~Emitter() override { ++*deletedCount; }
        void init(Scene&) override {}
        void emitPhoton(PhotonRay&, uint8_t) override {}
        int32_t photonCount(uint8_t) const override { return 0; }
        int* deletedCount;
    };
};

// The hook is global, so it is installed for one test at a time and removed afterwards. Left in
// place it would give emitters to lights of later tests and break the one that expects none.
class PhotonHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookRecorder::requests().clear();
        HookRecorder::deleted() = 0;
        photonCreationHook = &HookRecorder::make;
    }
    void TearDown() override { photonCreationHook = nullptr; }
};

// The requests are matched by index, so the four lights must be constructed in the order of the
// expected table. Each power is colour times factor: for the sun with 600 that is 600, 300 and
// 150. The inner block destroys the lights before the deletions are counted.
TEST_F(PhotonHookTest, EmittersGetTheColourTimesTheLightsFactor)
{
    const Color colour(1.0f, 0.5f, 0.25f, 1.0f);
    {
        Mtx4<float> m = Mtx4<float>::identity();
        SimplePointLight point(m, Vec3<float>(0, 0, 0), 10.0f, colour, true, nullptr, 7, 3, 2.0f, 1, 0, 0.0f, {}, {},
            ones(), "point");
        SimpleSpotLight spot(m, Vec3<float>(0, 0, 0), 10.0f, Vec3<float>(0, -1, 0), colour, true, nullptr, 7, 3, 2.0f,
            1, 0, 0.0f, 30.0f, 0.0f, 1.0f, {}, {}, ones(), "", nullptr, "spot");
        SimpleDirectionalLight sun(Vec3<float>(0, -1, 0), colour, true, 7, 3, 2.0f, 1, 0, 0.0f, ones(), "sun");
        SimpleAreaLight area(rectangleAt(2.0f), Vec3<float>(0, 0, 2), 10.0f, colour, true, nullptr, 7, 3, 2.0f, 1, 0,
            ones(), false, "area");
        // An assertion and not an expectation, because the loop below indexes the four requests.
        ASSERT_EQ(HookRecorder::requests().size(), 4u);
        const struct {
            PhotonObjectRequest::Kind kind;
            float factor;
        } expected[] = {{PhotonObjectRequest::OMNI_EMITTER, 24.0f}, {PhotonObjectRequest::CONE_EMITTER, 24.0f},
            {PhotonObjectRequest::DIRECTIONAL_EMITTER, 600.0f}, {PhotonObjectRequest::AREA_EMITTER, 2.0f}};
        for (size_t i = 0; i < 4; ++i) {
            const PhotonObjectRequest& r = HookRecorder::requests()[i];
            EXPECT_EQ(r.kind, expected[i].kind);
            EXPECT_EQ(r.diffuseCount, 7);
            EXPECT_EQ(r.specularCount, 3);
            EXPECT_FLOAT_EQ(r.power[0], 1.0f * expected[i].factor);
            EXPECT_FLOAT_EQ(r.power[1], 0.5f * expected[i].factor);
            EXPECT_FLOAT_EQ(r.power[2], 0.25f * expected[i].factor);
        }
        EXPECT_EQ(HookRecorder::requests()[1].coneAngle, 30.0f);
        EXPECT_NE(point.photonEmitter, nullptr);
        EXPECT_NE(point.shadowSampler, nullptr);
    }
    // Each light deleted its emitter (and its sampler: a leak checker sees it).
    EXPECT_EQ(HookRecorder::deleted(), 4);
}

// A window light with a photon intensity still sends one request, but with zero power and no
// photons, and prints the error. With intensity 0 it sends no request and has no emitter.
TEST_F(PhotonHookTest, WindowLightsRefusePhotonsOnce)
{
    std::string printed;
    {
        zrtest::StdoutCapture capture;
        auto window = windowLight(0.0f, 1.0f);
        printed = capture.text();
        ASSERT_EQ(HookRecorder::requests().size(), 1u);
        EXPECT_EQ(HookRecorder::requests()[0].power[0], 0.0f);
        EXPECT_EQ(HookRecorder::requests()[0].diffuseCount, 0);
    }
    const std::string line = "[ERROR]    Photon emission from window lights not supported\n";
    ASSERT_NE(printed.find(line), std::string::npos);
    // The first and the last occurrence are the same, so the message was printed exactly once.
    EXPECT_EQ(printed.find(line), printed.rfind(line));
    HookRecorder::requests().clear();
    auto quiet = windowLight(0.0f, 0.0f);
    EXPECT_TRUE(HookRecorder::requests().empty());
    EXPECT_EQ(quiet->photonEmitter, nullptr);
}

// Uses TEST and not the fixture, so the hook is unset here; the assertion makes sure no earlier
// test left one behind.
TEST(AnalyticLights, WithoutAHookNoLightHasAnEmitter)
{
    ASSERT_EQ(photonCreationHook, nullptr);
    auto light = pointLight(Vec3<float>(0, 0, 0), grey(1.0f), nullptr);
    EXPECT_EQ(light->photonEmitter, nullptr);
}

} // namespace
