#include "sceneio/materialconverter.h"

#include "config/assignvisitor.h"
#include "scene/materialinterface.h"
#include "schema/environmentsettings.h"
#include "shading/defaultphotonshader.h"
#include "shading/dummysurfaceshader.h"
#include "shading/environmentshaders.h"
#include "shading/occlusionshader.h"
#include "shading/phongshader.h"
#include "shading/surfaceshaderinterface.h"
#include "texture/texture.h"
#include "texture/texturefactory.h"

#include <cstdio>

namespace zr {

namespace {

const char* const DUMMY_MATERIAL = "ZRDUMMYMATERIAL";
const char* const DUMMY_SHADER = "dummySurfaceShader";
const char* const OCCLUSION_SHADER = "ambientOcclusion";
// The kind of texture image environments are looked up in.
constexpr int32_t PREPASS_MIPMAP_TEXTURE = 4;

std::string formatColor(const Color& c)
{
    char text[128];
    std::snprintf(text, sizeof(text), "(%2.4f, %2.4f, %2.4f, %2.4f)", c.r, c.g, c.b, c.a);
    return text;
}

} // namespace

QMXMaterialConverter::QMXMaterialConverter(const BoundingBox& sceneBounds_, const AOSettingsBase& aoSettings_,
    GatherEventHandler* gatherEventHandler_, TextureFactory* textureFactory_, float inputGamma_)
    : sceneBounds(sceneBounds_), gatherEventHandler(gatherEventHandler_), textureFactory(textureFactory_),
      inputGamma(inputGamma_)
{
    ZRCAssignVisitor assign(&aoSettings_);
    aoSettings.accept(assign);
}

// Defined here because unique_ptr needs the complete ZRTexture type to delete it, and the header
// only declares that type. Members are destroyed in reverse order of declaration, so the registry
// deletes its shaders while their textures still exist.
QMXMaterialConverter::~QMXMaterialConverter() = default;

EnvironmentShaderInterface* QMXMaterialConverter::getConstantEnvironmentShader(const Color& color)
{
    const std::string key = "ConstantEnvShader(" + formatColor(color) + ")";
    auto found = registry.environmentShaders.find(key);
    if (found != registry.environmentShaders.end() && found->second)
        return found->second;
    auto* shader = new ConstantEnvironmentShader(color, inputGamma, key);
    registry.bindEnvironmentShader(key, shader);
    return shader;
}

void QMXMaterialConverter::registerMaterial(MaterialInterface* material)
{
    registry.registerMaterial(material);
}

MaterialInterface* QMXMaterialConverter::getMaterial(const std::string& name)
{
    if (MaterialInterface* material = registry.findMaterial(name))
        return material;
    MaterialInterface* material = nullptr;
    if (name == DUMMY_MATERIAL) {
        SurfaceShaderInterface* dummy = nullptr;
        auto found = registry.surfaceShaders.find(DUMMY_SHADER);
        if (found != registry.surfaceShaders.end())
            dummy = found->second;
        if (!dummy) {
            dummy = new DummySurfaceShader(DUMMY_SHADER, new ShadingSampleInterface);
            registry.bindSurfaceShader(dummy);
        }
        // The placeholder has neither a photon nor an environment shader, so users of a material
        // must expect null for both.
        material = new MaterialInterface(DUMMY_MATERIAL, dummy, nullptr, nullptr);
    } else {
        SurfaceShaderInterface* surface = getSurfaceShader(name);
        auto* photon = new DefaultPhotonShader(surface, surface->getName() + "_photon");
        registry.adopt(photon); // named in no table
        material = new MaterialInterface(name, surface, photon, nullptr);
    }
    // Written straight into the table, as the search above found no material under this name.
    // Unlike registerMaterial, this does not enter the photon shader in the photon table.
    registry.materials[name] = material;
    return material;
}

MaterialInterface* QMXMaterialConverter::findMaterial(const std::string& name)
{
    return registry.findMaterial(name);
}

SurfaceShaderInterface* QMXMaterialConverter::getSurfaceShader(const std::string& name)
{
    auto found = registry.surfaceShaders.find(name);
    if (found != registry.surfaceShaders.end() && found->second)
        return found->second;
    SurfaceShaderInterface* shader = nullptr;
    if (name == OCCLUSION_SHADER)
        shader = new OcclusionShader(name, sceneBounds, aoSettings, gatherEventHandler);
    else
        shader = new PhongShader(name, Color::MAGENTA);
    registry.bindSurfaceShader(shader);
    return shader;
}

EnvironmentShaderInterface* QMXMaterialConverter::getNamedEnvironmentShader(const std::string&)
{
    return nullptr;
}

EnvironmentShaderInterface* createIBLEnvironment(QMXMaterialConverter& converter,
    const EnvironmentSettingsBase& settings, EnvironmentShaderInterface* defaultShader, float inputGamma)
{
    // Only the default shader's name tells environments apart: with the same default, a later call
    // gets the first environment whatever its settings hold. Without a default shader the key is
    // just "IBLEnv_".
    const std::string key = "IBLEnv_" + (defaultShader ? defaultShader->getName() : std::string());
    auto found = converter.registry.environmentShaders.find(key);
    if (found != converter.registry.environmentShaders.end() && found->second)
        return found->second;
    if (!converter.textureFactory)
        return nullptr;
    ZRTexture* texture = converter.textureFactory->getTexture(settings.iblImageFile.value, PREPASS_MIPMAP_TEXTURE);
    if (!texture)
        return nullptr;
    // The converter owns the texture from here on; the shader made next gets only a plain pointer
    // to it.
    converter.textures.emplace_back(texture);
    auto* shader = new IBLEnvironmentShader(texture, !settings.iblSwapYZ.value, settings.iblTurnDome.value,
        settings.iblGIEnvBlur.value, key, inputGamma);
    converter.registry.bindEnvironmentShader(key, shader);
    return shader;
}

} // namespace zr
