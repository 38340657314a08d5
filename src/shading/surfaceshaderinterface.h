// The surface shaders that materials bind: they colour surface hits and hand
// out the material's shading sample.
#pragma once

#include "platform/color.h"
#include "scene/shaderinterface.h"
#include "shading/shadingsample.h"

#include <string>
#include <vector>

namespace zr {

class ShaderContext;

// Colours surface hits and hands out the material's shading sample.
class SurfaceShaderInterface : public ShaderInterfaceBase {
public:
    // Takes ownership of the sample (may be null).
    SurfaceShaderInterface(const std::string& name_, ShadingSampleInterface* sample_)
        : ShaderInterfaceBase(name_), sample(sample_)
    {
    }
    ~SurfaceShaderInterface() override { delete sample; }
    SurfaceShaderInterface(const SurfaceShaderInterface&) = delete;
    SurfaceShaderInterface& operator=(const SurfaceShaderInterface&) = delete;

    // The colour at the context's shading point as its ray sees it.
    virtual void shade(ShaderContext& context, Color& out) const = 0;
    // What a ray passing through the surface is multiplied by: black blocks.
    virtual void getTransparency(ShaderContext& context, Color& out) const = 0;
    // The value of the shadow pass at the shading point.
    virtual void shadeShadow(ShaderContext& context, Color& out) const = 0;
    // A copy whose texture channels read the named uv sets, or null when
    // none is needed.
    virtual SurfaceShaderInterface* createUVOverride(const std::vector<std::string>& uvSetNames) const
    {
        (void)uvSetNames;
        return nullptr;
    }

    ShadingSampleInterface* getSample() const { return sample; }

    // Indirect light reads the surface's diffuse colour.
    bool giEnabled = true;
    // Projection maps aim photons at shapes of this shader.
    bool photonProjectionTarget = true;
    // Rays that may pass surfaces stop here at once.
    bool opaque = false;
    // Owned.
    ShadingSampleInterface* sample;
};

} // namespace zr
