// The named shader objects that materials bind together: surface shaders,
// environment shaders and photon shaders. Shaders are built while the scene
// loads and only read while rendering, from every render thread at once.
#pragma once

#include "platform/color.h"
#include "shading/shadingsample.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class ShaderContext;
class PhotonRay;
class PhotonMap;

// Every shader object is named; derived destructors end here.
class ShaderInterfaceBase {
public:
    explicit ShaderInterfaceBase(const std::string& name_) : name(name_) {}
    virtual ~ShaderInterfaceBase() = default;

    const std::string& getName() const { return name; }

    std::string name;
};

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

// Colours rays that leave the scene.
class EnvironmentShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // The colour seen along the context's ray, times its colour weight.
    virtual Color& shade(Color& out, ShaderContext& context) const = 0;
};

// Scatters photons at hits of its material.
class PhotonShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // Lets the photon interact with the context's hit, ending the hit with
    // one outcome of the path; the number of photons stored (0 or 1).
    virtual uint32_t scatterPhoton(ShaderContext& context, PhotonRay& path, PhotonMap& map) const = 0;
    // Whether photons are worth tracing to the material.
    virtual bool affectsPhotons() const { return specular; }

    // The material reflects or refracts specularly; the photon maps mark
    // shapes with it.
    bool specular = false;
};

} // namespace zr
