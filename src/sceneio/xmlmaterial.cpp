/*
 * Defines the material record with its texture channels, reads such a record into plain values,
 * and compares the results. Each channel is a nested record of one shared type, told apart only by
 * the key it is registered under. Reading goes through blockUnder for the channels and
 * getVariableValue for the single values, so the keys must agree between the record constructors
 * and the compact ones. The equality operators then work on the plain values alone and no longer
 * need the records.
 */
#include "sceneio/xmlmaterial.h"

#include "sceneio/variablevalue.h"

namespace zr {

// Scale starts at 0 and not at 1, and the colour has all four components at 0.
// XMLTextureBlockCompact repeats these defaults, so change both together.
XMLTextureBlockBase::XMLTextureBlockBase()
    : ZRCComplexType("XMLTextureBlockBase"),
      color("Color", Color(0.0f, 0.0f, 0.0f, 0.0f), this),
      scale("Scale", 0.0f, this),
      fileTexture("FileTexture", std::string(), this),
      useVertexColor("UseVertexColor", false, this),
      uvLayerOverride("UVLayerOverride", std::string(), this)
{
}

// The seven texture blocks are missing from the initialiser list on purpose of order: they are
// default constructed as members and get their keys in the body.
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
    // All seven blocks carry the same type name, so each needs an explicit key to be told apart.
    // blockUnder searches for exactly these strings.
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
// Reads one channel, falling back to a default block when the record has none under the key. A
// channel left out and a channel that holds only default values thus give equal blocks, and
// callers can't tell them apart.
XMLTextureBlockCompact blockUnder(const ZRCComplexType& record, const char* key)
{
    const ZRCComplexType* block = findRecord(record, key);
    // The pointer is tested before it is dereferenced, since findRecord reports a channel it can't
    // find as null.
    return block ? XMLTextureBlockCompact(*block) : XMLTextureBlockCompact();
}
} // namespace

// The blocks are built straight from their nested records in the initialiser list, in the order
// the class declares them. The single values take their defaults first and are overwritten in the
// body.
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

bool operator==(const XMLTextureBlockCompact& a, const XMLTextureBlockCompact& b)
{
    // Floats are compared exactly, with no tolerance: scales of 0.5 and 0.5001 differ, and a NaN
    // scale makes a block unequal even to itself. Texture paths are compared as text, so a
    // difference in case alone counts.
    return a.color == b.color && a.scale == b.scale && a.fileTexture == b.fileTexture
           && a.useVertexColor == b.useVertexColor && a.uvLayerOverride == b.uvLayerOverride;
}

// The name takes part, so two materials with the same shading values but different names are
// unequal.
bool operator==(const XMLMaterialCompact& a, const XMLMaterialCompact& b)
{
    // Each member is listed by hand, with the channels going through the block operator above. A
    // new member must be added here too, or materials that differ only in it would pass as equal.
    return a.name == b.name && a.twosided == b.twosided && a.primaryGIIntensity == b.primaryGIIntensity
           && a.primaryGISaturation == b.primaryGISaturation && a.secondaryGIIntensity == b.secondaryGIIntensity
           && a.secondaryGISaturation == b.secondaryGISaturation && a.diffuseGIBoost == b.diffuseGIBoost
           && a.emissiveGIScale == b.emissiveGIScale && a.specularGIScale == b.specularGIScale
           && a.diffuseAlphaAsTransparency == b.diffuseAlphaAsTransparency && a.diffuse == b.diffuse
           && a.ambient == b.ambient && a.transparency == b.transparency && a.emissive == b.emissive
           && a.specular == b.specular && a.reflection == b.reflection && a.normal == b.normal
           && a.shininess == b.shininess;
}

} // namespace zr
