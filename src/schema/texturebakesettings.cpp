#include "schema/texturebakesettings.h"

namespace zr {

BakeTextureTargetBase::BakeTextureTargetBase()
    : ZRCComplexType("BakeTextureTarget"), textureName("textureName", "default", this)
{
}

TextureBakeSettingsBase::TextureBakeSettingsBase()
    : ZRCComplexType("TextureBakeSettings"),
      targets("targets", this, ZRCComplexTypeInstantiator<BakeTextureTargetBase>())
{
}

} // namespace zr
