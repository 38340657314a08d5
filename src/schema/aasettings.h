// The anti-aliasing settings: image sampling and the pixel filter.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "AASettings", a group of the configuration root.
class AASettingsBase : public ZRCComplexType {
public:
    AASettingsBase();
};

} // namespace zr
