// What a surface transfer bakes: textures, each with the target surfaces
// baked into it.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/vec.h"
#include "schema/uvpacksettings.h"

#include <map>
#include <string>

namespace zr {

// XML type "SurfaceTransferTarget", the element of a texture's
// "targetSurfaces".
class SurfaceTransferTargetBase : public ZRCComplexType {
public:
    SurfaceTransferTargetBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> target;
    ZRCTypedVector<std::string> sourceSurfaces;
    ZRCTypedVector<std::string> envelopeSurfaces;
    ZRCType<bool> hasUVSetOverride;
    ZRCType<std::string> UVSetOverride;
    ZRCType<Vec2<float>> UVScale;
    ZRCType<Vec2<float>> UVBias;
    ZRCComplexTypeInstantiator<UVPackTargetSettingsBase> uvPackSettings;
    ZRCType<std::string> name;
};

// XML type "SurfaceTransferTexture", the element of the surface transfer
// settings' "targets".
class SurfaceTransferTextureBase : public ZRCComplexType {
public:
    SurfaceTransferTextureBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> textureName;
    ZRCType<bool> hasResolutionOverride;
    ZRCType<Vec2<int>> resolutionOverride;
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> uvPackSettings;
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>> targetSurfaces;
};

} // namespace zr
