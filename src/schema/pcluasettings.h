// The Lua component settings of a point cloud bake.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "schema/luasettings.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Whether the script gives one value or a colour per point.
struct PCOutputTypeEnum {
    enum Value : uint32_t {
        Mono = 0,
        RGB = 1,
    };
};

template <>
struct ZRCEnumBuilder<PCOutputTypeEnum> {
    static ZRCEnumValueTable build();
};

// The "LUASettings" record of the point cloud bake: the Lua settings plus the output type.
class PCLuaSettingsBase : public LuaSettingsBase {
public:
    PCLuaSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<PCOutputTypeEnum> outputType;
};

} // namespace zr
