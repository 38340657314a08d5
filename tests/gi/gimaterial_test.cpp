// The GI material rules, the shading scope that applies them, and the
// integrator base's diffuse radiance built on them.
#include "gi/gimanagerimpl.h"
#include "gi/gimaterial.h"
#include "gitest.h"
#include "scene/scene.h"
#include "shading/colorops.h"
#include "shading/gathereventhandler.h"
#include "shading/gishadingscope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zr;
using gitest::FakeIntegrator;
using gitest::GISample;
using gitest::ShadingPoint;

// One row of the table: the setting and material factors, the two input colours, and the colours
// expected after the call. The settings' diffuseBoost and the material's sampleBoost are separate
// so that a row can show that their product counts.
struct MaterialCase {
    const char* name;
    float diffuseBoost;
    float sampleBoost;
    float specularScale;
    uint32_t clamp;
    Color diffuseIn, specularIn;
    Color diffuseOut, specularOut;
};

TEST(GIMaterialColors, BoostScaleAndClampTable)
{
    // A channel at 1 is expected to be boosted from 0.9999 rather than from 1, giving about
    // 0.99995. The 1e-6 tolerance used below is fine enough to tell that from a plain 1.
    const float whiteBoosted = std::pow(0.9999f, 0.5f);
    // Boosting is the power 1/boost on r, g and b, so boost 2 takes 0.25 to 0.5, while 1.5 is
    // already above 1 and stays. A boost of exactly 1 changes nothing, which is why -0.5 survives
    // there but -0.1 becomes 0 under boost 2. The intensity clamp divides by the largest channel:
    // (2, 1, 0) over 2 gives (1, 0.5, 0), and that row also expects alpha 1.
    const MaterialCase cases[] = {
        {"boost 2 on four channels", 2.0f, 1.0f, 1.0f, ClampMaterials::None, Color(0.25f, 1.0f, 1.5f, 0.7f),
            Color::WHITE, Color(0.5f, whiteBoosted, 1.5f, 0.7f), Color::WHITE},
        {"negative channel becomes 0", 2.0f, 1.0f, 1.0f, ClampMaterials::None, Color(-0.1f, 0.0f, 0.0f, 1.0f),
            Color::BLACK, Color(0.0f, 0.0f, 0.0f, 1.0f), Color::BLACK},
        {"material boost multiplies", 1.0f, 2.0f, 1.0f, ClampMaterials::None, Color(0.25f, 0.25f, 0.25f, 1.0f),
            Color::BLACK, Color(0.5f, 0.5f, 0.5f, 1.0f), Color::BLACK},
        {"boost 1 leaves even negatives", 1.0f, 1.0f, 1.0f, ClampMaterials::None, Color(-0.5f, 2.0f, 0.3f, 0.2f),
            Color::BLACK, Color(-0.5f, 2.0f, 0.3f, 0.2f), Color::BLACK},
        {"boost 0 gives black, alpha kept", 0.0f, 1.0f, 1.0f, ClampMaterials::None, Color(0.3f, 0.6f, 0.9f, 0.4f),
            Color::BLACK, Color(0.0f, 0.0f, 0.0f, 0.4f), Color::BLACK},
        {"negative boost gives black", -1.0f, 1.0f, 1.0f, ClampMaterials::None, Color(0.3f, 0.6f, 0.9f, 0.4f),
            Color::BLACK, Color(0.0f, 0.0f, 0.0f, 0.4f), Color::BLACK},
        {"specular scaled on all four", 1.0f, 1.0f, 0.5f, ClampMaterials::None, Color::BLACK,
            Color(1.0f, 0.5f, 0.2f, 1.0f), Color::BLACK, Color(0.5f, 0.25f, 0.1f, 0.5f)},
        {"component clamp", 1.0f, 1.0f, 1.0f, ClampMaterials::Component, Color(1.5f, -0.5f, 0.5f, 3.0f),
            Color(2.0f, 0.5f, -1.0f, 2.0f), Color(1.0f, 0.0f, 0.5f, 3.0f), Color(1.0f, 0.5f, 0.0f, 2.0f)},
        {"intensity clamp keeps hue", 1.0f, 1.0f, 1.0f, ClampMaterials::Intensity, Color(0.5f, 0.5f, 0.5f, 1.0f),
            Color(2.0f, 1.0f, 0.0f, 0.3f), Color(0.5f, 0.5f, 0.5f, 1.0f), Color(1.0f, 0.5f, 0.0f, 1.0f)},
    };
    for (const MaterialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings and sample are built anew for each row, so no factor carries over from the row
        // before.
        ZRCComplexTypeInstantiator<GISettingsBase> settings;
        settings.diffuseBoost.value = c.diffuseBoost;
        settings.specularScale.value = c.specularScale;
        settings.clampMaterials.setValue(c.clamp);
        GISample sample;
        sample.diffuseBoost = c.sampleBoost;
        // The call rewrites both colours in place, so it works on copies and the const row keeps
        // its inputs.
        Color diffuse = c.diffuseIn;
        Color specular = c.specularIn;
        adjustGIMaterialColors(settings, sample, diffuse, specular);
        shadingtest::expectColor(diffuse, c.diffuseOut.r, c.diffuseOut.g, c.diffuseOut.b, c.diffuseOut.a, 1e-6f);
        shadingtest::expectColor(specular, c.specularOut.r, c.specularOut.g, c.specularOut.b, c.specularOut.a,
            1e-6f);
    }
}

// The scope with a real manager, so that its colour rules are the GI
// settings' and not the abstract manager's pass-through.
class GIShadingScopeTest : public ::testing::Test {
protected:
    GIShadingScopeTest() { settings.enableGI.value = true; }
    // Builds a manager from the settings as they stand, so a test writes its settings first. The
    // manager is handed the addresses of the fixture's scene and handler, which outlive it because
    // the caller holds it in a local.
    std::unique_ptr<GIManagerImpl> manager()
    {
        return std::unique_ptr<GIManagerImpl>(new GIManagerImpl(&scene, settings, &handler, false));
    }
    Scene scene;
    GatherEventHandler handler;
    ZRCComplexTypeInstantiator<GISettingsBase> settings;
};

// GI goes off between suspend and restore only if the surface receives GI, its diffuse is black,
// and either ignoreNonDiffuse is set or the ray is a final gather ray. The final gather rows leave
// ignoreNonDiffuse false to show that the ray type alone is enough.
TEST_F(GIShadingScopeTest, SuspendsOnlyWhereGIIgnoresTheSurface)
{
    struct Case {
        const char* name;
        uint8_t rayType;
        bool ignoreNonDiffuse;
        uint32_t flags;
        Color diffuse;
        bool offWhileSuspended;
    };
    // Clears just the receive bit and keeps the other default flags, so the last row differs from
    // the first in that one respect.
    const uint32_t withoutReceive = shadingtest::DEFAULT_FLAGS & ~uint32_t(RF_RECEIVE_GI);
    const Case cases[] = {
        {"camera ray, black, ignoring", RAY_PRIMARY, true, shadingtest::DEFAULT_FLAGS, Color::BLACK, true},
        {"camera ray, black, not ignoring", RAY_PRIMARY, false, shadingtest::DEFAULT_FLAGS, Color::BLACK, false},
        {"camera ray, grey, ignoring", RAY_PRIMARY, true, shadingtest::DEFAULT_FLAGS, Color(0.5f, 0.5f, 0.5f, 1.0f),
            false},
        {"final gather, black", RAY_FINAL_GATHER, false, shadingtest::DEFAULT_FLAGS, Color::BLACK, true},
        {"final gather, grey", RAY_FINAL_GATHER, false, shadingtest::DEFAULT_FLAGS, Color(0.5f, 0.5f, 0.5f, 1.0f),
            false},
        {"no ReceiveGI", RAY_PRIMARY, true, withoutReceive, Color::BLACK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.ignoreNonDiffuse.value = c.ignoreNonDiffuse;
        auto gi = manager();
        ShadingPoint point(gi.get(), c.rayType, c.flags);
        Color diffuse = c.diffuse, specular = Color::BLACK, emission = Color::BLACK;
        // The scope acts on this context without being passed it again. Being declared last, it is
        // destroyed before the point and the manager.
        GIShadingScope scope(*point.context, diffuse, specular, emission);
        scope.suspend();
        EXPECT_EQ(point.context->giEnabled, !c.offWhileSuspended);
        scope.restore();
        // Checked for every row, so restore must also leave GI on where suspend did not switch it
        // off.
        EXPECT_TRUE(point.context->giEnabled);
    }
}

TEST_F(GIShadingScopeTest, FinalGatherPointsTakeTheGIColoursEvenWithoutIgnoring)
{
    settings.ignoreNonDiffuse.value = false;
    settings.diffuseBoost.value = 2.0f;
    settings.emissiveScale.value = 3.0f;
    auto gi = manager();
    ShadingPoint point(gi.get(), RAY_FINAL_GATHER);
    // Has to be set before the scope is constructed, because the constructor already rewrites the
    // colours.
    point.sample->emissiveScale = 0.5f;
    Color diffuse(0.25f, 0.25f, 0.25f, 1.0f), specular = Color::BLACK, emission(1.0f, 2.0f, 4.0f, 1.0f);
    GIShadingScope scope(*point.context, diffuse, specular, emission);
    // Boost 2 takes 0.25 to its square root, 0.5. Emission is multiplied by 3 * 0.5 = 1.5 on all
    // four channels, alpha included.
    shadingtest::expectColor(diffuse, 0.5f, 0.5f, 0.5f, 1.0f);
    shadingtest::expectColor(emission, 1.5f, 3.0f, 6.0f, 1.5f);

    // A camera ray's colours stay as they are.
    ShadingPoint camera(gi.get(), RAY_PRIMARY);
    Color d2(0.25f, 0.25f, 0.25f, 1.0f), s2 = Color::BLACK, e2(1.0f, 2.0f, 4.0f, 1.0f);
    GIShadingScope cameraScope(*camera.context, d2, s2, e2);
    shadingtest::expectColor(d2, 0.25f, 0.25f, 0.25f, 1.0f);
    shadingtest::expectColor(e2, 1.0f, 2.0f, 4.0f, 1.0f);
}

// A grey whose luminance in single precision is exactly 0.001.
float greyOfLuminanceExactly0001()
{
    // Rounding in the weighted sum can put the luminance of 0.001 slightly off, so the grey is
    // moved one representable float at a time, up when too dark and down otherwise.
    float v = 0.001f;
    for (int i = 0; i < 64; ++i) {
        const float l = colorops::luminance(Color(v, v, v, 1.0f));
        if (l == 0.001f) {
            return v;
        }
        v = std::nextafter(v, l < 0.001f ? 1.0f : 0.0f);
    }
    // No grey hit the value within 64 steps. The negative result trips the caller's ASSERT_GT
    // instead of letting the boundary row test something else.
    return -1.0f;
}

// Radiance is colour * irradiance / pi, so an irradiance of pi returns the colour itself.
// Transparency scales it by 1 - t unless the hit is opaque: 0.5 * (1 - 0.5) = 0.25. A luminance of
// exactly 0.001 still counts as black.
TEST(LightIntegratorBase, DiffuseRadianceReflectsIrradianceOffTheGIColour)
{
    ZRCComplexTypeInstantiator<GISettingsBase> settings;
    GIManagerImpl gi(nullptr, settings, nullptr, false);
    const float limit = greyOfLuminanceExactly0001();
    ASSERT_GT(limit, 0.0f);
    struct Case {
        const char* name;
        Color diffuse;
        Color transparency;
        bool opaque;
        float expected; // per channel, of an irradiance of pi
        // False where the result is known to be zero beforehand and the irradiance query must be
        // skipped.
        bool asksIrradiance;
    };
    const Case cases[] = {
        {"grey", Color(0.5f, 0.5f, 0.5f, 1.0f), Color::BLACK, true, 0.5f, true},
        {"luminance exactly 0.001", Color(limit, limit, limit, 1.0f), Color::BLACK, true, 0.0f, false},
        {"fully transparent", Color(0.5f, 0.5f, 0.5f, 1.0f), Color::WHITE, false, 0.0f, false},
        {"fully transparent but opaque hit", Color(0.5f, 0.5f, 0.5f, 1.0f), Color::WHITE, true, 0.5f, true},
        {"half transparent", Color(0.5f, 0.5f, 0.5f, 1.0f), Color(0.5f, 0.5f, 0.5f, 0.5f), false, 0.25f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadingPoint point(&gi);
        point.sample->diffuse = c.diffuse;
        point.sample->transparency = c.transparency;
        point.hit.opaque = c.opaque ? 1 : 0;
        // A new integrator per row starts the call counter afresh, so the check below sees this
        // row's calls alone.
        FakeIntegrator integrator("Fake", 3.14159265f);
        // Starting at -1 shows that the black and transparent rows really write 0 rather than
        // leave the outputs untouched.
        float r = -1.0f, g = -1.0f, b = -1.0f;
        integrator.getDiffuseRadiance(*point.context, nullptr, r, g, b);
        EXPECT_NEAR(r, c.expected, 1e-6f);
        EXPECT_NEAR(g, c.expected, 1e-6f);
        EXPECT_NEAR(b, c.expected, 1e-6f);
        EXPECT_EQ(integrator.irradianceCalls.load(), c.asksIrradiance ? 1 : 0);
    }
}

TEST(LightIntegratorBase, DefaultsAskForNothingAndClearExactlyTheBands)
{
    FakeIntegrator integrator;
    EXPECT_FALSE(integrator.needsEmission());
    EXPECT_FALSE(integrator.hasVertexPrepass());
    EXPECT_FALSE(integrator.hasPointCloudPrepass());
    EXPECT_FALSE(integrator.hasFramePrepass());
    EXPECT_FALSE(integrator.needsFinalize());
    EXPECT_EQ(integrator.createEmissionCommand(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(integrator.createVertexPrepass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(integrator.createPointCloudPrepass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(integrator.createFramePrepass(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(integrator.createFinalizeCommand(nullptr), nullptr);
    // Non-zero start values prove that getStatistics writes both outputs.
    uint32_t points = 7, size = 7;
    integrator.getStatistics(points, size);
    EXPECT_EQ(points, 0u);
    EXPECT_EQ(size, 0u);

    for (int32_t bands : {3, 2, 0, -1}) {
        SCOPED_TRACE(bands);
        // Three bands fill 9 coefficients; the tenth float is a guard that must keep its 5 for
        // every band count.
        float buffers[3][10];
        for (auto& buffer : buffers) {
            std::fill(std::begin(buffer), std::end(buffer), 5.0f);
        }
        ShadingPoint point(nullptr);
        integrator.getRadianceSH(*point.context, nullptr, buffers[0], buffers[1], buffers[2], bands);
        // Squaring alone would turn -1 into 1 and expect a cleared float, so counts of zero or
        // below are mapped to none. Two bands clear 4 of the 10.
        const int cleared = bands > 0 ? bands * bands : 0;
        for (auto& buffer : buffers) {
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(buffer[i], i < cleared ? 0.0f : 5.0f) << i;
            }
        }
    }
}

} // namespace
