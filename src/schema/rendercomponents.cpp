/*
 * Describes what a texture bake can render: a row of pass switches, two lists and four nested
 * settings records. Switches and lists attach to the record while they are constructed, and the
 * constructor body then attaches the nested records. documentation() supplies help text under the
 * names used for that.
 */
#include "schema/rendercomponents.h"

namespace zr {

// Each switch starts off, so a default record asks for no pass. C++ initialises members in the
// order of their declaration, whatever the order of this list, so the class definition decides the
// order in which they attach.
RenderComponentsBase::RenderComponentsBase()
    : ZRCComplexType("RenderComponents"),
      fullShading("fullShading", false, this),
      illumination("illumination", false, this),
      indirectIllumination("indirectIllumination", false, this),
      fullAndIndirectIllumination("fullAndIndirectIllumination", false, this),
      albedo("albedo", false, this),
      diffuse("diffuse", false, this),
      specular("specular", false, this),
      ambient("ambient", false, this),
      incandescence("incandescence", false, this),
      sss("sss", false, this),
      reflections("reflections", false, this),
      refractions("refractions", false, this),
      rnm("rnm", false, this),
      lua("lua", false, this),
      normals("normals", false, this),
      rnmSettings(),
      luaSettings(),
      customPasses("customPasses", this),
      lightPass("lightPass", this, ZRCComplexTypeInstantiator<LightPassEntryBase>()),
      lightPassSettings(),
      fullAndIndirectIlluminationSettings()
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&rnmSettings, std::string());
    // rnmSettings and luaSettings are declared ahead of customPasses and lightPass but are
    // attached after them, since the lists attach while the members are being initialised.
    registerVariable(&luaSettings, std::string());
    registerVariable(&lightPassSettings, std::string());
    registerVariable(&fullAndIndirectIlluminationSettings, std::string());
}

std::map<std::string, std::string> RenderComponentsBase::documentation() const
{
    // std::map sorts by key and drops the order written here; LUASettings comes before albedo,
    // because capitals compare lower than small letters.
    return {
        {"fullShading", "Bake full shading"},
        {"illumination", "Bake incoming illumination"},
        {"indirectIllumination", "Bake incoming indirect illumination"},
        {"fullAndIndirectIllumination", "Bake direct+indirect and indirect"},
        {"albedo", "Bake albedo pass"},
        {"diffuse", "Bake diffuse pass"},
        {"specular", "Bake specular pass"},
        {"ambient", "Bake ambient pass"},
        {"incandescence", "Bake incandescence pass"},
        {"sss", "Bake sub surface scattering pass"},
        {"reflections", "Bake reflections pass"},
        {"refractions", "Bake refractions pass"},
        {"rnm", "Bake Radiosity Normal Map pass"},
        {"lua", "Bake LUA pass"},
        {"normals", "Bake Normal Map pass"},
        {"RNMSettings", "Radiosity Normal Map settings. Only valid if rnm = true"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
        {"customPasses", "Vector, add ambientOcclusion to it if you want an AO pass"},
        {"lightPass", "A vector of light pass entries to render"},
    };
}

} // namespace zr
