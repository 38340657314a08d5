// The vertex bake settings.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "VertexBakeSettings", a group of the configuration root.
class VertexBakeSettingsBase : public ZRCComplexType {
public:
    VertexBakeSettingsBase();
};

} // namespace zr
