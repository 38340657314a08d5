// The automatic UV packing options of a surface transfer texture.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "UVPackSettings", nested in each "SurfaceTransferTexture".
class UVPackTextureSettingsBase : public ZRCComplexType {
public:
    UVPackTextureSettingsBase();
};

} // namespace zr
