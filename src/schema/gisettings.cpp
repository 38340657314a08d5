#include "schema/gisettings.h"

namespace zr {

GISettingsBase::GISettingsBase() : ZRCComplexType("GISettings") {}

} // namespace zr
