#include "photon/photonmapbase.h"

#include "gi/cachesettings.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/lightaccount.h"
#include "gi/lightrecord.h"
#include "platform/log.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "shading/photonemitter.h"
#include "shading/photonray.h"
#include "shading/shadercontext.h"

#include <cmath>

namespace zr {

PhotonMapBase::~PhotonMapBase()
{
    delete directLight;
}

bool PhotonMapBase::prepare(Scene* scene, GIManagerImpl* manager)
{
    const uint8_t kind = photonMapType();
    if (scene && kind != PhotonRay::DYNAMIC) {
        // The lights that send this map photons: each under the scale its
        // photons are stored with, and with its links.
        std::vector<const LightSource*> lights;
        recordedIndices.clear();
        if (const LightSet* set = scene->getLightSet()) {
            for (const LightSource* light : set->lights) {
                if (light && light->photonEmitter && light->photonEmitter->photonCount(kind) > 0) {
                    lights.push_back(light);
                    recordedIndices.push_back(light->index);
                }
            }
        }
        const int32_t minDepth = kind == PhotonRay::GLOBAL && manager ? manager->settings.globalPhotonMapMinDepth.value
                                                                      : 1;
        const uint32_t scaleRay = kind == PhotonRay::GLOBAL ? RAY_FINAL_GATHER : RAY_PHOTON;
        const bool shadowsIgnoreLinks = manager && manager->shadowsIgnoreLightLinks;
        RecordedKind held;
        held.direct = minDepth < 1;
        held.photons = true;
        runRecord = recordSceneLights(*scene, lights, scaleRay, held, shadowsIgnoreLinks);
        if (manager) {
            const GISettingsBase& gi = manager->settings;
            recordHeldSettings(*runRecord, kind == PhotonRay::CAUSTIC ? CachedFile::CausticsPhotonMap
                    : gi.globalPhotonMapAlgorithm.getValue() == PhotonMapType::Grid ? CachedFile::GridPhotonMap
                                                                                   : CachedFile::StandardPhotonMap,
                gi);
        }
    }
    if (!manager || directLight) {
        return true;
    }
    const auto& s = manager->settings;
    const uint32_t type = kind == PhotonRay::GLOBAL ? uint32_t(LightIntegratorType::GlobalPhotonMap)
        : kind == PhotonRay::DYNAMIC               ? uint32_t(LightIntegratorType::DynamicPhotonMap)
                                                   : uint32_t(LightIntegratorType::None);
    const bool completesAnother = s.secondaryIntegrator.getValue() == type && primaryIntegratorRead(s) != type;
    const bool readAsPrimary = primaryIntegratorRead(s) == type;
    if (type != LightIntegratorType::None &&
        (completesAnother || (readAsPrimary && type == LightIntegratorType::GlobalPhotonMap))) {
        // The surface's own shading under the lights: no photon map stands
        // in for the direct light (the global map keeps photons from their
        // first bounce on, the dynamic one holds a light of its own). The
        // global map read as the primary adds it at the hits of the
        // outputs' gathers, as a texture bake adds it beside the map.
        directLight = new DirectLightLi();
        directLight->prepare(scene, manager);
    }
    return true;
}

void PhotonMapBase::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g,
    float& b)
{
    r = g = b = 0.0f;
    if (!directLight || !lightsByItsOwnLight()) {
        LightIntegrator::getDiffuseRadiance(context, options, r, g, b);
    }
    if (!directLight) {
        return;
    }
    // The direct light is not indirect light: the GI light must not answer
    // it from this map again.
    context.giEnabled = false;
    float direct[3] = {0.0f, 0.0f, 0.0f};
    directLight->getDiffuseRadiance(context, options, direct[0], direct[1], direct[2]);
    context.giEnabled = true;
    r += direct[0];
    g += direct[1];
    b += direct[2];
}

LightHolding PhotonMapBase::holdingOf(const LightSource& light) const
{
    const uint8_t kind = photonMapType();
    if (kind == PhotonRay::DYNAMIC) {
        return {false, false};
    }
    if (!emitted && !loadedRecord) {
        // Read from a file that records no photon's light.
        const bool sends = light.photonEmitter && light.photonEmitter->photonCount(kind) > 0;
        return {false, sends && maxPhotonLuminance > 0.0f};
    }
    return {false, light.index < heldLights.size() && heldLights[light.index] != 0};
}

bool PhotonMapBase::lightsByItsOwnLight() const
{
    return photonMapType() == PhotonRay::DYNAMIC;
}

void PhotonMapBase::noteLightBatch(uint32_t lightIndex, bool positivePower)
{
    if (lightIndex >= heldLights.size()) {
        heldLights.resize(size_t(lightIndex) + 1, 0);
    }
    heldLights[lightIndex] = heldLights[lightIndex] || positivePower ? 1 : 0;
}

void PhotonMapBase::emissionDone()
{
    emitted = true;
}

std::string PhotonMapBase::heldLightRecord() const
{
    if (!runRecord) {
        return std::string();
    }
    LightRecord record = *runRecord;
    for (size_t i = 0; i < record.lights.size() && i < recordedIndices.size(); ++i) {
        const uint32_t index = recordedIndices[i];
        record.lights[i].held = index < heldLights.size() && heldLights[index] != 0;
    }
    return encodeLightRecord(record);
}

bool PhotonMapBase::acceptsFileRecord(const std::string& file, const FileLightRecord& record, bool beside)
{
    if (!runRecord) {
        return true;
    }
    const std::string what = photonMapType() == PhotonRay::CAUSTIC ? "Caustics photon map file" : "Photon map file";
    std::optional<LightRecord> held;
    // Maps are read only under Reuse: a file of other light is left as it
    // is.
    if (!fileHoldsRunsLight(what, file, record, *runRecord, true, beside, &held)) {
        leaveFileAsItIs();
        return false;
    }
    if (!held) {
        loadedRecord = false;
        return true;
    }
    // The lights of the record are this run's, by name, in its order.
    std::vector<uint8_t> fromFile;
    for (size_t i = 0; i < runRecord->lights.size() && i < recordedIndices.size(); ++i) {
        bool holds = false;
        for (const RecordedLight& light : held->lights) {
            holds = holds || (light.name == runRecord->lights[i].name && light.held);
        }
        const uint32_t index = recordedIndices[i];
        if (index >= fromFile.size()) {
            fromFile.resize(size_t(index) + 1, 0);
        }
        fromFile[index] = holds ? 1 : 0;
    }
    heldLights = std::move(fromFile);
    loadedRecord = true;
    return true;
}

float PhotonMapBase::defaultRadius(int32_t photons, float maxLuminance)
{
    const float root = std::sqrt(float(photons) * maxLuminance / 0.05f);
    return float(double(root) * (1.0 / 3.141592653589793));
}

float PhotonMapBase::searchRadius(const LightIntegrator::SamplingOptions* options) const
{
    // Photon maps are only ever handed their own options.
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    if (!o) {
        return defaultRadius(0, maxPhotonLuminance);
    }
    return o->radius > 0.0f ? o->radius : defaultRadius(o->photons, maxPhotonLuminance);
}

} // namespace zr
