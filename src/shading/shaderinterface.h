// The named shader objects that materials bind together.
#pragma once

#include <string>

namespace zr {

// Every shader object is named; derived destructors end here.
class ShaderInterfaceBase {
public:
    explicit ShaderInterfaceBase(const std::string& name_) : name(name_) {}
    virtual ~ShaderInterfaceBase() = default;

    const std::string& getName() const { return name; }

    std::string name;
};

// Colours surface hits.
class SurfaceShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;
};

// Scatters photons at hits of its material.
class PhotonShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // The material reflects or refracts specularly; the photon maps mark
    // shapes with it.
    bool specular = false;
};

} // namespace zr
