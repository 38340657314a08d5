/*
 * Holds the calculations that the GI integrators share around a gather: choosing a shape's
 * options, setting ray lengths and sample counts, measuring a ray's footprint, sizing the light
 * leak radius and shading a hit from a depth cache. The functions keep no state and work from the
 * settings, scene and context passed in. Distances left unset in the settings are derived from the
 * scene bounds or, for a photon map, from its photons.
 */
#include "gi/integratorsupport.h"

#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/photonmap.h"
#include "gi/pointspacing.h"
#include "platform/rayhelpers.h"
#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "schema/gisettings.h"
#include "shading/colorops.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"

#include <cmath>

namespace zr {

// Overrides are keyed by shape, so instances sharing a shape share its options. The fallback
// answers when there is no hit, no instance or no entry for the shape.
const LightIntegrator::SamplingOptions* optionsForHit(
    const std::map<const Shape*, LightIntegrator::SamplingOptions*>& overrides,
    const LightIntegrator::SamplingOptions* fallback, const ShaderContext& context)
{
    if (!overrides.empty() && context.hit && context.hit->instance) {
        const auto it = overrides.find(context.hit->instance->shape);
        if (it != overrides.end()) {
            return it->second;
        }
    }
    return fallback;
}

float instanceBoundsDiagonal(const Scene& scene, uint32_t mask)
{
    BoundingBox box;
    scene.getInstanceBounds(RenderStats(mask), box);
    // The empty box's extents overflow to infinity, and so does the result.
    const float dx = box.max.x - box.min.x;
    const float dy = box.max.y - box.min.y;
    const float dz = box.max.z - box.min.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Zero or a negative length means unset. The diagonal then serves, because no two points inside
// the bounds lie further apart, so a gather ray of that length can reach any of the geometry they
// enclose.
float gatherRayLength(const Scene& scene, float configured, uint32_t extraMask)
{
    if (configured > 0.0f) {
        return configured;
    }
    return instanceBoundsDiagonal(scene, RF_CAST_GI | RF_RECEIVE_GI | extraMask);
}

GatherParameters finalGatherParameters(const GISettingsBase& gi, int32_t d, uint32_t rays, float maxRayLength,
    bool clamp, uint32_t space)
{
    // Monte Carlo paths reach depths where the halving has long run out:
    // no shift of 32 or more.
    const int32_t n = d < 32 ? int32_t(rays) >> d : 0;
    GatherParameters params;
    params.sampleType = GatherSampleType::IndirectIllumination;
    params.space = space;
    // Each depth level halves the rays: 256 rays at depth 2 give 64 here and, with the fraction
    // cut off, a minimum of 19. At depth 9 the shift leaves 0.
    params.maxSamples = uint32_t(n);
    params.minSamples = uint32_t(int32_t(float(n) * 0.3f));
    params.maxRayLength = maxRayLength;
    params.attenuationStart = gi.fgAttenuationStart.value;
    params.attenuationStop = gi.fgAttenuationStop.value;
    params.falloffExponent = gi.fgFalloffExponent.value;
    params.aoMaxDistance = gi.fgAOMaxDistance.value;
    params.aoContrast = gi.fgAOContrast.value;
    params.aoScale = gi.fgAOScale.value;
    params.clamp = clamp;
    params.obeyTransparency = 0;
    return params;
}

// The two position differentials span a parallelogram on the surface, and the length of their
// cross product is its area.
float footprintArea(const Ray& ray)
{
    const float v[6] = {ray.differential.dPdx.x, ray.differential.dPdx.y, ray.differential.dPdx.z,
        ray.differential.dPdy.x, ray.differential.dPdy.y, ray.differential.dPdy.z};
    return crossProductLength(v);
}

bool lightLeakActive(const GISettingsBase& gi, const LightIntegrator* secondary)
{
    // Only these two secondary types have a radius rule in lightLeakRadius, so a new type added
    // here needs a branch there too.
    const uint32_t type = gi.secondaryIntegrator.getValue();
    return gi.fgLightLeakReduction.value && secondary &&
        (type == LightIntegratorType::GlobalPhotonMap || type == LightIntegratorType::PathTracer);
}

float lightLeakRadius(const GISettingsBase& gi, const LightIntegrator* secondary, const Scene* scene)
{
    // A configured radius wins over the derived ones. Otherwise a global photon map uses its own
    // radius or an estimate from its photons, and every other type falls through to the path
    // tracer's spacing.
    if (gi.fgLightLeakRadius.value > 0.0f) {
        return gi.fgLightLeakRadius.value;
    }
    if (gi.secondaryIntegrator.getValue() == LightIntegratorType::GlobalPhotonMap) {
        if (gi.globalPhotonMapRadius.value > 0.0f) {
            return gi.globalPhotonMapRadius.value;
        }
        const auto* map = dynamic_cast<const PhotonMap*>(secondary);
        // A secondary that is null or not a PhotonMap counts as brightness 0, which makes the
        // estimated radius 0.
        const float brightest = map ? map->getMaxPhotonLuminance() : 0.0f;
        // The radius grows with the square root of photon count times peak luminance: 10000
        // photons at 0.0005 give a root of 10 and a radius of about 3.18.
        const float root = std::sqrt(float(gi.globalPhotonMapPhotons.value) * brightest / 0.05f);
        return float(double(root) * 0.318309886183791);
    }
    // The path tracer cache spaces its points from the same box when it is
    // prepared.
    BoundingBox box;
    if (scene) {
        scene->getInstanceBounds(RenderStats(rayTypeMask(RAY_PHOTON)), box);
    }
    return gi.ptFilterSize.value * pointSpacing(gi.ptPointSize.value, box);
}

void depthCacheRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    LightIntegrator& depthCache, const GIManagerImpl& manager, bool cacheDirectLight, float& r, float& g, float& b)
{
    // Without cached direct light the hit is shaded directly and the cache is not asked. The path
    // below reads the hit, its material and its surface shader unchecked, so the caller must
    // supply them all.
    if (!cacheDirectLight) {
        shadeDirect(context, r, g, b);
        return;
    }
    const ShadingIntersection& hit = *context.hit;
    const ShadingSampleInterface& sample = *hit.material->surfaceShader->sample;
    Color D, E, T, unused;
    sample.getDiffuse(D, context);
    sample.getIncandescence(E, context);
    if (!hit.opaque) {
        sample.getTransparency(T, context);
        // Only the light that is not let through can be reflected diffusely: a transparency of
        // 0.75 leaves a quarter of the diffuse colour. This comes before the GI boost, which
        // therefore acts on the reduced colour.
        D = colorops::mul(D, colorops::sub(Color::WHITE, T));
    }
    manager.adjustGIMaterialColors(sample, D, unused);
    E = colorops::mul(E, sample.getEmissiveGIScale() * manager.settings.emissiveScale.value);
    depthCache.getIrradiance(context, options, r, g, b);
    // r, g and b hold the cache's irradiance until here. Diffuse over pi turns it into reflected
    // radiance, and the emission is added on top: a diffuse of 0.5 under an irradiance of 3.14
    // gives about 0.5 plus the emission.
    r = D.r * 0.31830987f * r + E.r;
    g = D.g * 0.31830987f * g + E.g;
    b = D.b * 0.31830987f * b + E.b;
}

} // namespace zr
