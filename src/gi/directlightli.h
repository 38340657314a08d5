// The integrators for points where no indirect light is estimated: the
// surface's own shading under the scene's lights, or its emission alone.
// Neither reports irradiance.
#pragma once

#include "gi/lightintegrator.h"

namespace zr {

class DirectLightLi : public LightIntegrator {
public:
    DirectLightLi() : LightIntegrator("DirectLight") {}

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    void getIrradiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g, float& b) override;
    // The colour the material's surface shader gives the point, without
    // alpha.
    void getDiffuseRadiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
        float& b) override;
    // Its irradiance is none: it holds nothing of any light.
    LightHolding holdingOf(const LightSource& light) const override
    {
        (void)light;
        return {false, false};
    }
    LightHolding holdingOfEnvironment() const override { return {false, false}; }

    // Never read; kept as the integrator's default options.
    SamplingOptions options;
};

// The direct part of the path tracer cache when it caches the direct light
// itself: only what the surface emits, unscaled.
class DirectLightGIOnlyLi : public DirectLightLi {
public:
    void getDiffuseRadiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
        float& b) override;
};

// The shade colour of the context's hit by its surface shader (black start
// colour); shared by the integrators that shade a point directly.
void shadeDirect(ShaderContext& context, float& r, float& g, float& b);

} // namespace zr
