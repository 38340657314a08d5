// The one account of which GI settings change what each kind of cache or map
// file holds (its record holds them) and which act only where the file is
// looked up: a table over every setting of the GI group.
#include "gi/cachesettings.h"
#include "config/instantiator.h"
#include "schema/gisettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zr;

constexpr int KINDS = 6;
const CachedFile KIND[KINDS] = {CachedFile::PathTracerCache, CachedFile::GridPhotonMap, CachedFile::StandardPhotonMap,
    CachedFile::CausticsPhotonMap, CachedFile::IrradianceCache, CachedFile::RadianceSHCache};
// The letter of each kind in the table's rows.
const char KIND_LETTER[KINDS + 1] = "PGSCIR";

// The settings of a run that keeps a file of each kind, as the reuse tests
// bake them: the final-gather caches over the path tracer cache.
void runOf(int kind, GISettingsBase& gi)
{
    gi.enableGI.value = true;
    switch (kind) {
    case 1:
    case 2:
        gi.primaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        gi.secondaryIntegrator.setValue(LightIntegratorType::None);
        gi.globalPhotonMapAlgorithm.setValue(kind == 1 ? PhotonMapType::Grid : PhotonMapType::Standard);
        break;
    case 3: gi.enableCaustics.value = true; break;
    case 5: gi.fgUseCache.setValue(FinalGatherCacheType::RadianceSH); break;
    default: break;
    }
}

// Another value of the setting, whatever its type.
void changeSetting(ZRCTypeBase& member)
{
    if (auto* flag = dynamic_cast<ZRCType<bool>*>(&member)) {
        flag->value = !flag->value;
    } else if (auto* count = dynamic_cast<ZRCType<int>*>(&member)) {
        count->value += 1;
    } else if (auto* unsignedCount = dynamic_cast<ZRCType<unsigned int>*>(&member)) {
        unsignedCount->value += 1;
    } else if (auto* number = dynamic_cast<ZRCType<float>*>(&member)) {
        number->value = number->value * 2.0f + 0.5f;
    } else if (auto* text = dynamic_cast<ZRCType<std::string>*>(&member)) {
        text->value += "x";
    } else if (auto* vector = dynamic_cast<ZRCType<Vec3<float>>*>(&member)) {
        vector->value.x += 0.5f;
    } else if (auto* colour = dynamic_cast<ZRCType<_RGB<float>>*>(&member)) {
        colour->value.r += 0.5f;
    } else if (auto* choice = dynamic_cast<ZRCEnumBase*>(&member)) {
        std::vector<std::string> names;
        choice->valueTable()->valueNames(names);
        const std::string now = choice->toString();
        for (const std::string& name : names) {
            if (name != now && choice->setFromString(name)) {
                break;
            }
        }
    } else {
        ADD_FAILURE() << member.getName() << " is of a type the table cannot change";
    }
}

bool sameSettings(const std::vector<RecordedSetting>& a, const std::vector<RecordedSetting>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value) {
            return false;
        }
    }
    return true;
}

struct Row {
    const char* setting;
    // The kinds whose file holds it (letters of KIND_LETTER); the others
    // read their file whatever its value.
    const char* held;
    // Where the setting's effect depends on another: set before the change.
    std::function<void(GISettingsBase&)> before = {};
    // A change of its own where the generic one says too little.
    std::function<void(GISettingsBase&)> change = {};
};

// What materials and bounces give (every file of bounced light), the paths
// and points of the path tracer cache (in a final-gather cache over it, its
// lookup too), which photons a map stores, the gathers of a final-gather
// cache and everything they read. Where samples lie, how a file is
// interpolated and looked up, what names and keeps the files, and what a
// run shows act at lookup.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"enableGI", ""},
        {"enableCaustics", "IR"},
        {"primaryIntegrator", "", {}, [](GISettingsBase& g) { g.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo); }},
        {"primaryIntegrator, to PathTracer (its roulette no longer waits for fgDepth)", "P", {},
            [](GISettingsBase& g) { g.primaryIntegrator.setValue(LightIntegratorType::PathTracer); }},
        {"secondaryIntegrator", "IR"},
        {"eyeRayIntegrator", ""},
        {"refrRayIntegrator", ""},
        {"reflRayIntegrator", ""},
        {"glossyRayIntegrator", ""},
        {"frame", ""},
        {"renderGIPrepassOnly", ""},
        {"prepassMinSampleRate", ""},
        {"prepassMaxSampleRate", ""},
        {"ignoreNonDiffuse", ""},
        {"primaryIntensity", "PGSIR"},
        {"primarySaturation", "PGSIR"},
        {"secondaryIntensity", "PGSIR"},
        {"secondarySaturation", "PGSIR"},
        {"causticsIntensity", "C"},
        {"causticsSaturation", "C"},
        {"diffuseBoost", "PGSCIR"},
        {"specularScale", "PGSCIR"},
        {"emissiveScale", ""}, // in the record's emission digest
        {"clampMaterials", "PGSCIR"},
        {"causticsPhotonMapAccuracy", ""},
        {"causticsPhotonMapPhotons", ""},
        {"causticsPhotonMapRadius", ""},
        {"causticsPhotonMapFilterKernel", ""},
        {"causticsPhotonMapAccuracy, gathered by a final gather", "IR",
            [](GISettingsBase& g) { g.enableCaustics.value = true; },
            [](GISettingsBase& g) { g.causticsPhotonMapAccuracy.value = g.causticsPhotonMapAccuracy.value * 2.0f + 0.5f; }},
        {"causticsPhotonMapUseFile", ""},
        {"causticsPhotonMapFile", ""},
        {"causticsPhotonMapVisualize", ""},
        {"causticsPhotonMapMaxDepth", "C"},
        {"globalPhotonMapAlgorithm", ""},
        {"globalPhotonMapAccuracy", ""},
        {"globalPhotonMapPhotons", ""},
        {"globalPhotonMapRadius", ""},
        {"globalPhotonMapRadius, precalculated irradiance", "S",
            [](GISettingsBase& g) { g.globalPhotonMapPrecalcIrradiance.value = true; },
            [](GISettingsBase& g) { g.globalPhotonMapRadius.value = g.globalPhotonMapRadius.value * 2.0f + 0.5f; }},
        {"globalPhotonMapUseFile", ""},
        {"globalPhotonMapFile", ""},
        {"globalPhotonMapVisualize", ""},
        {"globalPhotonMapMaxDepth", "GS"},
        {"globalPhotonMapMinDepth", "GS"},
        {"globalPhotonMapOverrideMinDepth", ""}, // read through the depth it leaves
        {"globalPhotonMapPrecalcIrradiance", "S"},
        {"globalPhotonMapPrecalcStep", ""},
        {"globalPhotonMapGridCells", "G"},
        {"globalPhotonMapCacheDirectLight", ""}, // the map keeps photons from their first bounce on
        {"dynamicPhotonMapPreviewLightDirection", ""},
        {"dynamicPhotonMapTotalPhotons", ""},
        {"dynamicPhotonMapAccuracy", ""},
        {"dynamicPhotonMapPhotons", ""},
        {"dynamicPhotonMapRadius", ""},
        {"dynamicPhotonMapUseFile", ""},
        {"dynamicPhotonMapFile", ""},
        {"dynamicPhotonMapMaxDepth", ""},
        {"dynamicPhotonMapMinDepth", ""},
        {"dynamicPhotonMapSHBands", ""},
        {"dynamicPhotonMapSHGatherCells", ""},
        {"dynamicPhotonMapGridCells", ""},
        {"dynamicPhotonMapMaxDepth, gathered by a final gather", "IR",
            [](GISettingsBase& g) { g.secondaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap); },
            [](GISettingsBase& g) { g.dynamicPhotonMapMaxDepth.value += 1; }},
        {"fgUseCache", ""},
        {"fgRays", "IR"},
        {"fgDepth", "PIR"},
        {"fgPreview", ""}, // draws the samples, holds nothing
        {"fgUseLegacy", "IR"},
        {"fgInterpolationPoints", ""},
        {"fgContrastThreshold", ""},
        {"fgEstimatePoints", ""},
        {"fgNormalThreshold", ""},
        {"fgGradientThreshold", ""},
        {"fgCheckVisibility", ""},
        {"fgCheckVisibilityDepth", ""},
        {"fgAccuracy", ""},
        {"fgSmooth", ""},
        {"fgDisableMinRadius", ""},
        {"fgUseFile", ""},
        {"fgFile", ""},
        {"fgVisualize", ""},
        {"fgMaxRayLength", "IR"},
        {"fgClampRadiance", "IR"},
        {"fgLightLeakReduction", "IR"},
        {"fgLightLeakRadius", ""},
        {"fgLightLeakRadius, leaks reduced", "IR", [](GISettingsBase& g) { g.fgLightLeakReduction.value = true; },
            [](GISettingsBase& g) { g.fgLightLeakRadius.value = g.fgLightLeakRadius.value * 2.0f + 0.5f; }},
        {"fgExploitFrameCoherence", ""},
        {"fgMaxMovement", ""},
        {"fgCacheDirectLight", ""}, // in the record as the direct light it holds
        {"fgAttenuationStart", "IR"},
        {"fgAttenuationStop", "IR"},
        {"fgFalloffExponent", "IR"},
        {"fgAOInfluence", "IR"},
        {"fgAOScale", ""},
        {"fgAOMaxDistance", "IR"},
        {"fgAOContrast", ""},
        {"fgAOVisualize", ""},
        {"ptPreview", ""}, // draws the paths, holds nothing
        {"ptAccuracy", "PIR"},
        {"ptDepth", "PIR"},
        {"ptPointSize", "PIR"},
        {"ptNormalThreshold", "PIR"},
        {"ptCheckVisibility", "IR"},
        {"ptUseFile", ""},
        {"ptFile", ""},
        {"ptVisualize", ""},
        {"ptFilterType", "PIR"},
        {"ptFilterSize", "PIR"},
        {"ptFilterSize, irradiance not precalculated", "IR",
            [](GISettingsBase& g) { g.ptPrecalcIrradiance.value = false; },
            [](GISettingsBase& g) { g.ptFilterSize.value = g.ptFilterSize.value * 2.0f + 0.5f; }},
        {"ptDiffuseIllum", "PIR"},
        {"ptSpecularIllum", "PIR"},
        {"ptTransmissiveIllum", "PIR"},
        {"ptDefaultColor", "IR"},
        {"ptCacheDirectLight", "IR"}, // the path tracer cache's own record: the direct light it holds
        {"ptConservativeEnergyLimit", "PIR"},
        {"ptPrecalcIrradiance", "PIR"},
        {"mcRays", ""},
        {"mcDepth", ""},
        {"mcMaxRayLength", ""},
        {"mcDepth, gathered by a final gather", "IR",
            [](GISettingsBase& g) { g.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo); },
            [](GISettingsBase& g) { g.mcDepth.value += 1; }},
    };
    return table;
}

TEST(CacheSettings, EachGISettingChangesWhatAFileHoldsOrActsAtLookup)
{
    std::set<std::string> decided;
    for (const Row& row : rows()) {
        const std::string name = row.setting;
        const std::string setting = name.substr(0, name.find(','));
        decided.insert(setting);
        for (int kind = 0; kind < KINDS; ++kind) {
            ZRCComplexTypeInstantiator<GISettingsBase> before, after;
            runOf(kind, before);
            runOf(kind, after);
            if (row.before) {
                row.before(before);
                row.before(after);
            }
            if (row.change) {
                row.change(after);
            } else {
                ZRCTypeBase* member = after.findVariable(setting);
                ASSERT_NE(member, nullptr) << setting;
                changeSetting(*member);
            }
            const bool held = std::string(row.held).find(KIND_LETTER[kind]) != std::string::npos;
            EXPECT_EQ(!sameSettings(settingsHeldBy(KIND[kind], before), settingsHeldBy(KIND[kind], after)), held)
                << name << ", kind " << KIND_LETTER[kind];
        }
    }
    // Every setting of the group is decided, one way or the other.
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    for (const auto& member : gi.members()) {
        EXPECT_EQ(decided.count(member.first), 1u) << member.first << " is in no row";
    }
}

// A float is recorded in the digits that read back as its very value: two
// values a run tells apart are never one record.
TEST(CacheSettings, AFloatIsRecordedExactly)
{
    ZRCComplexTypeInstantiator<GISettingsBase> a, b;
    a.secondaryIntensity.value = 0.1f;
    b.secondaryIntensity.value = std::nextafter(0.1f, 1.0f);
    const std::vector<RecordedSetting> x = settingsHeldBy(CachedFile::PathTracerCache, a);
    const std::vector<RecordedSetting> y = settingsHeldBy(CachedFile::PathTracerCache, b);
    EXPECT_FALSE(sameSettings(x, y));
    for (const RecordedSetting& setting : x) {
        if (setting.name == "secondaryIntensity") {
            EXPECT_EQ(setting.value, "0.1");
        }
    }
}

} // namespace
