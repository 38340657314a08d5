/*
 * Describes how one layer is remapped, with documentation() giving each key the same placeholder
 * text.
 */
#include "schema/rangeremapsettings.h"

namespace zr {

// A default record names no layer, covers both colour and alpha, and has the target range 0 to 1.
RangeRemapSettingsBase::RangeRemapSettingsBase()
    : ZRCComplexType("RangeRemapSettings"),
      layer("layer", std::string(), this),
      remapRGB("remapRGB", true, this),
      remapAlpha("remapAlpha", true, this),
      newRangeMin("newRangeMin", 0.0f, this),
      newRangeMax("newRangeMax", 1.0f, this)
{
}

std::map<std::string, std::string> RangeRemapSettingsBase::documentation() const
{
    return {
        {"layer", "Reserved"},
        {"remapRGB", "Reserved"},
        {"remapAlpha", "Reserved"},
        {"newRangeMin", "Reserved"},
        {"newRangeMax", "Reserved"},
    };
}

} // namespace zr
