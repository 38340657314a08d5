// Point cloud bake settings.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/typevector.h"
#include "schema/pcbaketarget.h"
#include "schema/pointcloudbakecomponents.h"

#include <map>
#include <string>

namespace zr {

// The "PointCloudBakeSettings" group.
class PointCloudBakeSettingsBase : public ZRCComplexType {
public:
    PointCloudBakeSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    // The constructor hands the list a default-built target along with its name and owner.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<PCBakeTargetBase>> targets;
    // Built without a name or an owner, so the constructor body has to register it separately.
    ZRCComplexTypeInstantiator<PointCloudBakeComponentsBase> pointCloudBakeComponents;
};

} // namespace zr
