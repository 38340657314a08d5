// Small pieces the final-gather integrators share: options per hit shape,
// the reach of gather rays, the footprint of a ray.
#pragma once

#include "gi/lightintegrator.h"
#include "shading/gatherparameters.h"

#include <cstdint>
#include <map>

namespace zr {

class GIManagerImpl;
class GISettingsBase;
class Scene;
class Shape;
struct Ray;

// The options the map holds for the shape of the context's hit instance,
// else `fallback`.
const LightIntegrator::SamplingOptions* optionsForHit(
    const std::map<const Shape*, LightIntegrator::SamplingOptions*>& overrides,
    const LightIntegrator::SamplingOptions* fallback, const ShaderContext& context);

// The diagonal of the box of the instances whose render flags share a bit
// with `mask`, padded by 0.01; infinite when none does.
float instanceBoundsDiagonal(const Scene& scene, uint32_t mask);

// `configured` when it is above 0, else the diagonal of the GI instances'
// box (CastGI or ReceiveGI, plus `extraMask`).
float gatherRayLength(const Scene& scene, float configured, uint32_t extraMask = 0);

// The indirect-illumination gather of a final gather at gather depth d:
// `rays` halved per level as the maximum, 30% of them as cells, the frame
// `space`, reach and fading and occlusion mapping from the GI settings.
GatherParameters finalGatherParameters(const GISettingsBase& gi, int32_t d, uint32_t rays, float maxRayLength,
    bool clamp, uint32_t space);

// The area of the ray's footprint: |dPdx x dPdy|.
float footprintArea(const Ray& ray);

// Whether the caches hand gather hits beyond a radius to the secondary
// integrator: fgLightLeakReduction with a global photon map or path tracer
// secondary.
bool lightLeakActive(const GISettingsBase& gi, const LightIntegrator* secondary);

// That radius: fgLightLeakRadius when above 0; else under a global photon
// map its radius, or when none is set one derived from the photon count and
// the map's brightest photon; under a path tracer the cache's filter size
// in point spacings (of a scene without instances when `scene` is null).
float lightLeakRadius(const GISettingsBase& gi, const LightIntegrator* secondary, const Scene* scene);

// The radiance a gather ray meets at a hit that a depth cache answers: the
// hit's shaded colour; or, when the cache holds direct light too, the GI
// reflectance (less what the surface transmits) times the cache's
// irradiance over pi, plus the emission GI sees.
void depthCacheRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    LightIntegrator& depthCache, const GIManagerImpl& manager, bool cacheDirectLight, float& r, float& g, float& b);

} // namespace zr
