#include "schema/aasettings.h"

namespace zr {

AASettingsBase::AASettingsBase() : ZRCComplexType("AASettings") {}

} // namespace zr
