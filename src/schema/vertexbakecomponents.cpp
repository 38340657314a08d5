/*
 * Sets up the choice of components for baking to vertices, with every on/off component switched
 * off at first. Flags, custom passes and light pass entries receive the owner as they are
 * constructed, while three embedded settings records are registered afterwards in the constructor
 * body.
 */
#include "schema/vertexbakecomponents.h"

namespace zr {

VertexBakeComponentsBase::VertexBakeComponentsBase()
    : ZRCComplexType("VertexBakeComponents"),
      fullShading("fullShading", false, this),
      illumination("illumination", false, this),
      indirectIllumination("indirectIllumination", false, this),
      fullAndIndirectIllumination("fullAndIndirectIllumination", false, this),
      rnm("rnm", false, this),
      lua("lua", false, this),
      rnmSettings(),
      luaSettings(),
      customPasses("customPasses", this),
      fullAndIndirectIlluminationSettings(),
      lightPass("lightPass", this, ZRCComplexTypeInstantiator<LightPassEntryBase>())
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&rnmSettings, std::string());
    // Registered whether or not lua is true, so its settings can be filled in while the pass is
    // off.
    registerVariable(&luaSettings, std::string());
    registerVariable(&fullAndIndirectIlluminationSettings, std::string());
}

// Embedded records use the keys "RNMSettings" and "LUASettings", which differ in case from the
// members rnmSettings and luaSettings.
std::map<std::string, std::string> VertexBakeComponentsBase::documentation() const
{
    return {
        {"fullShading", "Bake full shading"},
        {"illumination", "Bake incoming light"},
        {"indirectIllumination", "Bake incoming indirect light"},
        {"rnm", "Bake Radiosity Normal map"},
        {"lua", "Bake LUA pass"},
        {"RNMSettings", "The settings for the radiosity normal map"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
        {"customPasses", "Vector, add ambientOcclusion to it if you want an AO pass"},
        {"lightPass", "A vector of light pass entries to render"},
    };
}

} // namespace zr
