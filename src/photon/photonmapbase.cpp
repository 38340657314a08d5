#include "photon/photonmapbase.h"

#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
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
    if (s.secondaryIntegrator.getValue() == LightIntegratorType::GlobalPhotonMap &&
        s.primaryIntegrator.getValue() != LightIntegratorType::GlobalPhotonMap) {
        // The surface's own shading under the lights, unless the map keeps
        // the photons' first hits (a minimum depth of 0 set by hand): those
        // are then the direct light of the lights that sent them, and only
        // what the surface emits is added.
        directLight = s.globalPhotonMapMinDepth.value <= 0 ? static_cast<LightIntegrator*>(new DirectLightGIOnlyLi())
                                                           : new DirectLightLi();
        directLight->prepare(scene, manager);
    }
    return true;
}

void PhotonMapBase::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g,
    float& b)
{
    LightIntegrator::getDiffuseRadiance(context, options, r, g, b);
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

bool PhotonMapBase::holdsLightOf(const LightSource& light) const
{
    const uint8_t kind = photonMapType();
    if (kind == PhotonRay::DYNAMIC) {
        return true;
    }
    return light.photonEmitter && light.photonEmitter->photonCount(kind) > 0;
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
