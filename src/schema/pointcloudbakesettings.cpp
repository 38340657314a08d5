#include "schema/pointcloudbakesettings.h"

namespace zr {

PointCloudBakeSettingsBase::PointCloudBakeSettingsBase()
    : ZRCComplexType("PointCloudBakeSettings"),
      targets("targets", this, ZRCComplexTypeInstantiator<PCBakeTargetBase>()),
      pointCloudBakeComponents()
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&pointCloudBakeComponents, std::string());
}

std::map<std::string, std::string> PointCloudBakeSettingsBase::documentation() const
{
    return {
        {"targets", "Targets to bake"},
        {"PointCloudBakeComponents", "Specifies what components to bake"},
    };
}

} // namespace zr
