/*
 * Finds materials and shaders by name and deletes everything it was ever handed. Lookup and
 * ownership are kept apart: the tables hold the first object bound to each name, while the refused
 * and adopted lists also remember objects that got no name. The destructor gathers the pointers
 * from all of these into sets, so an object reached by several ways is deleted once.
 */
#include "sceneio/materialregistry.h"

#include "scene/displacementshaderinterface.h"
#include "scene/materialinterface.h"
#include "shading/surfaceshaderinterface.h"

#include <set>

namespace zr {

namespace {

// An entry that exists but holds null counts as free. An object that finds its name taken is
// dropped here without a trace, so the caller must see to its ownership.
template <typename T>
void bindFree(std::map<std::string, T*>& table, const std::string& key, T* object)
{
    if (!object)
        return;
    T*& slot = table[key];
    if (!slot)
        slot = object;
}

} // namespace

MaterialRegistry::~MaterialRegistry()
{
    // A shader may be named in a table, pointed to by several materials, or
    // left out of the tables when its name was taken: collect each once.
    std::set<ShaderInterfaceBase*> objects;
    // No table holds displacement shaders; they are reached only through the materials, and are
    // deleted through their own type.
    std::set<DisplacementShaderInterface*> displacements;
    auto collectMaterial = [&](MaterialInterface* material) {
        if (!material)
            return;
        objects.insert(material);
        objects.insert(material->surfaceShader);
        objects.insert(material->photonShader);
        objects.insert(material->environmentShader);
        displacements.insert(material->displacementShader);
    };
    for (auto& entry : materials)
        collectMaterial(entry.second);
    for (MaterialInterface* material : refused)
        collectMaterial(material);
    for (auto& entry : surfaceShaders)
        objects.insert(entry.second);
    for (auto& entry : photonShaders)
        objects.insert(entry.second);
    for (auto& entry : environmentShaders)
        objects.insert(entry.second);
    objects.insert(adopted.begin(), adopted.end());
    objects.erase(nullptr);
    displacements.erase(nullptr);
    // Deleting starts only when collecting is done, since collecting reads the materials'
    // pointers. The set is not ordered by use, so a shader may be gone before the material that
    // points to it.
    for (ShaderInterfaceBase* object : objects)
        delete object;
    for (DisplacementShaderInterface* displacement : displacements)
        delete displacement;
}

void MaterialRegistry::registerMaterial(MaterialInterface* material)
{
    if (!material)
        return;
    MaterialInterface*& slot = materials[material->getName()];
    if (slot) {
        // Registering the same material twice also ends here, which does no harm: the destructor's
        // set holds it once.
        refused.push_back(material);
        return;
    }
    slot = material;
    // A shader whose name is taken needs no adopting here, because the destructor reaches it
    // through its material.
    if (material->surfaceShader)
        bindFree(surfaceShaders, material->surfaceShader->getName(), material->surfaceShader);
    if (material->environmentShader)
        bindFree(environmentShaders, material->environmentShader->getName(), material->environmentShader);
    if (material->photonShader)
        bindFree(photonShaders, material->photonShader->getName(), material->photonShader);
}

MaterialInterface* MaterialRegistry::findMaterial(const std::string& name) const
{
    auto found = materials.find(name);
    return found == materials.end() ? nullptr : found->second;
}

void MaterialRegistry::bindSurfaceShader(SurfaceShaderInterface* shader)
{
    if (!shader)
        return;
    // Adopted whether or not the name was free, so a shader that loses its name is still deleted.
    bindFree(surfaceShaders, shader->getName(), shader);
    adopt(shader);
}

void MaterialRegistry::bindEnvironmentShader(const std::string& key, EnvironmentShaderInterface* shader)
{
    bindFree(environmentShaders, key, shader);
    adopt(shader);
}

void MaterialRegistry::adopt(ShaderInterfaceBase* object)
{
    if (object)
        adopted.push_back(object);
}

} // namespace zr
