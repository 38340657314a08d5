// Remapping of a surface transfer output layer to a new range.
#pragma once

#include "config/complextype.h"
#include "config/type.h"

#include <map>
#include <string>

namespace zr {

// The "RangeRemapSettings" record, element of the rangeRemapLayers list.
class RangeRemapSettingsBase : public ZRCComplexType {
public:
    RangeRemapSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> layer;
    ZRCType<bool> remapRGB;
    ZRCType<bool> remapAlpha;
    ZRCType<float> newRangeMin;
    ZRCType<float> newRangeMax;
};

} // namespace zr
