// The material converter's tables of materials and shaders by name, and the
// ownership of everything handed to them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zr {

class EnvironmentShaderInterface;
class MaterialInterface;
class PhotonShaderInterface;
class ShaderInterfaceBase;
class SurfaceShaderInterface;

// Names match exactly; the first object bound to a name stays bound. Not
// safe for concurrent use: callers on several threads lock around it.
class MaterialRegistry {
public:
    MaterialRegistry() = default;
    // Deletes, once each, every material handed to registerMaterial (kept
    // or refused), every shader they point to or the tables hold, and every
    // adopted object. Materials never delete their shaders themselves.
    ~MaterialRegistry();
    MaterialRegistry(const MaterialRegistry&) = delete;
    MaterialRegistry& operator=(const MaterialRegistry&) = delete;

    // Binds the material under its name, then each of its shaders under the
    // shader's own name where that name is free. A name already bound
    // refuses the whole material: nothing is bound, but the registry still
    // deletes it (and its shaders) at the end. Null is ignored.
    void registerMaterial(MaterialInterface* material);
    // The material bound to the name, or null.
    MaterialInterface* findMaterial(const std::string& name) const;
    // Binds a shader made on its own; a name already bound keeps its shader.
    void bindSurfaceShader(SurfaceShaderInterface* shader);
    void bindEnvironmentShader(const std::string& key, EnvironmentShaderInterface* shader);
    // Takes over an object no table names.
    void adopt(ShaderInterfaceBase* object);

    std::map<std::string, MaterialInterface*> materials;
    std::map<std::string, SurfaceShaderInterface*> surfaceShaders;
    std::map<std::string, PhotonShaderInterface*> photonShaders;
    std::map<std::string, EnvironmentShaderInterface*> environmentShaders;

private:
    std::vector<MaterialInterface*> refused;
    std::vector<ShaderInterfaceBase*> adopted;
};

} // namespace zr
