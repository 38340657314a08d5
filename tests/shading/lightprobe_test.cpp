// The light probe: its split depth, region directions, lighting from a
// uniform probe, failure, sub-lights, its photon emitter and the occlusion
// shader's integrator hook.
#include "shadingtest.h"

#include "photon/photoncreation.h"
#include "schema/aosettings.h"
#include "schema/environmentsettings.h"
#include "shading/gathereventhandler.h"
#include "shading/lightprobe.h"
#include "shading/lightprobeemitter.h"
#include "shading/occlusionintegrator.h"
#include "shading/occlusionshader.h"
#include "texture/texturefactory.h"

#include <cmath>
#include <memory>

namespace {

using namespace shadingtest;

// A flat Radiance file of one RGBE texel everywhere.
std::string uniformHdr(const zrtest::TempDir& dir, const std::string& name, int w, int h, uint8_t m, uint8_t e)
{
    // The header gives the height first, then the width. Exactly w * h texels of four bytes must
    // follow, with m in all three colour channels and e as the shared exponent. Avoid 1 and 2 for
    // m: the format uses such bytes to mark run-length coding, and these texels are stored flat.
    std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
        std::to_string(w) + "\n";
    const std::string texel{char(m), char(m), char(m), char(e)};
    bytes.reserve(bytes.size() + size_t(w) * size_t(h) * 4);
    for (int i = 0; i < w * h; ++i) {
        bytes += texel;
    }
    return dir.write(name, bytes);
}

float rgbeValue(uint8_t m, uint8_t e)
{
    // The half puts the value in the middle of the mantissa step, and 136 is the exponent bias of
    // 128 plus 8 bits of mantissa. For m = 160 and e = 128 this is 160.5 / 256, about 0.627.
    return (float(m) + 0.5f) * std::ldexp(1.0f, int(e) - 136);
}

class ProbeTest : public ::testing::Test {
protected:
    // Writes the file, sample count and shadow flag into the fixture's shared settings before
    // building the light. Other settings must be assigned before the call, and iblShadows has to
    // go through the parameter, because the default overwrites an earlier value with false.
    std::unique_ptr<KDHDRLight> probe(const std::string& file, int samples, bool shadows = false)
    {
        settings.iblImageFile.value = file;
        settings.iblSamples.value = samples;
        settings.iblShadows.value = shadows;
        return std::unique_ptr<KDHDRLight>(new KDHDRLight(settings, factory));
    }

    zrtest::TempDir dir;
    TextureFactory factory;
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> settings;
};

TEST(LightProbe, DepthForSamples)
{
    // The depth is the number of halvings needed to reach the requested count: 300 needs 9, as 2^8
    // = 256 is too few and 2^9 = 512 is enough. It stops at 20, with a warning once more than 2^20
    // regions are asked for. Negative counts and the row just past 2^30 give depth 0 silently.
    const struct {
        int32_t samples;
        int32_t depth;
        bool warns;
    } rows[] = {
        {0, 0, false}, {1, 0, false}, {2, 1, false}, {300, 9, false}, {512, 9, false}, {513, 10, false},
        {-1, 0, false}, {-300, 0, false}, {1 << 20, 20, false}, {(1 << 20) + 1, 20, true}, {1 << 25, 20, true},
        {1 << 30, 20, true}, {(1 << 30) + 1, 0, false},
    };
    for (const auto& row : rows) {
        // A fresh capture per row keeps one row's warning out of the next row's text.
        zrtest::StdoutCapture capture;
        EXPECT_EQ(KDHDRLight::depthForSamples(row.samples), row.depth) << row.samples;
        const std::string printed = capture.text();
        const std::string line = "[WARNING]  iblSamples " + std::to_string(row.samples) +
            " asks for more than 1048576 light probe regions, using 1048576\n";
        // Tests both directions at once: the exact line must appear in the rows that warn and must
        // not in the others. Those others must also print nothing else, which the next check
        // covers.
        EXPECT_EQ(printed == line, row.warns) << printed;
        if (!row.warns) {
            EXPECT_TRUE(printed.empty()) << printed;
        }
    }
}

TEST_F(ProbeTest, RegionCountsAndDirections)
{
    const std::string file = uniformHdr(dir, "small.hdr", 64, 32, 128, 129);
    const struct {
        // The region count is 2 to the split depth, so 300 samples give 512 regions and 513 give
        // 1024. Zero and negative requests still leave one region, the whole image.
        int32_t samples;
        size_t regions;
    } rows[] = {{0, 1}, {1, 1}, {300, 512}, {513, 1024}, {-4, 1}};
    for (const auto& row : rows) {
        auto light = probe(file, row.samples);
        ASSERT_EQ(light->regions.size(), row.regions) << row.samples;
        // Regions are kept in ascending order of area, where neighbours of equal area are allowed.
        for (size_t i = 1; i < light->regions.size(); ++i) {
            const Region& a = light->regions[i - 1].region;
            const Region& b = light->regions[i].region;
            EXPECT_LE((a.maxX - a.minX) * (a.maxY - a.minY), (b.maxX - b.minX) * (b.maxY - b.minY));
        }
    }
    auto light = probe(file, 1);
    // A region of zero extent stands for one point of the 64 x 32 image. Here that is the middle,
    // u = v = 0.5, which maps to -x on the horizon.
    const Vec3<float> centre = light->regionDirection(Region(32, 16, 32, 16, true), false);
    EXPECT_NEAR(centre.x, -1.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-6f);
    // Row 0 is the bottom pole, so the column must not matter: x and z vanish whatever the
    // longitude.
    const Vec3<float> row0 = light->regionDirection(Region(10, 0, 10, 0, true), false);
    EXPECT_NEAR(row0.y, -1.0f, 1e-6f);
    EXPECT_NEAR(row0.x * row0.x + row0.z * row0.z, 0.0f, 1e-6f);
    // Takes effect for the light built next; the pole then lies on z instead of y.
    settings.iblSwapYZ.value = true;
    auto zUp = probe(file, 1);
    const Vec3<float> swapped = zUp->regionDirection(Region(10, 0, 10, 0, true), false);
    EXPECT_NEAR(swapped.z, -1.0f, 1e-6f);
    // Row 32 is one past the last row of the image, which makes v exactly 1 and gives the upper
    // pole.
    const Vec3<float> top = zUp->regionDirection(Region(10, 32, 10, 32, true), false);
    EXPECT_NEAR(top.z, 1.0f, 1e-6f);
}

TEST_F(ProbeTest, UniformProbeGivesItsValueTimesTheIntensity)
{
    const std::string file = uniformHdr(dir, "uniform.hdr", 1024, 512, 160, 128);
    const float c = rgbeValue(160, 128);
    // Must be set before probe() builds the light. The expected result is then about 0.627 x 1.5 =
    // 0.94.
    settings.iblIntensity.value = 1.5f;
    auto light = probe(file, 300);
    ASSERT_EQ(light->regions.size(), 512u);
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    ShaderContext context(nullptr, &ray, nullptr);
    // Unit normals towards both poles, along the horizon and at a slant. A uniform surround lights
    // them all alike, so a difference would come from the regions' directions or areas.
    for (const Vec3<float>& n : {Vec3<float>(0, 1, 0), Vec3<float>(0, -1, 0), Vec3<float>(1, 0, 0),
             Vec3<float>(0.6f, 0.0f, 0.8f), Vec3<float>(-0.48f, 0.6f, -0.64f)}) {
        Color out;
        light->illuminate(out, Vec3<float>(0, 0, 0), n, context, true);
        // The irradiance under a uniform surround is pi times its radiance, so getting the
        // radiance back means the light's result already includes the division by pi. The 3
        // percent, about 0.028 here, allows for summing 512 regions instead of integrating.
        EXPECT_NEAR(out.r, c * 1.5f, c * 1.5f * 0.03f) << n.x << " " << n.y << " " << n.z;
        EXPECT_EQ(out.r, out.b);
    }
}

TEST_F(ProbeTest, UnreadableProbeShadesBlackWithoutSubLightsOrEmitter)
{
    // Both kinds of emission are switched on, so the missing emitter and sub-lights below are due
    // to the failed read and not to the settings.
    settings.iblEmitPhotons.value = true;
    settings.iblEmitSpecular.value = true;
    std::string printed;
    std::unique_ptr<KDHDRLight> light;
    {
        zrtest::StdoutCapture capture;
        light = probe(dir.file("missing.hdr"), 300);
        printed = capture.text();
    }
    const std::string line = "[ERROR]    Error reading IBL lightprobe\n";
    ASSERT_NE(printed.find(line), std::string::npos) << printed;
    // First and last occurrence coincide, so the error was printed once. The assertion before this
    // rules out that both searches simply found nothing.
    EXPECT_EQ(printed.find(line), printed.rfind(line));
    EXPECT_EQ(light->width, 0);
    EXPECT_EQ(light->photonEmitter, nullptr);
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    light->illuminate(out, Vec3<float>(0, 0, 0), Vec3<float>(0, 1, 0), context, false);
    expectColor(out, 0, 0, 0, 0);
    Scene scene;
    // The unique_ptr is empty after this, so the light is reached through the raw pointer that the
    // scene is given.
    KDHDRLight* owned = light.release();
    scene.addLight(owned, {}, LIGHT_LINK_NONE);
    KDHDRLight::createSpecularSubLights(*owned, scene);
    EXPECT_EQ(scene.getLightSet()->lights.size(), 1u);
}

TEST_F(ProbeTest, SpecularSubLightsOnePerRegion)
{
    const std::string file = uniformHdr(dir, "small.hdr", 64, 32, 128, 129);
    settings.iblEmitSpecular.value = true;
    settings.iblSpecularBoost.value = 2.0f;
    settings.iblIntensity.value = 7.0f; // does not reach the sub-lights
    Scene scene;
    // Shadows are on for this probe, which is what puts ComponentShadow into the sub-lights'
    // components.
    KDHDRLight* light = probe(file, 16, true).release();
    scene.addLight(light, {}, LIGHT_LINK_NONE);
    KDHDRLight::createSpecularSubLights(*light, scene);
    const std::vector<LightSource*>& lights = scene.getLightSet()->lights;
    // 16 samples split into 16 regions, and the probe itself comes first in the list: 1 + 16 = 17.
    // Sub-light i therefore belongs to region i - 1.
    ASSERT_EQ(lights.size(), 17u);
    for (size_t i = 1; i < lights.size(); ++i) {
        KDSpecularSubLight* sub = dynamic_cast<KDSpecularSubLight*>(lights[i]);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->name, "SpecularSublight");
        EXPECT_EQ(sub->components, ComponentSpecular | ComponentShadow);
        // The factor is 0 even for the sub-light's own direction, where a cosine would be at its
        // largest.
        EXPECT_EQ(sub->cosineFactor(Vec3<float>(0, 0, 0), sub->direction), 0.0f);
        const Color& e = light->regions[i - 1].energy;
        // The boost of 2 scales the region's energy, alpha included. Had the intensity of 7 been
        // applied too, the factor would be 14.
        expectColor(sub->colour, 2 * e.r, 2 * e.g, 2 * e.b, 2 * e.a);
        EXPECT_EQ(sub->direction, light->regions[i - 1].direction);
    }
    // Specular emission is still enabled here; a boost of 0 alone is enough for no sub-lights to
    // be created.
    settings.iblSpecularBoost.value = 0.0f;
    Scene none;
    KDHDRLight* quiet = probe(file, 16).release();
    none.addLight(quiet, {}, LIGHT_LINK_NONE);
    KDHDRLight::createSpecularSubLights(*quiet, none);
    EXPECT_EQ(none.getLightSet()->lights.size(), 1u);
}

// Planar maps of a fixed number of marked cells that sample one point.
struct FakeMaps {
    // State lives in function statics because the hook is a plain function pointer and cannot
    // carry any. It outlasts a test, so a test that uses it has to reset it.
    static int& made()
    {
        static int n = 0;
        return n;
    }
    static int& marked()
    {
        static int n = 2500;
        return n;
    }
    struct Map : PlanarProjectionMap {
        void sample(Vec3<float>& out, RandomGenerator&, bool) const override { out = Vec3<float>(1, 2, 3); }
        int32_t cellCount() const override { return 2500; }
        // Reads the shared count at the time of the call, so a test can change it after the maps
        // have been built.
        int32_t markedCellCount(bool) const override { return marked(); }
    };
    // Answers requests for planar projection maps and counts them; other kinds get a default
    // PhotonObjects. The new map is handed over as a raw pointer that nothing in these fakes
    // deletes.
    static PhotonObjects make(const PhotonObjectRequest& request)
    {
        PhotonObjects made_;
        if (request.kind == PhotonObjectRequest::PLANAR_PROJECTION_MAP) {
            ++made();
            made_.map = new Map();
        }
        return made_;
    }
};

// A path that records where it was started.
class StartedPath : public PhotonRay {
public:
    // Stores the start in the inherited fields plus its own origin and traces nothing. The
    // emitter's choice of origin, direction and power can then be read back directly.
    void emit(uint8_t kind_, const Vec3<float>& origin_, const Vec3<float>& direction_, const float* power_) override
    {
        kind = kind_;
        origin = origin_;
        ray.direction = direction_;
        power[0] = power_[0];
        power[1] = power_[1];
        power[2] = power_[2];
    }
    void reflectDiffuse(const Vec3<float>&, const Vec3<float>&, const Color&) override {}
    void reflectSpecular(const Vec3<float>&, const Vec3<float>&, const Color&) override {}
    void refract(const Vec3<float>&, const Vec3<float>&, const Color&, float) override {}
    void absorb() override {}
    Vec3<float> origin{0, 0, 0};
};

TEST_F(ProbeTest, PhotonEmitterCountsMapsAndOrigins)
{
    const std::string file = uniformHdr(dir, "small.hdr", 64, 32, 128, 129);
    settings.iblEmitPhotons.value = true;
    settings.iblCausticsPhotons.value = 11;
    settings.iblGlobalPhotons.value = 22;
    auto light = probe(file, 8);
    KDHDRLightPhotonEmitter* emitter = dynamic_cast<KDHDRLightPhotonEmitter*>(light->photonEmitter);
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->photonCount(PhotonRay::CAUSTIC), 11);
    EXPECT_EQ(emitter->photonCount(PhotonRay::GLOBAL), 22);
    EXPECT_EQ(emitter->photonCount(PhotonRay::DYNAMIC), 0);

    TestScene world;
    world.addSheet("floor", 0.0f, 10.0f, world.material("floor", grey(1.0f)));
    // Has to be installed before init, which asks the hook for one map per region: 8 samples, 8
    // regions, 8 maps.
    photonCreationHook = &FakeMaps::make;
    FakeMaps::made() = 0;
    emitter->init(world.scene);
    emitter->init(world.scene);
    EXPECT_EQ(FakeMaps::made(), 8); // the second init keeps the first maps
    EXPECT_GT(emitter->sceneRadius, 10.0f);

    StartedPath path;
    FakeMaps::marked() = 2500;
    emitter->emitPhoton(path, PhotonRay::GLOBAL);
    EXPECT_EQ(path.origin, Vec3<float>(1, 2, 3));
    EXPECT_GT(path.power[0], 0.0f);
    // No marked cell: zero power from the scene's centre, moved back.
    FakeMaps::marked() = 0;
    emitter->emitPhoton(path, PhotonRay::CAUSTIC);
    EXPECT_EQ(path.power[0], 0.0f);
    EXPECT_TRUE(std::isfinite(path.origin.x) && std::isfinite(path.origin.y) && std::isfinite(path.origin.z));
    // Photons travel along the direction, so stepping back by the scene radius from the centre
    // puts the start on the side they come from.
    const Vec3<float> back = vecops::add(emitter->sceneCentre, vecops::mul(path.ray.direction, -emitter->sceneRadius));
    EXPECT_NEAR(path.origin.x, back.x, 1e-4f);
    EXPECT_NEAR(path.origin.y, back.y, 1e-4f);
    EXPECT_NEAR(path.origin.z, back.z, 1e-4f);
    // Hook and count are global and must be restored for later tests. The test's one ASSERT comes
    // before the hook is installed, so its early return cannot leave it set.
    photonCreationHook = nullptr;
    FakeMaps::marked() = 2500;
}

TEST(LightProbeEmitter, EndRegionsComeUpHalfAsOften)
{
    const int32_t n = 512;
    const int draws = 1000000;
    std::vector<int> counts(n, 0);
    // The fixed seed makes the draws, and so the outcome, the same on each run.
    RandomGenerator random(12345);
    for (int i = 0; i < draws; ++i) {
        const int32_t region = KDHDRLightPhotonEmitter::regionFor(random.nextFloat(), n);
        // These must be ASSERTs: a region out of range would index outside counts two lines below.
        ASSERT_GE(region, 0);
        ASSERT_LT(region, n);
        ++counts[size_t(region)];
    }
    double chi2 = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        // The shares are those of rounding u * 511 to the nearest integer, where both ends get
        // half an interval. They add up to (1 + 1 + 510 x 2) / 1022 = 1, and a million draws give
        // about 978 per end and 1957 per inner region.
        const double p = (i == 0 || i == n - 1) ? 1.0 / 1022.0 : 2.0 / 1022.0;
        const double expected = p * draws;
        chi2 += (counts[size_t(i)] - expected) * (counts[size_t(i)] - expected) / expected;
    }
    // 511 degrees of freedom: mean 511, deviation 32; far beyond 5 of them
    // means the distribution is wrong.
    EXPECT_LT(chi2, 511.0 + 5.0 * 32.0);
    // With one region there is no interval to scale by, n - 1 being 0, and the answer must still
    // be a valid index.
    EXPECT_EQ(KDHDRLightPhotonEmitter::regionFor(0.5f, 1), 0);
}

// An integrator of fixed answers that records how it was prepared.
class FakeIntegrator : public OcclusionIntegrator {
public:
    bool prepareSceneBounds(const BoundingBox&) override
    {
        prepared = true;
        return true;
    }
    void registerCallbacks(GatherEventHandler&, const std::string& name) override { registeredAs = name; }
    void computeOcclusion(ShaderContext&, float& occlusion, Vec3<float>& bent) override
    {
        occlusion = 0.25f;
        bent = Vec3<float>(0, 0, 1);
    }
    bool prepared = false;
    std::string registeredAs;
};

OcclusionIntegrator* makeFakeIntegrator(const AOSettingsBase&)
{
    return new FakeIntegrator();
}

TEST(OcclusionShader, ShadesTheIntegratorsAnswer)
{
    // Must be set before a shader is constructed, since the constructor is where it obtains its
    // integrator, prepares the scene bounds and registers callbacks.
    occlusionIntegratorHook = &makeFakeIntegrator;
    ZRCComplexTypeInstantiator<AOSettingsBase> settings;
    GatherEventHandler handler;
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    settings.aoBendNormals.value = true;
    settings.aoAdaptive.value = true;
    {
        OcclusionShader bent("ambientOcclusion", BoundingBox(), settings, &handler);
        // The static cast relies on the hook above being the source of the integrator.
        const FakeIntegrator* fake = static_cast<const FakeIntegrator*>(bent.integrator);
        EXPECT_TRUE(fake->prepared);
        EXPECT_EQ(fake->registeredAs, "ambientOcclusion");
        bent.shade(context, out);
        // The bent normal (0, 0, 1) is packed as n * 0.5 + 0.5, giving (0.5, 0.5, 1), and the
        // occlusion of 0.25 moves into alpha.
        expectColor(out, 0.5f, 0.5f, 1.0f, 0.25f);
    }
    settings.aoBendNormals.value = false;
    settings.aoAdaptive.value = false;
    OcclusionShader grey_("ambientOcclusion", BoundingBox(), settings, &handler);
    // The name stays empty because callbacks are registered for adaptive occlusion alone, which
    // was switched off above.
    EXPECT_TRUE(static_cast<const FakeIntegrator*>(grey_.integrator)->registeredAs.empty());
    grey_.shade(context, out);
    // Without bent normals the occlusion fills the three colour channels and alpha is 1.
    expectColor(out, 0.25f, 0.25f, 0.25f, 1.0f);
    grey_.getTransparency(context, out);
    expectColor(out, 0, 0, 0, 0);
    grey_.shadeShadow(context, out);
    expectColor(out, 0, 0, 0, 0);
    EXPECT_FALSE(grey_.opaque);
    // The next test asserts that no hook is installed, so leaving this one set would stop it.
    occlusionIntegratorHook = nullptr;
}

TEST(OcclusionShader, WithoutAHookItSaysSoOnceAndShadesBlack)
{
    ASSERT_EQ(occlusionIntegratorHook, nullptr);
    ZRCComplexTypeInstantiator<AOSettingsBase> settings;
    std::string printed;
    std::unique_ptr<OcclusionShader> shader;
    {
        // The first capture is closed by its block before the second begins. The error is thus
        // tied to construction, and the two shade calls below have to stay silent.
        zrtest::StdoutCapture capture;
        shader.reset(new OcclusionShader("ambientOcclusion", BoundingBox(), settings, nullptr));
        printed = capture.text();
    }
    EXPECT_EQ(printed,
        "[ERROR]    No occlusion integrator for occlusion shader ambientOcclusion, it shades black\n");
    Ray ray = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1));
    ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    zrtest::StdoutCapture quiet;
    shader->shade(context, out);
    shader->shade(context, out);
    EXPECT_TRUE(quiet.text().empty());
    expectColor(out, 0, 0, 0, 1);
}

} // namespace
