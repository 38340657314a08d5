#include "gi/cachesettings.h"

#include "gi/lightaccount.h"
#include "schema/gisettings.h"

#include <locale>
#include <sstream>

namespace zr {

namespace {

// The fewest digits that read back as the very value: two values a reader
// would tell apart never record the same text.
std::string exactText(float value)
{
    std::string text;
    for (int digits = 6; digits <= 9; ++digits) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out.precision(digits);
        out << value;
        text = out.str();
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        float back = 0.0f;
        if (in >> back && back == value) {
            break;
        }
    }
    return text;
}

class Held {
public:
    explicit Held(std::vector<RecordedSetting>& list_) : list(list_) {}

    Held& operator()(const ZRCType<float>& setting) { return add(setting.getName(), exactText(setting.value)); }
    Held& operator()(const ZRCType<bool>& setting)
    {
        return add(setting.getName(), setting.value ? "true" : "false");
    }
    Held& operator()(const ZRCTypeBase& setting) { return add(setting.getName(), setting.toString()); }

private:
    // A setting two parts read (fgDepth) is listed once.
    Held& add(const std::string& name, const std::string& value)
    {
        for (const RecordedSetting& setting : list) {
            if (setting.name == name) {
                return *this;
            }
        }
        list.push_back({name, value});
        return *this;
    }

    std::vector<RecordedSetting>& list;
};

// What materials give bounced light under: every file of bounced light
// holds it.
void materials(Held& held, const GISettingsBase& gi)
{
    held(gi.diffuseBoost)(gi.specularScale)(gi.clampMaterials);
}

void bounces(Held& held, const GISettingsBase& gi)
{
    held(gi.primaryIntensity)(gi.primarySaturation)(gi.secondaryIntensity)(gi.secondarySaturation);
}

// The path tracer cache: its paths (their depth, what they follow, where
// roulette starts: past the final gather's depth where it completes one)
// and its points; with precalculated irradiance the filter is in the file.
// Its preview only draws what the paths found, so it is not held.
void pathTracerBuilt(Held& held, const GISettingsBase& gi)
{
    materials(held, gi);
    bounces(held, gi);
    held(gi.ptDepth)(gi.ptAccuracy)(gi.ptPointSize)(gi.ptNormalThreshold)(gi.ptDiffuseIllum)(gi.ptSpecularIllum)(
        gi.ptTransmissiveIllum)(gi.ptConservativeEnergyLimit)(gi.ptPrecalcIrradiance);
    if (primaryIntegratorRead(gi) != LightIntegratorType::PathTracer) {
        held(gi.fgDepth);
    }
    if (gi.ptPrecalcIrradiance.value) {
        held(gi.ptFilterType)(gi.ptFilterSize);
    }
}

void pathTracerLookup(Held& held, const GISettingsBase& gi)
{
    if (!gi.ptPrecalcIrradiance.value) {
        held(gi.ptFilterType)(gi.ptFilterSize);
    }
    held(gi.ptDefaultColor)(gi.ptCheckVisibility);
}

// A global map: which photons it stores (their depths) and how, in the
// grid its cells; a Standard map's precalculated irradiance its estimate's.
void globalMapBuilt(Held& held, const GISettingsBase& gi, bool grid)
{
    materials(held, gi);
    bounces(held, gi);
    held(gi.globalPhotonMapMaxDepth)(gi.globalPhotonMapMinDepth);
    if (grid) {
        held(gi.globalPhotonMapGridCells);
        return;
    }
    held(gi.globalPhotonMapPrecalcIrradiance);
    if (gi.globalPhotonMapPrecalcIrradiance.value) {
        held(gi.globalPhotonMapPrecalcStep)(gi.globalPhotonMapRadius)(gi.globalPhotonMapPhotons);
    }
}

void globalMapLookup(Held& held, const GISettingsBase& gi)
{
    held(gi.globalPhotonMapAccuracy)(gi.globalPhotonMapRadius)(gi.globalPhotonMapPhotons);
}

void causticsBuilt(Held& held, const GISettingsBase& gi)
{
    materials(held, gi);
    held(gi.causticsIntensity)(gi.causticsSaturation)(gi.causticsPhotonMapMaxDepth);
}

void causticsLookup(Held& held, const GISettingsBase& gi)
{
    held(gi.causticsPhotonMapAccuracy)(gi.causticsPhotonMapPhotons)(gi.causticsPhotonMapRadius)(
        gi.causticsPhotonMapFilterKernel);
}

// What a final gather's rays read at their hits: the secondary integrator
// with all it reads, and the caustics map beside it.
void gatheredSource(Held& held, const GISettingsBase& gi)
{
    held(gi.secondaryIntegrator);
    switch (gi.secondaryIntegrator.getValue()) {
    case LightIntegratorType::PathTracer:
        held(gi.ptCacheDirectLight);
        pathTracerBuilt(held, gi);
        pathTracerLookup(held, gi);
        break;
    case LightIntegratorType::GlobalPhotonMap:
        held(gi.globalPhotonMapAlgorithm);
        globalMapBuilt(held, gi, gi.globalPhotonMapAlgorithm.getValue() == PhotonMapType::Grid);
        globalMapLookup(held, gi);
        break;
    case LightIntegratorType::DynamicPhotonMap:
        held(gi.dynamicPhotonMapTotalPhotons)(gi.dynamicPhotonMapMaxDepth)(gi.dynamicPhotonMapMinDepth)(
            gi.dynamicPhotonMapSHBands)(gi.dynamicPhotonMapSHGatherCells)(gi.dynamicPhotonMapGridCells)(
            gi.dynamicPhotonMapAccuracy)(gi.dynamicPhotonMapPhotons)(gi.dynamicPhotonMapRadius)(
            gi.dynamicPhotonMapPreviewLightDirection);
        break;
    case LightIntegratorType::MonteCarlo: held(gi.mcRays)(gi.mcDepth)(gi.mcMaxRayLength); break;
    default: break;
    }
    held(gi.enableCaustics);
    if (gi.enableCaustics.value) {
        causticsBuilt(held, gi);
        causticsLookup(held, gi);
    }
}

// A final-gather cache's samples: their gathers (rays, depth, reach, what
// they clamp, attenuate and occlude) and what the gathers read. Where
// samples lie and how they are interpolated act at lookup; the preview only
// draws the samples.
void gatherBuilt(Held& held, const GISettingsBase& gi)
{
    materials(held, gi);
    bounces(held, gi);
    held(gi.fgUseLegacy)(gi.fgRays)(gi.fgDepth)(gi.fgMaxRayLength)(gi.fgClampRadiance)(
        gi.fgLightLeakReduction)(gi.fgAttenuationStart)(gi.fgAttenuationStop)(gi.fgFalloffExponent)(
        gi.fgAOInfluence)(gi.fgAOMaxDistance);
    if (gi.fgLightLeakReduction.value) {
        held(gi.fgLightLeakRadius);
    }
    gatheredSource(held, gi);
}

std::string useFileSettingOf(CachedFile kind, const GISettingsBase& gi)
{
    switch (kind) {
    case CachedFile::PathTracerCache: return gi.ptUseFile.getName();
    case CachedFile::GridPhotonMap:
    case CachedFile::StandardPhotonMap: return gi.globalPhotonMapUseFile.getName();
    case CachedFile::CausticsPhotonMap: return gi.causticsPhotonMapUseFile.getName();
    case CachedFile::IrradianceCache:
    case CachedFile::RadianceSHCache: return gi.fgUseFile.getName();
    }
    return std::string();
}

} // namespace

std::vector<RecordedSetting> settingsHeldBy(CachedFile kind, const GISettingsBase& gi)
{
    std::vector<RecordedSetting> list;
    Held held(list);
    switch (kind) {
    case CachedFile::PathTracerCache: pathTracerBuilt(held, gi); break;
    case CachedFile::GridPhotonMap: globalMapBuilt(held, gi, true); break;
    case CachedFile::StandardPhotonMap: globalMapBuilt(held, gi, false); break;
    case CachedFile::CausticsPhotonMap: causticsBuilt(held, gi); break;
    case CachedFile::IrradianceCache:
    case CachedFile::RadianceSHCache: gatherBuilt(held, gi); break;
    }
    return list;
}

void recordHeldSettings(LightRecord& record, CachedFile kind, const GISettingsBase& gi)
{
    record.settingsRecorded = true;
    record.settings = settingsHeldBy(kind, gi);
    record.useFileSetting = useFileSettingOf(kind, gi);
}

} // namespace zr
