#include "schema/environmentsettings.h"

namespace zr {

EnvironmentSettingsBase::EnvironmentSettingsBase() : ZRCComplexType("EnvironmentSettings") {}

} // namespace zr
