// Conversion of a light pass result into a signed distance field.
#pragma once

#include "config/complextype.h"
#include "config/type.h"

#include <map>
#include <string>

namespace zr {

// The "LightPassSettings" record.
class LightPassSettingsBase : public ZRCComplexType {
public:
    LightPassSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> signedDistanceField;
    ZRCType<int> signedDistanceFieldPixelFilterSize;
    ZRCType<float> signedDistanceFieldMaxWorldDistance;
};

} // namespace zr
