/*
 * Describes what a point cloud bake can produce: four switches that start off, and two nested
 * settings records. A default record therefore selects no component.
 */
#include "schema/pointcloudbakecomponents.h"

namespace zr {

PointCloudBakeComponentsBase::PointCloudBakeComponentsBase()
    : ZRCComplexType("PointCloudBakeComponents"),
      illumination("illumination", false, this),
      indirectIllumination("indirectIllumination", false, this),
      fullAndIndirectIllumination("fullAndIndirectIllumination", false, this),
      lua("lua", false, this),
      luaSettings(),
      fullAndIndirectIlluminationSettings()
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&luaSettings, std::string());
    // The order of these calls is the order in which the nested records are registered, so the Lua
    // settings come first.
    registerVariable(&fullAndIndirectIlluminationSettings, std::string());
}

std::map<std::string, std::string> PointCloudBakeComponentsBase::documentation() const
{
    // The key lua is the switch and LUASettings the record that goes with it.
    return {
        {"illumination", "Bake incoming light"},
        {"indirectIllumination", "Bake incoming indirect illumination"},
        {"fullAndIndirectIllumination", "Bake direct+indirect and indirect"},
        {"lua", "Bake LUA pass"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
    };
}

} // namespace zr
