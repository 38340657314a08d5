// The ambient occlusion settings.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "AOSettings", a group of the configuration root.
class AOSettingsBase : public ZRCComplexType {
public:
    AOSettingsBase();
};

} // namespace zr
