/*
 * Turns a material and a mesh's UV set names into the material that mesh is to use, with the
 * variant shader's own name as the key for reuse in the converter.
 */
#include "sceneio/uvboundmaterial.h"

#include "scene/materialinterface.h"
#include "sceneio/materialconverter.h"
#include "shading/defaultphotonshader.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

MaterialInterface* bindMaterialToUVSets(MaterialInterface* material, const std::vector<std::string>& uvSetNames,
    MaterialConverterInterface& converter)
{
    if (!material || !material->surfaceShader)
        return material;
    SurfaceShaderInterface* variant = material->surfaceShader->createUVOverride(uvSetNames);
    if (!variant)
        return material;
    // The lookup has to follow the creation, since the key is the name of the finished variant.
    if (MaterialInterface* registered = converter.findMaterial(variant->getName())) {
        delete variant;
        return registered;
    }
    auto* photon = new DefaultPhotonShader(variant, variant->getName() + "_photon");
    auto* bound = new MaterialInterface(variant->getName(), variant, photon, nullptr);
    converter.registerMaterial(bound);
    return bound;
}

} // namespace zr
