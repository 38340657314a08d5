// The global-illumination settings: integrators and their caches.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "GISettings", a group of the configuration root.
class GISettingsBase : public ZRCComplexType {
public:
    GISettingsBase();
};

} // namespace zr
