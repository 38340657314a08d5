#include "schema/aosettings.h"

namespace zr {

AOSettingsBase::AOSettingsBase() : ZRCComplexType("AOSettings") {}

} // namespace zr
