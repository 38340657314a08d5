// The script of the Lua bake component.
#pragma once

#include "config/complextype.h"
#include "config/type.h"

#include <map>
#include <string>

namespace zr {

// The "LUASettings" record of the texture and vertex bakes.
class LuaSettingsBase : public ZRCComplexType {
public:
    LuaSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> scriptFile;
};

} // namespace zr
