// What a point cloud bake renders.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/pcluasettings.h"

#include <map>
#include <string>

namespace zr {

// The "PointCloudBakeComponents" record nested in the point cloud bake settings.
class PointCloudBakeComponentsBase : public ZRCComplexType {
public:
    PointCloudBakeComponentsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> illumination;
    ZRCType<bool> indirectIllumination;
    ZRCType<bool> fullAndIndirectIllumination;
    ZRCType<bool> lua;
    ZRCComplexTypeInstantiator<PCLuaSettingsBase> luaSettings;
    ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> fullAndIndirectIlluminationSettings;
};

} // namespace zr
