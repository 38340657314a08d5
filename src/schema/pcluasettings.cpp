/*
 * Extends the shared Lua settings with an output type that starts as Mono.
 */
#include "schema/pcluasettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<PCOutputTypeEnum>::build()
{
    ZRCEnumValueTable table("PCOutputType", false);
    table.addValue("Mono", PCOutputTypeEnum::Mono);
    table.addValue("RGB", PCOutputTypeEnum::RGB);
    return table;
}

PCLuaSettingsBase::PCLuaSettingsBase()
    : LuaSettingsBase(),
      outputType("outputType", PCOutputTypeEnum::Mono, this)
{
}

std::map<std::string, std::string> PCLuaSettingsBase::documentation() const
{
    // This map replaces the one of the base class instead of extending it, so the help for
    // scriptFile is given again here.
    return {
        {"scriptFile", "LUA script file to use for baking"},
        {"outputType", "Whether LUA output is monocrome or RGB (determines how the data is stored to file)"},
    };
}

} // namespace zr
