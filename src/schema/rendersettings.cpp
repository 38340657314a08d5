#include "schema/rendersettings.h"

namespace zr {

RenderSettingsBase::RenderSettingsBase() : ZRCComplexType("RenderSettings") {}

} // namespace zr
