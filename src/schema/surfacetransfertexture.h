// What a surface transfer bakes: textures, each with the target surfaces
// baked into it.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/vec.h"
#include "schema/uvpacksettings.h"

#include <string>

namespace zr {

// XML type "SurfaceTransferTarget", the element of a texture's
// "targetSurfaces".
class SurfaceTransferTargetBase : public ZRCComplexType {
public:
    SurfaceTransferTargetBase();

    ZRCType<std::string> target;
};

// XML type "SurfaceTransferTexture", the element of the surface transfer
// settings' "targets".
class SurfaceTransferTextureBase : public ZRCComplexType {
public:
    SurfaceTransferTextureBase();

    ZRCType<std::string> textureName;
    ZRCType<bool> hasResolutionOverride;
    ZRCType<Vec2<int>> resolutionOverride;
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> uvPackSettings;
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>> targetSurfaces;
};

} // namespace zr
