#include "schema/surfacetransfersettings.h"

namespace zr {

SurfaceTransferSettingsBase::SurfaceTransferSettingsBase()
    : ZRCComplexType("SurfaceTransferSettings"),
      targets("targets", this, ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>())
{
}

} // namespace zr
