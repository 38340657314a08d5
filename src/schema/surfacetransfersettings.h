// The surface transfer settings: the textures a surface transfer bakes.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/typevector.h"
#include "schema/surfacetransfertexture.h"

namespace zr {

// XML type "SurfaceTransferSettings", a group of the configuration root.
class SurfaceTransferSettingsBase : public ZRCComplexType {
public:
    SurfaceTransferSettingsBase();

    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>> targets;
};

} // namespace zr
