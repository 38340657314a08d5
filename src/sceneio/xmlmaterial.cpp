#include "sceneio/xmlmaterial.h"

#include "sceneio/variablevalue.h"

namespace zr {

XMLTextureBlockBase::XMLTextureBlockBase()
    : ZRCComplexType("XMLTextureBlockBase"),
      color("Color", Color(0.0f, 0.0f, 0.0f, 0.0f), this),
      scale("Scale", 0.0f, this),
      fileTexture("FileTexture", std::string(), this),
      useVertexColor("UseVertexColor", false, this),
      uvLayerOverride("UVLayerOverride", std::string(), this)
{
}

XMLMaterialBase::XMLMaterialBase()
    : ZRCComplexType("XMLMaterial"),
      name("Name", std::string(), this),
      twosided("Twosided", true, this),
      primaryGIIntensity("PrimaryGIIntensity", 1.0f, this),
      primaryGISaturation("PrimaryGISaturation", 1.0f, this),
      secondaryGIIntensity("SecondaryGIIntensity", 1.0f, this),
      secondaryGISaturation("SecondaryGISaturation", 1.0f, this),
      diffuseGIBoost("DiffuseGIBoost", 1.0f, this),
      emissiveGIScale("EmissiveGIScale", 1.0f, this),
      specularGIScale("SpecularGIScale", 1.0f, this),
      diffuseAlphaAsTransparency("DiffuseAlphaAsTransparency", false, this),
      shininess("Shininess", 1.0f, this)
{
    registerVariable(&diffuse, "Diffuse");
    registerVariable(&ambient, "Ambient");
    registerVariable(&transparency, "Transparency");
    registerVariable(&emissive, "Emissive");
    registerVariable(&specular, "Specular");
    registerVariable(&reflection, "Reflection");
    registerVariable(&normal, "Normal");
}

XMLTextureBlockCompact::XMLTextureBlockCompact(const ZRCComplexType& record)
{
    getVariableValue(record, "Color", color);
    getVariableValue(record, "Scale", scale);
    getVariableValue(record, "FileTexture", fileTexture);
    getVariableValue(record, "UseVertexColor", useVertexColor);
    getVariableValue(record, "UVLayerOverride", uvLayerOverride);
}

namespace {
XMLTextureBlockCompact blockUnder(const ZRCComplexType& record, const char* key)
{
    const ZRCComplexType* block = findRecord(record, key);
    return block ? XMLTextureBlockCompact(*block) : XMLTextureBlockCompact();
}
} // namespace

XMLMaterialCompact::XMLMaterialCompact(const ZRCComplexType& record)
    : diffuse(blockUnder(record, "Diffuse")),
      ambient(blockUnder(record, "Ambient")),
      transparency(blockUnder(record, "Transparency")),
      emissive(blockUnder(record, "Emissive")),
      specular(blockUnder(record, "Specular")),
      reflection(blockUnder(record, "Reflection")),
      normal(blockUnder(record, "Normal"))
{
    getVariableValue(record, "Name", name);
    getVariableValue(record, "Twosided", twosided);
    getVariableValue(record, "PrimaryGIIntensity", primaryGIIntensity);
    getVariableValue(record, "PrimaryGISaturation", primaryGISaturation);
    getVariableValue(record, "SecondaryGIIntensity", secondaryGIIntensity);
    getVariableValue(record, "SecondaryGISaturation", secondaryGISaturation);
    getVariableValue(record, "DiffuseGIBoost", diffuseGIBoost);
    getVariableValue(record, "EmissiveGIScale", emissiveGIScale);
    getVariableValue(record, "SpecularGIScale", specularGIScale);
    getVariableValue(record, "DiffuseAlphaAsTransparency", diffuseAlphaAsTransparency);
    getVariableValue(record, "Shininess", shininess);
}

} // namespace zr
