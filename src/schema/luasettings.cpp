/*
 * Builds the LUASettings record around one setting, scriptFile, and supplies its help text under
 * the same name.
 */
#include "schema/luasettings.h"

namespace zr {

LuaSettingsBase::LuaSettingsBase()
    : ZRCComplexType("LUASettings"),
      scriptFile("scriptFile", std::string(), this)
{
}

std::map<std::string, std::string> LuaSettingsBase::documentation() const
{
    return {
        {"scriptFile", "LUA script file to use for baking"},
    };
}

} // namespace zr
