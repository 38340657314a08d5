/*
 * Sets up the two records that describe a surface transfer's output: a texture to bake, and the
 * target surfaces that go into it. A texture holds a list of targets, and a target lists its
 * source and envelope surfaces as strings. Each record also embeds a UV packing record of its own
 * kind by value. That record is built without an owner pointer, so the constructor body has to
 * register it explicitly.
 */
#include "schema/surfacetransfertexture.h"

namespace zr {

// A scale of (1, 1) and a bias of (0, 0) leave coordinates unchanged: (0.25, 0.75) stays (0.25,
// 0.75). The name member is declared after uvPackSettings yet still comes before it in
// registration, because the body runs once all members exist.
SurfaceTransferTargetBase::SurfaceTransferTargetBase()
    : ZRCComplexType("SurfaceTransferTarget"),
      target("target", std::string(), this),
      sourceSurfaces("sourceSurfaces", this),
      envelopeSurfaces("envelopeSurfaces", this),
      hasUVSetOverride("hasUVSetOverride", false, this),
      UVSetOverride("UVSetOverride", std::string(), this),
      UVScale("UVScale", Vec2<float>(1.0f, 1.0f), this),
      UVBias("UVBias", Vec2<float>(0.0f, 0.0f), this),
      uvPackSettings(),
      name("name", std::string(), this)
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&uvPackSettings, std::string());
}

std::map<std::string, std::string> SurfaceTransferTargetBase::documentation() const
{
    return {
        {"target", "Target surface"},
        {"sourceSurfaces", "List of contributing surfaces"},
        {"envelopeSurfaces", "List of envelope surfaces"},
        {"hasUVSetOverride", "Flag to set if a custom uv is supplied for this shape"},
        {"UVSetOverride", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "Sets the scale of the light map uv's (for bake purposes only) for the shape"},
        {"UVBias", "Sets the offset of the light map uv's (for bake purposes only) for the shape"},
        {"name", "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
    };
}

// The (0, 0) resolution is a placeholder for as long as hasResolutionOverride is false; whoever
// sets the flag has to supply a size as well.
SurfaceTransferTextureBase::SurfaceTransferTextureBase()
    : ZRCComplexType("SurfaceTransferTexture"),
      textureName("textureName", std::string(), this),
      hasResolutionOverride("hasResolutionOverride", false, this),
      resolutionOverride("resolutionOverride", Vec2<int>(0, 0), this),
      uvPackSettings(),
      targetSurfaces("targetSurfaces", this, ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>())
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&uvPackSettings, std::string());
}

// The packing record is keyed "UVPackSettings", its XML type name, and not by the member name
// uvPackSettings.
std::map<std::string, std::string> SurfaceTransferTextureBase::documentation() const
{
    return {
        {"textureName", "Name of the texture to bake (for file name generation)"},
        {"hasResolutionOverride", "Enables resolution override"},
        {"resolutionOverride", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"UVPackSettings", "Options for automatic UV-packing"},
        {"targetSurfaces", "List of surfaces to include in this bake target"},
    };
}

} // namespace zr
