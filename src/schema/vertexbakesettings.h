// Vertex bake settings.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/color.h"
#include "schema/texturebakesettings.h"
#include "schema/vertexbakecomponents.h"
#include "schema/vertexbakesamplingoptions.h"

#include <map>
#include <string>

namespace zr {

// The "VertexBakeSettings" group.
class VertexBakeSettingsBase : public ZRCComplexType {
public:
    // Needs no arguments, so the record can be default constructed, as its own nested records are.
    VertexBakeSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<NormalDirectionType> normalDirection;
    ZRCType<bool> shadows;
    ZRCType<bool> orthoRefl;
    ZRCType<bool> viewDependent;
    ZRCType<bool> alpha;
    ZRCType<float> vertexBias;
    // Independent of saveToFile: both outputs, one or neither can be chosen.
    ZRCType<bool> saveToColorSet;
    ZRCType<bool> overwriteColorSet;
    ZRCType<std::string> colorSet;
    ZRCType<bool> saveToFile;
    ZRCType<std::string> directory;
    ZRCType<std::string> fileName;
    ZRCType<bool> filter;
    // Relative to the object's bounding box, so the default of 0.05 is a twentieth of it.
    ZRCType<float> filterSize;
    ZRCType<float> filterShape;
    // In degrees, unlike filterSize and filterShape.
    ZRCType<float> filterNormalDev;
    ZRCType<bool> clamp;
    ZRCType<Color> colorMin;
    ZRCType<Color> colorMax;
    ZRCType<float> rgbScale;
    ZRCType<float> alphaScale;
    // A mode and not a flag: 0 is off, 1 blends with the old colours, 2 blends the passes into one
    // new set.
    ZRCType<int> useBlending;
    ZRCType<int> rgbBlend;
    ZRCType<int> alphaBlend;
    ZRCType<bool> normalizeValues;
    ZRCType<Color> bgColor;
    // The nested records take no `this` when made; the constructor's body registers them.
    ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase> vertexBakeSamplingOptions;
    ZRCComplexTypeInstantiator<VertexBakeComponentsBase> vertexBakeComponents;
    ZRCTypedVector<std::string> targetSurfaces;
};

} // namespace zr
