// The GI manager: settings corrections, per-shape override records, query
// routing and the log helpers.
#include "gi/gimanagerimpl.h"
#include "gi/shapegioverrides.h"
#include "gitest.h"
#include "scenetest.h"
#include "schema/aosettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace zr;
using gitest::ShadingPoint;

using Settings = ZRCComplexTypeInstantiator<GISettingsBase>;

TEST(GIManagerSettings, CorrectionsTable)
{
    struct Case {
        const char* name;
        void (*set)(GISettingsBase&);
        void (*check)(const GISettingsBase&);
    };
    const Case cases[] = {
        {"AO influence above 1", [](GISettingsBase& s) { s.fgAOInfluence.value = 1.5f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOInfluence.value, 1.0f); }},
        {"AO influence below 0", [](GISettingsBase& s) { s.fgAOInfluence.value = -0.2f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOInfluence.value, 0.0f); }},
        {"falloff exponent 0", [](GISettingsBase& s) { s.fgFalloffExponent.value = 0.0f; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgFalloffExponent.value, 1e-5f); }},
        {"global accuracy 0.999",
            [](GISettingsBase& s) {
                s.globalPhotonMapAccuracy.value = 0.999f;
                s.globalPhotonMapPhotons.value = 12345;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapPhotons.value, 299); }},
        {"global accuracy 1", [](GISettingsBase& s) { s.globalPhotonMapPhotons.value = 7; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapPhotons.value, 300); }},
        {"caustics and dynamic counts",
            [](GISettingsBase& s) {
                s.causticsPhotonMapAccuracy.value = 0.5f;
                s.dynamicPhotonMapAccuracy.value = 2.0f;
            },
            [](const GISettingsBase& s) {
                EXPECT_EQ(s.causticsPhotonMapPhotons.value, 50);
                EXPECT_EQ(s.dynamicPhotonMapPhotons.value, 600);
            }},
        {"light leak raises depth 2 to 3",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.fgDepth.value = 2;
            },
            [](const GISettingsBase& s) {
                EXPECT_TRUE(s.fgLightLeakReduction.value);
                EXPECT_EQ(s.fgDepth.value, 3u);
            }},
        {"light leak keeps depth 5",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.fgDepth.value = 5;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgDepth.value, 5u); }},
        {"light leak off under a Monte Carlo secondary",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.fgDepth.value = 2;
                s.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
            },
            [](const GISettingsBase& s) {
                EXPECT_FALSE(s.fgLightLeakReduction.value);
                EXPECT_EQ(s.fgDepth.value, 2u);
            }},
        {"light leak off under a path tracer primary",
            [](GISettingsBase& s) {
                s.fgLightLeakReduction.value = true;
                s.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
            },
            [](const GISettingsBase& s) { EXPECT_FALSE(s.fgLightLeakReduction.value); }},
        {"None and None switch GI off",
            [](GISettingsBase& s) {
                s.enableGI.value = true;
                s.primaryIntegrator.setValue(LightIntegratorType::None);
                s.secondaryIntegrator.setValue(LightIntegratorType::None);
            },
            [](const GISettingsBase& s) { EXPECT_FALSE(s.enableGI.value); }},
        {"final gather is never secondary",
            [](GISettingsBase& s) { s.secondaryIntegrator.setValue(LightIntegratorType::FinalGather); },
            [](const GISettingsBase& s) {
                EXPECT_EQ(s.secondaryIntegrator.getValue(), uint32_t(LightIntegratorType::None));
            }},
        {"min depth 0 for cached direct light in a secondary global map",
            [](GISettingsBase& s) {
                s.globalPhotonMapCacheDirectLight.value = true;
                s.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                s.globalPhotonMapMinDepth.value = 4;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 0); }},
        {"min depth 1 otherwise", [](GISettingsBase& s) { s.globalPhotonMapMinDepth.value = 4; },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 1); }},
        {"min depth kept when overridden",
            [](GISettingsBase& s) {
                s.globalPhotonMapOverrideMinDepth.value = true;
                s.globalPhotonMapMinDepth.value = 4;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.globalPhotonMapMinDepth.value, 4); }},
        {"no GI instance: AO distance infinite",
            [](GISettingsBase& s) {
                s.fgMaxRayLength.value = 0.0f;
                s.fgAOMaxDistance.value = 0.0f;
            },
            [](const GISettingsBase& s) {
                EXPECT_EQ(s.fgAOMaxDistance.value, std::numeric_limits<float>::infinity());
                EXPECT_EQ(s.fgMaxRayLength.value, 0.0f);
            }},
        {"AO distance from the max ray length",
            [](GISettingsBase& s) {
                s.fgMaxRayLength.value = 7.0f;
                s.fgAOMaxDistance.value = -1.0f;
            },
            [](const GISettingsBase& s) { EXPECT_EQ(s.fgAOMaxDistance.value, 7.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings source;
        source.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
        source.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
        c.set(source);
        Scene scene;
        GIManagerImpl gi(&scene, source, nullptr);
        c.check(gi.settings);
    }
}

TEST(GIManagerSettings, TypeFlagsHoldExactlyTheConfiguredTypes)
{
    Settings source;
    source.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    source.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    GIManagerImpl gi(nullptr, source, nullptr);
    for (uint32_t t = 0; t < GIManagerImpl::INTEGRATOR_TYPE_COUNT; ++t) {
        const auto type = LightIntegratorType::Value(t);
        EXPECT_EQ(gi.isPrimaryType(type), t == LightIntegratorType::MonteCarlo) << t;
        EXPECT_EQ(gi.isSecondaryType(type), t == LightIntegratorType::GlobalPhotonMap) << t;
    }
}

TEST(GIManagerOverrides, RecordOfTheRightTypeOnlyWithAnErrorOtherwise)
{
    Shape plain("plain", nullptr);
    Shape good("good", nullptr);
    Shape box("box", nullptr);
    auto* record = new ZRCComplexTypeInstantiator<ShapeGIOverridesBase>();
    good.setMetaData("ShapeGIOverrides", record);
    box.setMetaData("ShapeGIOverrides", new ZRCComplexTypeInstantiator<AOSettingsBase>());

    scenetest::LogCapture log;
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&plain), nullptr);
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&good), record);
    EXPECT_EQ(GIManagerImpl::getShapeGIOverrides(&box), nullptr);
    const std::string& text = log.text();
    EXPECT_EQ(text, "[ERROR]    ShapeGIOverrides meta data in shape box has incorrect type\n");
}

TEST(GIManagerLog, LogLinesLogsOnlyNewlineEndedLines)
{
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"a\nb", "[INFO]     a\n"},
        {"a\nb\n", "[INFO]     a\n[INFO]     b\n"},
        {"", ""},
        {"\n", "[INFO]     \n"},
        {"no newline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scenetest::LogCapture log;
        logLines(LOG_INFO, 6, c.text);
        EXPECT_EQ(log.text(), c.logged);
    }
}

} // namespace
