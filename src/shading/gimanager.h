// The object that chooses the GI integrator per ray type; the gathers ask it
// for the radiance a gather ray brings back.
#pragma once

#include "config/instantiator.h"
#include "platform/color.h"
#include "schema/gisettings.h"

#include <cstdint>

namespace zr {

class ShaderContext;
class ShadingSampleInterface;

class GIManager {
public:
    GIManager() = default;
    virtual ~GIManager() = default;
    GIManager(const GIManager&) = delete;
    GIManager& operator=(const GIManager&) = delete;

    // Clears the colour, then the integrator of the context's ray type
    // writes the diffuse radiance at the context's shading point; at a
    // gather ray's hit the primary integrator, as it holds the light there.
    virtual void getDiffuseRadiance(ShaderContext& context, Color& out) = 0;
    // Clears the colour, then the integrator of the context's ray type
    // writes the irradiance at the shading point, and the caustics map adds
    // its share. The GI light builds its contribution from it.
    virtual void getIrradiance(ShaderContext& context, Color& out) = 0;
    // Clears the three bands x bands arrays, then the integrator writes the
    // dynamic illumination's spherical-harmonics coefficients there.
    virtual void getDynamicSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands) = 0;
    // Clears the three bands x bands arrays, then the integrator of the
    // context's ray type writes the radiance's spherical-harmonics
    // coefficients at the context's shading point there.
    virtual void getRadianceSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands) = 0;
    // The material's GI rules applied to the colours that GI sees of it: its
    // diffuse boost, its specular scale, then the settings' material
    // clamping. The manager of the GI integrators supplies them; here the
    // colours stay as they are.
    virtual void adjustGIMaterialColors(const ShadingSampleInterface& sample, Color& diffuse, Color& specular) const
    {
        (void)sample;
        (void)diffuse;
        (void)specular;
    }

    ZRCComplexTypeInstantiator<GISettingsBase> settings;
};

} // namespace zr
