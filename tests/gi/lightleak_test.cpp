// Light-leak reduction of the irradiance caches: when it is in force and
// how far gather hits stay with the caches, under each kind of secondary.
#include "giscenes.h"

#include "gi/integratorsupport.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancecacheliold.h"
#include "gi/photonmap.h"
#include "gi/pointspacing.h"
#include "gi/radiancecacheli.h"
#include "gi/radiancecacheliold.h"
#include "gitest.h"

#include <functional>
#include <sstream>

namespace {

using namespace giscenes;

// A photon map whose brightest photon has a set luminance.
class FakePhotonMap : public PhotonMap {
public:
    // The set luminance reaches a caller only through getMaxPhotonLuminance. Irradiance reads as
    // black, stored photons are dropped, and load fails, so nothing but this number can affect a
    // radius derived from the map.
    explicit FakePhotonMap(float brightest_) : PhotonMap("GlobalPhotonMap"), brightest(brightest_) {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const LightIntegrator::SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    void storePhoton(const float*, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&,
        const Vec3<float>&) override
    {
    }
    float getMaxPhotonLuminance() const override { return brightest; }
    bool load(const std::string&) override { return false; }
    float brightest;
};

TEST(PointSpacing, ConfiguredSizeElseAHundredthOfTheDiagonal)
{
    // The box measures 3 x 4 x 0, so its diagonal is 5 and a hundredth of it is 0.05. Zero and
    // negative sizes both take that fallback.
    const BoundingBox box(Vec3<float>(-1.0f, 0.0f, 2.0f), Vec3<float>(2.0f, 4.0f, 2.0f));
    const struct {
        float pointSize, spacing;
    } cases[] = {{0.25f, 0.25f}, {0.0f, 0.05f}, {-3.0f, 0.05f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(pointSpacing(c.pointSize, box), c.spacing) << c.pointSize;
    }
}

struct Case {
    const char* name;
    // The configured type and the object handed to the caches are set separately, so a row can
    // name a path tracer and still pass no integrator.
    LightIntegratorType::Value secondaryType;
    // 0: none; 1: a photon map whose brightest photon is 0.003; 2: another
    // integrator.
    int secondary;
    // Runs after the settings shared by all rows, so a row can override them.
    std::function<void(GISettingsBase&)> set;
    bool active;
    // Compared only when active is true.
    float radius;
};

// A 3 x 4 quad seen by photon rays, and a far one they do not see, which
// must not widen the path tracer's scene box.
void twoQuads(GIScene& s)
{
    MaterialInterface* m = s.material("grey", grey(0.5f));
    s.addQuad("seen", Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(3.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 4.0f, 0.0f), m);
    // If this quad counted, the box would reach x = 51 and a hundredth of its diagonal would be
    // about 0.51 instead of 0.05, which the path tracer spacing row would catch.
    s.addQuad("unseen", Vec3<float>(50.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f),
        m, DEFAULT_FLAGS & ~uint32_t(0xC00));
}

TEST(LightLeak, RadiusOfBothIrradianceCachesFollowsTheSecondary)
{
    // The padded box of the seen quad: 3.02 x 4.02 x 0.02.
    const float diagonal = std::sqrt(3.02f * 3.02f + 4.02f * 4.02f + 0.02f * 0.02f);
    const Case cases[] = {
        {"configured radius wins", LightIntegratorType::PathTracer, 2,
            [](GISettingsBase& g) {
                // The point size of 7 is there to be ignored: a configured radius is taken as it
                // is, with no product of point and filter size.
                g.fgLightLeakRadius.value = 2.5f;
                g.ptPointSize.value = 7.0f;
            },
            true, 2.5f},
        {"path tracer point size times filter size", LightIntegratorType::PathTracer, 2,
            [](GISettingsBase& g) {
                g.ptPointSize.value = 0.5f;
                g.ptFilterSize.value = 3.0f;
            },
            true, 1.5f},
        {"path tracer spacing from the photon-visible box", LightIntegratorType::PathTracer, 2,
            [](GISettingsBase& g) { g.ptFilterSize.value = 3.0f; }, true, 3.0f * 0.01f * diagonal},
        {"photon map radius", LightIntegratorType::GlobalPhotonMap, 1,
            [](GISettingsBase& g) { g.globalPhotonMapRadius.value = 0.75f; }, true, 0.75f},
        // 600 photons: sqrt(600 x 0.003 / 0.05) / pi = 6 / pi.
        {"photon map radius from its brightest photon", LightIntegratorType::GlobalPhotonMap, 1,
            [](GISettingsBase& g) { g.globalPhotonMapAccuracy.value = 2.0f; }, true, 1.9098593f},
        {"no secondary", LightIntegratorType::PathTracer, 0, [](GISettingsBase&) {}, false, 0.0f},
        {"Monte Carlo secondary", LightIntegratorType::MonteCarlo, 2, [](GISettingsBase&) {}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GIScene s;
        twoQuads(s);
        finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Irradiance, 300, 3);
        s.gi.secondaryIntegrator.setValue(c.secondaryType);
        // Reduction is switched on for every row, so an inactive result comes from the secondary:
        // either none is passed, or its type is Monte Carlo.
        s.gi.fgLightLeakReduction.value = true;
        c.set(s.gi);
        // Built after the row's settings are written, so both caches are prepared from the final
        // values.
        GIManagerImpl manager(&s.scene, s.gi, &s.handler, false);
        // Declared before the caches, which receive a raw pointer to it, so it is destroyed after
        // them.
        std::unique_ptr<LightIntegrator> secondary;
        if (c.secondary == 1) {
            secondary.reset(new FakePhotonMap(0.003f));
        } else if (c.secondary == 2) {
            // Rows of this kind need a non-null secondary; the expected radius follows from the
            // configured type and settings, not from this object's class.
            secondary.reset(new DirectLightLi());
        }
        IrradianceCacheLi li(&s.handler, secondary.get());
        li.prepare(&s.scene, &manager);
        IrradianceCacheLiOld old(&s.handler, secondary.get(), false, false);
        old.prepare(&s.scene, &manager);
        EXPECT_EQ(li.lightLeakActive, c.active);
        EXPECT_EQ(old.lightLeakReduction, c.active);
        // Both caches print into one stream, so in an inactive row neither may print a radius.
        std::ostringstream printed;
        li.printStatistics(printed);
        old.printStatistics(printed);
        EXPECT_EQ(printed.str().find("Light Leak Radius : ") != std::string::npos, c.active);
        if (c.active) {
            // The tolerance is relative, a millionth of the expected radius, because the radii
            // range from about 0.15 to 2.5.
            EXPECT_NEAR(li.lightLeakRadius, c.radius, c.radius * 1e-6f);
            EXPECT_NEAR(old.lightLeakRadius, c.radius, c.radius * 1e-6f);
        }
    }
}

// Answers every gather hit with one diffuse radiance.
class ConstantSecondary : public gitest::FakeIntegrator {
public:
    // The answer ignores the point and differs from the 0.75 of the shader below, so the returned
    // value shows who answered.
    void getDiffuseRadiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.25f;
    }
};

// A gather hit at depth 1 within the depth caches' levels: the four caches
// shade it themselves up to the radius, the secondary answers beyond it.
TEST(LightLeak, HitsBeyondTheRadiusGoToTheSecondary)
{
    GIScene s;
    twoQuads(s);
    finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Irradiance, 300, 3);
    s.gi.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
    s.gi.fgLightLeakReduction.value = true;
    // A configured radius keeps the limit at 2 whatever the scene's size or the path tracer's
    // settings.
    s.gi.fgLightLeakRadius.value = 2.0f;
    GIManagerImpl manager(&s.scene, s.gi, &s.handler, false);
    ConstantSecondary secondary;
    IrradianceCacheLi irradiance(&s.handler, &secondary);
    IrradianceCacheLiOld old(&s.handler, &secondary, false, false);
    RadianceCacheLiOld radiance(&s.handler, &secondary);
    RadianceCacheLi newer(&s.handler, &secondary);
    LightIntegrator* caches[] = {&irradiance, &old, &radiance, &newer};
    gitest::ShadingPoint point(&manager, RAY_FINAL_GATHER);
    // This is the value expected when a cache shades the hit itself.
    point.shader.colour = Color(0.75f, 0.75f, 0.75f, 1.0f);
    point.ray.giDepth = 1;
    const struct {
        // The middle row sits exactly on the radius and still belongs to the caches, so the limit
        // is inclusive; 2.5 lies beyond it and gets the secondary's 0.25.
        float t, radiance;
    } cases[] = {{1.5f, 0.75f}, {2.0f, 0.75f}, {2.5f, 0.25f}};
    for (LightIntegrator* li : caches) {
        // Preparing comes first because the leak radius must be in place before a lookup. One
        // preparation serves all three distances, as only the hit distance changes between them.
        li->prepare(&s.scene, &manager);
        for (const auto& c : cases) {
            point.hit.t = c.t;
            float r = 0.0f, g = 0.0f, b = 0.0f;
            li->getDiffuseRadiance(*point.context, nullptr, r, g, b);
            // Exact comparison works because 0.25 and 0.75 have exact binary forms. One channel is
            // enough, since both possible answers are grey.
            EXPECT_EQ(g, c.radiance) << li->getName() << " at " << c.t;
        }
    }
}

} // namespace
