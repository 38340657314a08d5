// The named shader objects that materials bind together, as the scene holds
// them: the common base, environment shaders and photon shaders. Surface
// shaders, which hand out shading samples, build on the base in the shading
// library. Shaders are built while the scene loads and only read while
// rendering, from every render thread at once.
#pragma once

#include "platform/color.h"

#include <cstdint>
#include <string>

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
