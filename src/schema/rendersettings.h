// The general render settings: shading, shadows and ray depths.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "RenderSettings", a group of the configuration root.
class RenderSettingsBase : public ZRCComplexType {
public:
    RenderSettingsBase();
};

} // namespace zr
