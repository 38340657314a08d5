#include "photon/photonmapbase.h"

#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/lightaccount.h"
#include "scene/lightsource.h"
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
    if (!manager || directLight) {
        return true;
    }
    const auto& s = manager->settings;
    const uint8_t kind = photonMapType();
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
    if (!emitted) {
        // Read from a file, which keeps no photon's light.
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
