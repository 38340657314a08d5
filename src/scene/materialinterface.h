// A material: the shaders that act at a surface, under one name. It never
// owns or deletes its shaders.
#pragma once

#include "scene/shaderinterface.h"

namespace zr {

class DisplacementShaderInterface;
class SurfaceShaderInterface;

class MaterialInterface : public ShaderInterfaceBase {
public:
    MaterialInterface(const std::string& name_, SurfaceShaderInterface* surface, PhotonShaderInterface* photon,
        DisplacementShaderInterface* displacement)
        : ShaderInterfaceBase(name_), surfaceShader(surface), displacementShader(displacement),
          photonShader(photon)
    {
    }

    SurfaceShaderInterface* surfaceShader;
    DisplacementShaderInterface* displacementShader;
    void* reserved = nullptr;
    PhotonShaderInterface* photonShader;
    EnvironmentShaderInterface* environmentShader = nullptr;
};

} // namespace zr
