// The output colour correction of the 8-bit writers: none, a power-law gamma
// or the sRGB transfer curve, chosen by the frame settings.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/color.h"

namespace zr {

// The values of the frame settings' "outputCorrection" record that choose
// the correction: colorCorrection 0 None, 1 Gamma, 2 SRGB.
struct ColorCorrectionSettings {
    int32_t colorCorrection = 0;
    float gamma = 1.0f;
};

class ColorCorrectionInterface {
public:
    virtual ~ColorCorrectionInterface() = default;
    virtual void correctInPlace(std::vector<Color>& colors) const = 0;
    // Resizes the target to the source and stores the corrected colours.
    virtual void correctInto(const std::vector<Color>& source, std::vector<Color>& target) const = 0;
    virtual Color correctColor(const Color& color) const = 0;
};

// A new correction owned by the caller. An unknown enum value, or a gamma
// that is not a finite number above 0, is logged and gives no correction.
ColorCorrectionInterface* makeColorCorrection(const ColorCorrectionSettings& settings);

} // namespace zr
