#include "schema/vertexbakesettings.h"

namespace zr {

VertexBakeSettingsBase::VertexBakeSettingsBase() : ZRCComplexType("VertexBakeSettings") {}

} // namespace zr
