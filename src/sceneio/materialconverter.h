// The scene's registry of materials and shaders by name.
#pragma once

#include "config/instantiator.h"
#include "platform/color.h"
#include "scene/boundingbox.h"
#include "sceneio/materialregistry.h"
#include "schema/aosettings.h"

#include <memory>
#include <string>
#include <vector>

namespace zr {

class EnvironmentSettingsBase;
class EnvironmentShaderInterface;
class GatherEventHandler;
class MaterialInterface;
class SurfaceShaderInterface;
class TextureFactory;
class ZRTexture;

// Names match exactly and case-sensitively; the first object bound to a
// name stays bound, and the converter deletes everything it holds.
class MaterialConverterInterface {
public:
    // The shared environment shader of one colour.
    virtual EnvironmentShaderInterface* getConstantEnvironmentShader(const Color& color) = 0;
    virtual ~MaterialConverterInterface() = default;
    // Takes the material and its shaders over; a name already bound keeps
    // its material.
    virtual void registerMaterial(MaterialInterface* material) = 0;
    // The material of that name, made on first use when none is bound.
    virtual MaterialInterface* getMaterial(const std::string& name) = 0;
    // The material of that name, or null; never makes one.
    virtual MaterialInterface* findMaterial(const std::string& name) = 0;
    // The surface shader of that name, made on first use.
    virtual SurfaceShaderInterface* getSurfaceShader(const std::string& name) = 0;
    // A named environment shader, or null.
    virtual EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string& name) = 0;
};

// The converter of a scene load: its tables, the built-in shaders
// ("dummySurfaceShader", "ambientOcclusion") and the magenta stand-in of
// every material no scene file defines.
class QMXMaterialConverter : public MaterialConverterInterface {
public:
    // Keeps its own copy of the occlusion settings; the handler and the
    // factory are not owned (either may be null).
    QMXMaterialConverter(const BoundingBox& sceneBounds, const AOSettingsBase& aoSettings,
        GatherEventHandler* gatherEventHandler, TextureFactory* textureFactory, float inputGamma);
    // Deletes every material, shader and texture it holds or was handed.
    ~QMXMaterialConverter() override;
    QMXMaterialConverter(const QMXMaterialConverter&) = delete;
    QMXMaterialConverter& operator=(const QMXMaterialConverter&) = delete;

    // Keyed "ConstantEnvShader((r, g, b, a))" with four decimals, so colours
    // that print alike share one shader.
    EnvironmentShaderInterface* getConstantEnvironmentShader(const Color& color) override;
    void registerMaterial(MaterialInterface* material) override;
    // "ZRDUMMYMATERIAL" gives the placeholder material; any other unbound
    // name a material over getSurfaceShader's shader.
    MaterialInterface* getMaterial(const std::string& name) override;
    MaterialInterface* findMaterial(const std::string& name) override;
    // "ambientOcclusion" gives the occlusion shader; any other unbound name
    // a magenta Phong shader.
    SurfaceShaderInterface* getSurfaceShader(const std::string& name) override;
    // This converter has none.
    EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string& name) override;

    BoundingBox sceneBounds;
    ZRCComplexTypeInstantiator<AOSettingsBase> aoSettings;
    GatherEventHandler* gatherEventHandler;
    TextureFactory* textureFactory;
    float inputGamma;
    // Textures of image environments; released after the shaders using
    // them.
    std::vector<std::unique_ptr<ZRTexture>> textures;
    MaterialRegistry registry;
};

// The image environment of the settings' "iblImageFile", keyed "IBLEnv_"
// and the default shader's name and made once; null (nothing kept) when the
// image gives no texture.
EnvironmentShaderInterface* createIBLEnvironment(QMXMaterialConverter& converter,
    const EnvironmentSettingsBase& settings, EnvironmentShaderInterface* defaultShader, float inputGamma);

} // namespace zr
