// The "Material" element of scene files: its record with seven texture
// blocks, and the compact records the loader builds the material from.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "platform/color.h"
#include "xml/scenefactory.h"

#include <string>

namespace zr {

// One texture channel: a colour, or a texture file, with a scale.
class XMLTextureBlockBase : public ZRCComplexType {
public:
    XMLTextureBlockBase();

    ZRCType<Color> color;
    ZRCType<float> scale;
    ZRCType<std::string> fileTexture;
    ZRCType<bool> useVertexColor;
    ZRCType<std::string> uvLayerOverride;
};

// The "XMLMaterial" record; its blocks are filed under their channel keys
// ("Diffuse", ...), each keeping the name "XMLTextureBlockBase".
class XMLMaterialBase : public ZRCComplexType {
public:
    XMLMaterialBase();

    ZRCType<std::string> name;
    ZRCType<bool> twosided;
    ZRCType<float> primaryGIIntensity;
    ZRCType<float> primaryGISaturation;
    ZRCType<float> secondaryGIIntensity;
    ZRCType<float> secondaryGISaturation;
    ZRCType<float> diffuseGIBoost;
    ZRCType<float> emissiveGIScale;
    ZRCType<float> specularGIScale;
    ZRCType<bool> diffuseAlphaAsTransparency;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> diffuse;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> ambient;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> transparency;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> emissive;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> specular;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> reflection;
    ZRCComplexTypeInstantiator<XMLTextureBlockBase> normal;
    ZRCType<float> shininess;
};

class XMLTextureBlockCompact : public SceneCompactBase {
public:
    XMLTextureBlockCompact() = default;
    explicit XMLTextureBlockCompact(const ZRCComplexType& record);

    Color color{0.0f, 0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
    std::string fileTexture;
    bool useVertexColor = false;
    std::string uvLayerOverride;
};

// Equal when every value is: two definitions of one material that would
// shade alike.
bool operator==(const XMLTextureBlockCompact& a, const XMLTextureBlockCompact& b);

// The values of one material element. Defaults are the record's.
class XMLMaterialCompact : public SceneCompactBase {
public:
    XMLMaterialCompact() = default;
    explicit XMLMaterialCompact(const ZRCComplexType& record);

    std::string name;
    bool twosided = true;
    float primaryGIIntensity = 1.0f;
    float primaryGISaturation = 1.0f;
    float secondaryGIIntensity = 1.0f;
    float secondaryGISaturation = 1.0f;
    float diffuseGIBoost = 1.0f;
    float emissiveGIScale = 1.0f;
    float specularGIScale = 1.0f;
    bool diffuseAlphaAsTransparency = false;
    XMLTextureBlockCompact diffuse;
    XMLTextureBlockCompact ambient;
    XMLTextureBlockCompact transparency;
    XMLTextureBlockCompact emissive;
    XMLTextureBlockCompact specular;
    XMLTextureBlockCompact reflection;
    XMLTextureBlockCompact normal;
    float shininess = 1.0f;
};

bool operator==(const XMLMaterialCompact& a, const XMLMaterialCompact& b);

} // namespace zr
