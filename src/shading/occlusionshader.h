// The surface shader of the "ambientOcclusion" material: a point's ambient
// occlusion as grey, or its bent normal as a colour with the occlusion in
// alpha, from an occlusion integrator configured by the AO settings.
#pragma once

#include "scene/boundingbox.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

class AOSettingsBase;
class GatherEventHandler;
class OcclusionIntegrator;

class OcclusionShader final : public SurfaceShaderInterface {
public:
    // Asks the integrators' creation hook for the integrator and prepares it
    // for the scene box; the adaptive one registers its callbacks with the
    // handler (may be null) under the shader's name. Without a hook it logs
    // once and shades black.
    OcclusionShader(const std::string& name, const BoundingBox& sceneBounds, const AOSettingsBase& settings,
        GatherEventHandler* handler);
    ~OcclusionShader() override;

    void shade(ShaderContext& context, Color& out) const override;
    void getTransparency(ShaderContext& context, Color& out) const override;
    void shadeShadow(ShaderContext& context, Color& out) const override;

    // Owned; null without a creation hook.
    OcclusionIntegrator* integrator = nullptr;
    bool bentNormalOutput;
};

} // namespace zr
