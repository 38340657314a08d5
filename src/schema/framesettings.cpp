#include "schema/framesettings.h"

namespace zr {

FrameSettingsBase::FrameSettingsBase() : ZRCComplexType("FrameSettings") {}

} // namespace zr
