#include "schema/surfacetransfertexture.h"

namespace zr {

SurfaceTransferTargetBase::SurfaceTransferTargetBase()
    : ZRCComplexType("SurfaceTransferTarget"), target("target", std::string(), this)
{
}

SurfaceTransferTextureBase::SurfaceTransferTextureBase()
    : ZRCComplexType("SurfaceTransferTexture"),
      textureName("textureName", std::string(), this),
      hasResolutionOverride("hasResolutionOverride", false, this),
      resolutionOverride("resolutionOverride", Vec2<int>(0, 0), this),
      targetSurfaces("targetSurfaces", this, ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>())
{
    registerVariable(&uvPackSettings, std::string());
}

} // namespace zr
