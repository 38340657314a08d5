/*
 * Gives the light links of a bake target their setting names, defaults and help texts; by default
 * they are disabled and in Including mode.
 */
#include "schema/lightlinks.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<LightLinkMode>::build()
{
    ZRCEnumValueTable table("LightLinkMode", false);
    table.addValue("Including", LightLinkMode::Including);
    table.addValue("Excluding", LightLinkMode::Excluding);
    return table;
}

LightLinksBase::LightLinksBase()
    : ZRCComplexType("LightLinks"),
      enabled("enabled", false, this),
      lights("lights", this),
      mode("mode", LightLinkMode::Including, this)
{
}

// Each key repeats the name given to the member in the constructor, so renaming a setting means
// changing both places.
std::map<std::string, std::string> LightLinksBase::documentation() const
{
    return {
        {"enabled", "Should these light-links be used for this bake target? If false, light-links can still be inherited from the input shape if sourceType is a Shape."},
        {"lights", "A vector of lights that should be included or excluded."},
        {"mode", "Whether the specified lights should be included or excluded."},
    };
}

} // namespace zr
