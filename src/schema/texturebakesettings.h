// The texture bake settings and the bake targets, one texture each.
#pragma once

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"

#include <string>

namespace zr {

// XML type "BakeTextureTarget", the element of the texture bake settings'
// "targets".
class BakeTextureTargetBase : public ZRCComplexType {
public:
    BakeTextureTargetBase();

    ZRCType<std::string> textureName;
};

// XML type "TextureBakeSettings", a group of the configuration root.
class TextureBakeSettingsBase : public ZRCComplexType {
public:
    TextureBakeSettingsBase();

    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<BakeTextureTargetBase>> targets;
};

} // namespace zr
