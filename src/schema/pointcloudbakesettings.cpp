#include "schema/pointcloudbakesettings.h"

namespace zr {

PointCloudBakeSettingsBase::PointCloudBakeSettingsBase() : ZRCComplexType("PointCloudBakeSettings") {}

} // namespace zr
