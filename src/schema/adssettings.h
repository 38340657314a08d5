// The settings of the acceleration structure.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "ADSSettings", a group of the configuration root.
class ADSSettingsBase : public ZRCComplexType {
public:
    ADSSettingsBase();
};

} // namespace zr
