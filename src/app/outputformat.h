// The image format codes handed to the image drivers.
#pragma once

#include <cstdint>

namespace zr {

enum OutputFormat : uint32_t {
    OUTPUT_NONE = 0,
    // One scanline OpenEXR file per pass layer.
    OUTPUT_EXR = 1,
    // One multi-layer tiled OpenEXR file per target.
    OUTPUT_EXR_MULTILAYER = 2,
    OUTPUT_JPEG = 3,
    OUTPUT_TGA = 4,
    OUTPUT_TGA_NO_ALPHA = 5,
};

// The format option when one was given (not OUTPUT_NONE), else the one of
// the configuration's ImageFormatType: TGA with alpha for TGA, multi-layer
// OpenEXR for EXRMultiLayer, OpenEXR for every other type.
uint32_t selectOutputFormat(uint32_t optionFormat, uint32_t imageFormatType);

} // namespace zr
