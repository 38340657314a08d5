#include "schema/adssettings.h"

namespace zr {

ADSSettingsBase::ADSSettingsBase() : ZRCComplexType("ADSSettings") {}

} // namespace zr
