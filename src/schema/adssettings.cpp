/*
 * Supplies the defaults, enum names and help texts of the acceleration structure settings. The
 * constructor sets up each variable under a key, and documentation() repeats those keys to attach
 * the texts, so both must change together.
 */
#include "schema/adssettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<AdsType>::build()
{
    ZRCEnumValueTable table("AdsType", false);
    table.addValue("CompleteGrid", AdsType::CompleteGrid);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<InstancingType>::build()
{
    // The table is named "UseInstancing", unlike the C++ type InstancingType, so a search for the
    // type name won't find it by that string.
    ZRCEnumValueTable table("UseInstancing", false);
    table.addValue("Never", InstancingType::Never);
    table.addValue("AutoDetect", InstancingType::AutoDetect);
    table.addValue("Always", InstancingType::Always);
    return table;
}

// Instancing starts at AutoDetect with a threshold of 500. By its help text that is the fewest
// triangles an instance may have, so a mesh of 499 falls short and one of 500 qualifies.
ADSSettingsBase::ADSSettingsBase()
    : ZRCComplexType("ADSSettings"),
      adsAlgorithm("adsAlgorithm", AdsType::CompleteGrid, this),
      memLimitEnabled("memLimitEnabled", false, this),
      memLimit("memLimit", 400u, this),
      gridMaxDepth("gridMaxDepth", 4u, this),
      gridThreshold("gridThreshold", 25u, this),
      gridDensity("gridDensity", 1.0f, this),
      useSSE("useSSE", true, this),
      useInstancing("useInstancing", InstancingType::AutoDetect, this),
      instancingThreshold("instancingThreshold", 500u, this)
{
}

std::map<std::string, std::string> ADSSettingsBase::documentation() const
{
    return {
        {"adsAlgorithm", "ADSAlgorithm to use. Currently only CompleteGrid is enabled"},
        {"memLimitEnabled", "Not relevant for Quarn"},
        {"memLimit", "Not relevant for Quarn"},
        {"gridMaxDepth", "Max recursion depth in grid"},
        {"gridThreshold", "Maximum primitives per cell"},
        {"gridDensity", "Sets the density for the grid"},
        {"useSSE", "Use SSE for intersection tests"},
        {"useInstancing", "Selects how to use geometry instancing (0=Never, 1=AutoDetect)"},
        {"instancingThreshold", "Specifies the minimum number of triangles that an instance is allowed to have in order for geometry instancing to be used."},
    };
}

} // namespace zr
