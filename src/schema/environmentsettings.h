// The environment settings: background and image-based lighting.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "EnvironmentSettings", a group of the configuration root.
class EnvironmentSettingsBase : public ZRCComplexType {
public:
    EnvironmentSettingsBase();
};

} // namespace zr
