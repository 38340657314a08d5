// Colour correction of images written with 8 bits per channel.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// How the 8-bit image writers correct output colours.
struct ColorCorrection {
    enum Value : uint32_t {
        None = 0,
        Gamma = 1,
        SRGB = 2,
    };
};

template <>
struct ZRCEnumBuilder<ColorCorrection> {
    static ZRCEnumValueTable build();
};

// The "outputCorrection" record nested in the frame settings.
class ColorCorrectionSettingsBase : public ZRCComplexType {
public:
    ColorCorrectionSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<ColorCorrection> colorCorrection;
    ZRCType<float> gamma;
};

} // namespace zr
