// The environment light and the default photon shader.
#include "shadingtest.h"

#include "gi/photonmap.h"
#include "shading/defaultphotonshader.h"
#include "shading/environmentlight.h"
#include "shading/environmentshaders.h"
#include "shading/photonray.h"

#include <memory>

namespace {

using namespace shadingtest;

TEST(EnvironmentLight, UnshadowedOnlyTheNormalMatters)
{
    EnvironmentLight light(std::unique_ptr<EnvironmentShaderInterface>(
                               new GradientEnvironmentShader(Color(1, 0, 0, 1), Color(0, 0, 1, 1), 1.0f, "apa")),
        true, "environment");
    EXPECT_EQ(light.components, ComponentAmbient);
    // The factor is 1 whatever the direction, even for one that is not of unit length, so the
    // light is not dimmed by an angle to the surface.
    EXPECT_EQ(light.cosineFactor(Vec3<float>(1, 2, 3), Vec3<float>(0, 0, 1)), 1.0f);
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    // The alpha of 0.5 differs from the colour weights, which shows below that the result's alpha
    // is scaled by the ray's.
    ray.weight1 = Color(1, 1, 1, 0.5f);
    ShaderContext context(nullptr, &ray, nullptr);
    Color here, there, sideways;
    light.illuminate(here, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), context, false);
    light.illuminate(there, Vec3<float>(40, -3, 9), Vec3<float>(0, 1, 0), context, false);
    light.illuminate(sideways, Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), context, false);
    // The two points are far apart but share a normal, so the position has no influence.
    EXPECT_EQ(here, there);
    expectColor(here, 1, 0, 0, 0.5f);
    // A horizontal normal falls between the two gradient colours. Red and blue come out equal at
    // 0.25, and the alpha is halved from 0.5 to 0.25.
    expectColor(sideways, 0.25f, 0, 0.25f, 0.25f);
    EXPECT_EQ(ray.direction.z, -1.0f); // the context's own ray is untouched
    // An unshadowed call returns the light directly and leaves nothing in the context for later.
    EXPECT_TRUE(context.environmentShaders.empty());
}

TEST(EnvironmentLight, ShadowedItJoinsTheContextOnceAndGivesBlack)
{
    EnvironmentLight light(std::unique_ptr<EnvironmentShaderInterface>(
                               new ConstantEnvironmentShader(grey(1.0f), 1.0f, "sky")),
        true, "environment");
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    // With shadows asked for, the light adds nothing here; it leaves its shader in the context's
    // set instead. Adding light here as well would count the environment twice once that set is
    // used.
    light.illuminate(out, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), context, true);
    expectColor(out, 0, 0, 0, 0);
    light.illuminate(out, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), context, true);
    // The second call finds the shader already there, so the environment is entered only once
    // however often the point is lit.
    ASSERT_EQ(context.environmentShaders.size(), 1u);
    EXPECT_EQ(*context.environmentShaders.begin(), light.shader);
    // A light that casts no shadows lights directly even when asked shadowed.
    EnvironmentLight open(std::unique_ptr<EnvironmentShaderInterface>(
                              new ConstantEnvironmentShader(grey(0.5f), 1.0f, "sky")),
        false, "open");
    open.illuminate(out, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), context, true);
    expectColor(out, 0.5f, 0.5f, 0.5f, 1.0f);
    // The set still holds just the first light's shader, so the open light was not registered as
    // well.
    EXPECT_EQ(context.environmentShaders.size(), 1u);
}

// A material sample of constant colours.
class ColourSample : public ShadingSampleInterface {
public:
    Color& getDiffuse(Color& out, ShaderContext&) const override { return out = diffuse; }
    Color& getSpecular(Color& out, ShaderContext&) const override { return out = specular; }
    Color& getTransparency(Color& out, ShaderContext&) const override { return out = transparency; }
    // Lets a test present the specular colour as textured without any texture, which
    // SpecularFlagAndHSV uses with a black one.
    bool isSpecularConstant() const override { return specularConstant; }
    float getRefractiveIndex(ShaderContext&) const override { return 1.5f; }

    Color diffuse = Color::BLACK;
    Color specular = Color::BLACK;
    Color transparency = Color::BLACK;
    bool specularConstant = true;
};

// Records the outcome of each hit.
class RecordingPath : public PhotonRay {
public:
    // The seed drives the random choice between bounce, refraction and absorption, so a run over
    // many seeds samples the probabilities repeatably.
    explicit RecordingPath(uint8_t kind_, int32_t seed = 7) : PhotonRay(seed)
    {
        kind = kind_;
        // Power in the ratio 4 : 2 : 1 has a definite hue and a saturation of 0.75, which
        // StoredPowerFollowsTheGISettings needs to see saturation at work.
        power[0] = 1.0f;
        power[1] = 0.5f;
        power[2] = 0.25f;
    }
    void emit(uint8_t, const Vec3<float>&, const Vec3<float>&, const float*) override {}
    void reflectDiffuse(const Vec3<float>&, const Vec3<float>&, const Color& c) override { outcome = 'd', colour = c; }
    void reflectSpecular(const Vec3<float>&, const Vec3<float>&, const Color& c) override { outcome = 's', colour = c; }
    void refract(const Vec3<float>&, const Vec3<float>&, const Color& c, float index) override
    {
        outcome = 't', colour = c, refractiveIndex = index;
    }
    void absorb() override { outcome = 'a'; }

    // Zero until one of the overrides is called; then 'd', 's', 't' or 'a' for diffuse, specular,
    // transmitted or absorbed.
    char outcome = 0;
    Color colour = Color::BLACK;
    float refractiveIndex = 0.0f;
};

class RecordingMap : public PhotonMap {
public:
    RecordingMap() : PhotonMap("Recording") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    float getMaxPhotonLuminance() const override { return 0.0f; }
    bool load(const std::string&) override { return false; }
    void storePhoton(const float power[3], const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
        // The count shows whether a photon was stored; the last power shows how it was scaled.
        // Positions and directions are dropped.
        ++stored;
        last = Color(power[0], power[1], power[2], 0.0f);
    }
    int stored = 0;
    Color last = Color::BLACK;
};

class PhotonShaderTest : public ::testing::Test {
protected:
    PhotonShaderTest()
        : sample(new ColourSample()), surface("surface", grey(0.0f), Color::BLACK, true, sample),
          instance("receiver", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(DEFAULT_FLAGS)),
          pass(nullptr, nullptr, nullptr, nullptr, &gi, nullptr, nullptr, nullptr, nullptr, true)
    {
        // Storing depends on the instance's receive-GI flag, so the hit must name one.
        hit.instance = &instance;
        hit.normal = Vec3<float>(0, 0, 1);
        ray = makeRay(Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1), RAY_PHOTON);
    }
    // Returns the number of photons stored. Without the manager the context has no pass data, so
    // the shader can't reach the GI settings.
    uint32_t scatter(RecordingPath& path, RecordingMap& map, bool withManager = false)
    {
        // A new shader is made for each photon, so changes to the sample between calls take
        // effect.
        DefaultPhotonShader shader(&surface, "surface_photon");
        ShaderContext context(&hit, &ray, withManager ? &pass : nullptr);
        return shader.scatterPhoton(context, path, map);
    }

    ColourSample* sample;
    FakeSurfaceShader surface;
    Instance instance;
    FakeGIManager gi;
    PassThreadData pass;
    ShadingIntersection hit;
    Ray ray;
};

TEST_F(PhotonShaderTest, CausticsNeverBounceDiffusely)
{
    // Even a fully white diffuse colour gives a caustic photon no diffuse bounce. With specular
    // and transparency black, absorption is the one outcome left for each seed.
    sample->diffuse = grey(1.0f);
    for (int seed = 1; seed < 200; ++seed) {
        RecordingPath path(PhotonRay::CAUSTIC, seed);
        RecordingMap map;
        scatter(path, map);
        EXPECT_EQ(path.outcome, 'a');
    }
    // Global photons of the same material always bounce diffusely, with the
    // colour over its mean.
    sample->diffuse = grey(0.5f);
    int diffuse = 0;
    for (int seed = 1; seed < 400; ++seed) {
        RecordingPath path(PhotonRay::GLOBAL, seed);
        RecordingMap map;
        scatter(path, map);
        if (path.outcome == 'd') {
            ++diffuse;
            // The survivors make up for the absorbed ones: 0.5 / 0.5 = 1 in colour, and the alpha
            // of 1 becomes 1 / 0.5 = 2.
            expectColor(path.colour, 1, 1, 1, 2);
        }
    }
    // With a bounce probability of 0.5, about 200 of the 399 seeds should bounce. The wide bounds
    // leave room for the spread of random draws.
    EXPECT_GT(diffuse, 150);
    EXPECT_LT(diffuse, 250);
}

TEST_F(PhotonShaderTest, RouletteOrderAndRefractiveIndex)
{
    sample->specular = grey(0.5f);
    sample->transparency = grey(0.5f);
    int specular = 0, refracted = 0;
    for (int seed = 1; seed < 400; ++seed) {
        RecordingPath path(PhotonRay::CAUSTIC, seed);
        RecordingMap map;
        scatter(path, map);
        // Both colours have a mean of 0.5, which uses up the whole range of the random number and
        // leaves no room for absorption.
        ASSERT_NE(path.outcome, 'a'); // ps + pt = 1
        if (path.outcome == 's') {
            ++specular;
        } else {
            // The diffuse colour is black and the path is a caustic one, so what is neither
            // absorbed nor specular was refracted.
            ++refracted;
            EXPECT_EQ(path.refractiveIndex, 1.5f);
        }
    }
    EXPECT_GT(specular, 150);
    EXPECT_GT(refracted, 150);
}

TEST_F(PhotonShaderTest, StoresFromTheMinimumDepth)
{
    sample->diffuse = grey(0.5f);
    // The two limits differ, so a row that took the other map's limit would give the wrong answer
    // at depth 1.
    gi.settings.globalPhotonMapMinDepth.value = 2;
    gi.settings.dynamicPhotonMapMinDepth.value = 1;
    const struct {
        uint8_t kind;
        uint8_t bounces;
        bool manager;
        bool stored;
    } rows[] = {
        {PhotonRay::CAUSTIC, 0, false, false},
        {PhotonRay::CAUSTIC, 1, false, true},
        {PhotonRay::GLOBAL, 0, false, true}, // no manager: depth 0
        {PhotonRay::GLOBAL, 1, true, false},
        {PhotonRay::GLOBAL, 2, true, true},
        {PhotonRay::DYNAMIC, 0, true, false},
        {PhotonRay::DYNAMIC, 1, true, true},
    };
    for (const auto& row : rows) {
        RecordingPath path(row.kind);
        // The depth is written straight into the path's ray, in place of tracing that many
        // bounces.
        path.ray.rayDepth = row.bounces;
        RecordingMap map;
        EXPECT_EQ(scatter(path, map, row.manager), row.stored ? 1u : 0u) << int(row.kind) << " " << int(row.bounces);
        EXPECT_EQ(map.stored, row.stored ? 1 : 0);
    }
    // Nothing is stored on an instance that does not receive GI, or when the
    // diffuse mean is not above 0.001.
    instance.renderStats.mask &= ~uint32_t(RF_RECEIVE_GI);
    // A global path without a manager is stored at depth 0, as the third row showed, so the
    // cleared flag is what refuses it here.
    RecordingPath path(PhotonRay::GLOBAL);
    RecordingMap map;
    EXPECT_EQ(scatter(path, map), 0u);
    // The flag is restored first, so that the diffuse limit alone decides the next call. A mean of
    // exactly 0.001 is not above it.
    instance.renderStats.mask |= RF_RECEIVE_GI;
    sample->diffuse = grey(0.001f);
    EXPECT_EQ(scatter(path, map), 0u);
}

TEST_F(PhotonShaderTest, StoredPowerFollowsTheGISettings)
{
    sample->diffuse = grey(0.5f);
    const struct {
        uint8_t kind;
        uint8_t diffuseBounces;
        float saturationScale;
        Color expected;
    } rows[] = {
        {PhotonRay::CAUSTIC, 0, 0.0f, Color(2, 2, 2, 0)},         // caustics intensity 2, grey
        {PhotonRay::GLOBAL, 0, 1.0f, Color(3, 1.5f, 0.75f, 0)},  // primary intensity 3
        {PhotonRay::GLOBAL, 1, 1.0f, Color(0.5f, 0.25f, 0.125f, 0)}, // secondary 0.5
        {PhotonRay::GLOBAL, 1, 10.0f, Color(0.5f, 0.5f / 3.0f, 0.0f, 0)}, // fully saturated at 20 degrees
    };
    // A limit of 0 lets the global rows be stored at any depth, leaving only the power to compare.
    gi.settings.globalPhotonMapMinDepth.value = 0;
    gi.settings.primarySaturation.value = 1.0f;
    gi.settings.causticsIntensity.value = 2.0f;
    gi.settings.primaryIntensity.value = 3.0f;
    gi.settings.secondaryIntensity.value = 0.5f;
    for (const auto& row : rows) {
        // Primary saturation stays at 1, so the scale of a row acts on caustics and on photons
        // that have already bounced diffusely.
        gi.settings.causticsSaturation.value = row.saturationScale;
        gi.settings.secondarySaturation.value = row.saturationScale;
        RecordingPath path(row.kind);
        // One bounce meets the caustic minimum. giDepth is counted separately and chooses between
        // primary settings at 0 and secondary ones at 1.
        path.ray.rayDepth = 1;
        path.ray.giDepth = row.diffuseBounces;
        RecordingMap map;
        ASSERT_EQ(scatter(path, map, true), 1u);
        expectColor(map.last, row.expected.r, row.expected.g, row.expected.b, 0.0f, 1e-5f);
    }
}

TEST(DefaultPhotonShader, SpecularFlagAndHSV)
{
    // Kept as a raw pointer so that the same material can be changed step by step below.
    ColourSample* black = new ColourSample();
    FakeSurfaceShader matte("matte", grey(0.0f), Color::BLACK, true, black);
    EXPECT_FALSE(DefaultPhotonShader(&matte, "matte_photon").affectsPhotons());
    // A constant black can be ruled out at once, but a specular colour that varies may be bright
    // somewhere, so the material has to count as affecting photons.
    black->specularConstant = false; // a texture, even a black one
    EXPECT_TRUE(DefaultPhotonShader(&matte, "matte_photon").affectsPhotons());
    {
        // The shape of such a material is marked for photons.
        TestScene world;
        DefaultPhotonShader photons(&matte, "matte_photon");
        MaterialInterface material("matte", &matte, &photons, nullptr);
        Instance* floor = world.addSheet("floor", 0.0f, 1.0f, &material);
        // The sheet's triangles carry the flag because the material's photon shader affects
        // photons.
        EXPECT_TRUE(floor->shape->anyTriangleFlag());
        black->specularConstant = true;
        DefaultPhotonShader dull(&matte, "matte_photon");
        // The shape follows the material's present photon shader: with one built for a constant
        // black specular put in its place, the same shape reports no flagged triangle, without
        // being rebuilt.
        material.photonShader = &dull;
        EXPECT_FALSE(floor->shape->anyTriangleFlag());
    }
    // Specular is constant black again at this point, so transparency alone is enough to affect
    // photons.
    black->transparency = grey(0.1f);
    EXPECT_TRUE(DefaultPhotonShader(&matte, "matte_photon").affectsPhotons());

    // The colours cover each channel as the largest, ties between two channels, and a grey, whose
    // hue is undefined because its largest and smallest values are equal.
    const float colours[][3] = {{1, 0.5f, 0.25f}, {0.25f, 1, 0.5f}, {0.5f, 0.25f, 1}, {1, 0, 1}, {0.3f, 0.3f, 0.3f},
        {0, 1, 1}, {1, 1, 0}};
    for (const auto& c : colours) {
        float h, s, v, back[3];
        rgbToHsv(c, h, s, v);
        hsvToRgb(h, s, v, back);
        for (int i = 0; i < 3; ++i) {
            // The hue itself is not checked, only that the colour survives the way there and back.
            EXPECT_NEAR(back[i], c[i], 1e-5f) << c[0] << " " << c[1] << " " << c[2];
        }
    }
}

} // namespace
