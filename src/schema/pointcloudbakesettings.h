// The point cloud bake settings.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "PointCloudBakeSettings", a group of the configuration root.
class PointCloudBakeSettingsBase : public ZRCComplexType {
public:
    PointCloudBakeSettingsBase();
};

} // namespace zr
