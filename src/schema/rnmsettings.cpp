/*
 * Holds the starting values and help texts of the radiosity normal map settings, and three tables
 * that pair enum names with numbers. The constructor takes its enum defaults from the same enums,
 * so defaults and table entries share one set of values. Some settings depend on another: samples
 * does not apply while components is DirectLight, which is the default, and lambertianClamp, 2 at
 * the start, counts only once enableLambertianClamp is on.
 */
#include "schema/rnmsettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<AllowNegative>::build()
{
    ZRCEnumValueTable table("AllowNegative", false);
    // The default of the setting comes first although its number is 2; Allow is 0 and Disallow is
    // 1. Each name is added with its own number, so the order of these calls does not alter which
    // number a name stands for.
    table.addValue("DisallowCullHorizon", AllowNegative::DisallowCullHorizon);
    table.addValue("Allow", AllowNegative::Allow);
    table.addValue("Disallow", AllowNegative::Disallow);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<RNMBasis>::build()
{
    ZRCEnumValueTable table("RNMBasis", false);
    table.addValue("HL2", RNMBasis::HL2);
    table.addValue("SarnicEngine", RNMBasis::SarnicEngine);
    table.addValue("SarnicEngineFlipped", RNMBasis::SarnicEngineFlipped);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<RNMComponents>::build()
{
    ZRCEnumValueTable table("RNMComponents", false);
    table.addValue("DirectLight", RNMComponents::DirectLight);
    table.addValue("IndirectLight", RNMComponents::IndirectLight);
    // A value of its own, 2, and not a combination of flags: DirectLight is 0 and IndirectLight is
    // 1, so 0 | 1 gives 1, which is IndirectLight alone. Compare against the whole value and do
    // not test single bits.
    table.addValue("DirectAndIndirectLight", RNMComponents::DirectAndIndirectLight);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
RNMSettingsBase::RNMSettingsBase()
    : ZRCComplexType("RNMSettings"),
      samples("samples", 300, this, 0),
      adaptive("adaptive", false, this),
      adjustIntensity("adjustIntensity", false, this),
      includeNormalComponent("includeNormalComponent", false, this),
      allowNegative("allowNegative", AllowNegative::DisallowCullHorizon, this),
      basis("basis", RNMBasis::HL2, this),
      components("components", RNMComponents::DirectLight, this),
      enableLambertianClamp("enableLambertianClamp", false, this),
      lambertianClamp("lambertianClamp", 2.0f, this),
      cosLobeExponent("cosLobeExponent", 1.0f, this),
      monochrome("monochrome", false, this)
{
}

std::map<std::string, std::string> RNMSettingsBase::documentation() const
{
    return {
        {"samples", "Number of samples to take for indirect light. Not valid if components = DirectLight"},
        {"adaptive", "If true, the radiance cache is used, which lowers the render times and improves the result"},
        {"adjustIntensity", "Adjust the intensity of RNM to give correct intensity for normal oriented surface"},
        {"includeNormalComponent", "Include a 4th component containing the light contribution in the normal direction"},
        {"allowNegative", "Don't clamp light contributions behind the RNM base vectors and allow result values to have negative intensities"},
        {"basis", "Basis to use"},
        {"components", "Light contribution to bake"},
        {"enableLambertianClamp", "Enable clamping of lights with high lambertian term"},
        {"lambertianClamp", "Clamps the lambertian contribution of the light to this value, only valid if enableLamberianClamp is true"},
        {"cosLobeExponent", ""},
        {"monochrome", "Create an monochrome RNM. It will contain the average color for the basis, and a max component for each basis. This modes uses one less texture than a standard rnm, but will only alter intensity when combined with the normal map."},
    };
}

} // namespace zr
