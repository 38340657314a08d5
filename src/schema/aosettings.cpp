/*
 * Builds the named value table of the self-occlusion modes and gives the ambient occlusion group
 * its setting names, starting values and help texts. While the group is constructed, each member
 * receives its name, its default and the group itself as parent. documentation() later returns
 * texts keyed by those same names. A setting's name therefore stands in both places, and a rename
 * has to change the two together.
 */
#include "schema/aosettings.h"

namespace zr {

// A member of an explicit specialisation, so its definition takes no template prefix. A new mode
// needs both an enumerator in SelfOcclusionMode and a line here that pairs it with its text name.
ZRCEnumValueTable ZRCEnumBuilder<SelfOcclusionMode>::build()
{
    ZRCEnumValueTable table("SelfOcclusionMode", false);
    table.addValue("Disabled", SelfOcclusionMode::Disabled);
    table.addValue("Environment", SelfOcclusionMode::Environment);
    table.addValue("Enabled", SelfOcclusionMode::Enabled);
    return table;
}

// Members are initialised in the order the header declares them, after the ZRCComplexType base, so
// the base is already constructed when the first member receives `this`. Reordering the list here
// would not change that order.
AOSettingsBase::AOSettingsBase()
    : ZRCComplexType("AOSettings"),
      aoUniformSampling("aoUniformSampling", false, this),
      aoBendNormals("aoBendNormals", false, this),
      aoReflectionOcclusion("aoReflectionOcclusion", false, this),
      aoUseDisplacement("aoUseDisplacement", false, this),
      aoObeyTransparency("aoObeyTransparency", false, this),
      aoMinRay("aoMinRay", 64u, this),
      aoMaxRay("aoMaxRay", 256u, this),
      aoConeAngle("aoConeAngle", 180.0f, this),
      aoMaxDistance("aoMaxDistance", 0.0f, this),
      aoContrast("aoContrast", 1.0f, this),
      aoScale("aoScale", 1.0f, this),
      aoSelfOcclusion("aoSelfOcclusion", SelfOcclusionMode::Enabled, this),
      aoAdaptive("aoAdaptive", true, this),
      aoAccuracy("aoAccuracy", 1.0f, this),
      aoSmooth("aoSmooth", 1.0f, this),
      aoUseFile("aoUseFile", false, this),
      aoFile("aoFile", std::string(), this)
{
}

// The compiler does not tie a key to a member, so a misspelt key compiles and leaves its setting
// without a text. The aoSelfOcclusion text quotes the enum's numbers and the default, and has to
// follow any change to either.
std::map<std::string, std::string> AOSettingsBase::documentation() const
{
    return {
        {"aoUniformSampling", "Sets whether uniform sampling should be used. If disabled cosine weighted sampling is used."},
        {"aoBendNormals", "Sets whether bent normals should be generated. Only valid if aoAdaptive = false."},
        {"aoReflectionOcclusion", "Sets if reflective occlusion should be calculated. Only valid if aoAdaptive = false."},
        {"aoUseDisplacement", "Sets whether the AO should consider displacement."},
        {"aoObeyTransparency", "Sets whether the AO should consider transparency."},
        {"aoMinRay", "Sets the minimum number of rays for AO sampling."},
        {"aoMaxRay", "Sets the maximum number of rays for AO sampling."},
        {"aoConeAngle", "Sets the cone angle in which AO is sampled."},
        {"aoMaxDistance", "Sets the max occlusion distance. Beyond this distance there is full visibility. Hence it also controls the maximum distance an occlusion ray is traced."},
        {"aoContrast", "Can be used to adjust the contrast for ambient occlusion"},
        {"aoScale", "Scaling of the occlusion values. Can be used to increase or decrease the shadowing effect."},
        {"aoSelfOcclusion", "Controls how self occlusion should be treated: 0=Disabled, 1=Environment, 2=Enabled (Default)."},
        {"aoAdaptive", "Sets whether the AO should be adaptive."},
        {"aoAccuracy", "Sets the accuracy of the adaptive AO. Only valid if aoAdaptive = true."},
        {"aoSmooth", "Sets the smoothness of the adaptive AO. Only valid if aoAdaptive = true."},
        {"aoUseFile", "Sets whether the adaptive AO should be saved to file. Oruna only"},
        {"aoFile", "Sets the filename for AO points. Oruna Only"},
    };
}

} // namespace zr
