/*
 * Gives the bake component's record its one setting, a list of light names that starts with no
 * default passed, and the help text keyed by that setting's name.
 */
#include "schema/fullandindirectilluminationsettings.h"

namespace zr {

FullAndIndirectIlluminationSettingsBase::FullAndIndirectIlluminationSettingsBase()
    : ZRCComplexType("FullAndIndirectIlluminationSettings"),
      fullyBakedLights("fullyBakedLights", this)
{
}

std::map<std::string, std::string> FullAndIndirectIlluminationSettingsBase::documentation() const
{
    return {
        {"fullyBakedLights", "The direct light contribution from these lights will be present in both outputs of this pass"},
    };
}

} // namespace zr
