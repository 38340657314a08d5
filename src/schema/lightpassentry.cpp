/*
 * Defines the names, defaults and help texts of one light pass, along with the table that pairs
 * each kind of pass with its name.
 */
#include "schema/lightpassentry.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<LightPassType>::build()
{
    ZRCEnumValueTable table("LightPassType", false);
    table.addValue("LightMap", LightPassType::LightMap);
    table.addValue("ShadowMap", LightPassType::ShadowMap);
    table.addValue("FullShading", LightPassType::FullShading);
    return table;
}

// The default kind is ShadowMap, which is 1 and not the zero value LightMap.
LightPassEntryBase::LightPassEntryBase()
    : ZRCComplexType("LightPassEntry"),
      lights("lights", this),
      affectedTargets("affectedTargets", this),
      bakeType("bakeType", LightPassType::ShadowMap, this)
{
}

std::map<std::string, std::string> LightPassEntryBase::documentation() const
{
    // The bakeType text spells out the names from build(), so a new kind needs adding there too.
    return {
        {"lights", "A vector of lights that should affect the members of the light pass"},
        {"affectedTargets", "A vector of instances that should be affected by the light pass. Note that it corresponds to the \"name\" tag of the surface transfer settings and bake shape"},
        {"bakeType", "What kind of light pass to bake, allowed values, LightMap, ShadowMap, FullShading"},
    };
}

} // namespace zr
