#include "schema/uvpacksettings.h"

namespace zr {

UVPackTextureSettingsBase::UVPackTextureSettingsBase() : ZRCComplexType("UVPackSettings") {}

} // namespace zr
