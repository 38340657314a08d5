// The texture bake settings and the bake targets, one texture each, with the surfaces baked into it.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/color.h"
#include "platform/vec.h"
#include "schema/framesettings.h"
#include "schema/normalization.h"
#include "schema/rendercomponents.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Which side of a surface is baked.
struct NormalDirectionType {
    // Written-out numbers keep Camera at 2 even if another enumerator is put before it.
    enum Value : uint32_t {
        Front = 0,
        Back = 1,
        Camera = 2,
    };
};

template <>
struct ZRCEnumBuilder<NormalDirectionType> {
    // Defined once in the source file; the declaration here has to come before the settings class
    // uses the enum type, or the general template could be instantiated instead.
    static ZRCEnumValueTable build();
};

// Triangle winding orders.
struct WindingOrder {
    enum Value : uint32_t {
        Clockwise = 0,
        CounterClockwise = 1,
    };
};

template <>
struct ZRCEnumBuilder<WindingOrder> {
    static ZRCEnumValueTable build();
};

// The UV range baked.
struct UVRangeType {
    enum Value : uint32_t {
        // Default is a choice of its own, separate from Entire, so 0 does not mean the whole
        // range.
        Default = 0,
        Entire = 1,
        Specified = 2,
    };
};

template <>
struct ZRCEnumBuilder<UVRangeType> {
    static ZRCEnumValueTable build();
};

// XML type "BakeShape", the element of a bake target's "targetSurfaces".
class BakeShapeBase : public ZRCComplexType {
public:
    BakeShapeBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> target;
    // Keeps "no override" apart from an override whose text happens to be empty, so UVSetOverride
    // needs no reserved value.
    ZRCType<bool> hasUVSetOverride;
    ZRCType<std::string> UVSetOverride;
    ZRCType<Vec2<float>> UVScale;
    ZRCType<Vec2<float>> UVBias;
    ZRCType<std::string> name;
};

// XML type "BakeTextureTarget", the element of the texture bake settings'
// "targets".
class BakeTextureTargetBase : public ZRCComplexType {
public:
    BakeTextureTargetBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> textureName;
    // Guards resolutionOverride, which holds a valid-looking 512 by 512 even while no override is
    // wanted. Code that reads the size has to test this flag first.
    ZRCType<bool> hasResolutionOverride;
    ZRCType<Vec2<int>> resolutionOverride;
    // The list needs BakeShapeBase as its element type, so that class is declared above this one.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<BakeShapeBase>> targetSurfaces;
};

// XML type "TextureBakeSettings", a group of the configuration root.
class TextureBakeSettingsBase : public ZRCComplexType {
public:
    TextureBakeSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> useRenderView;
    ZRCType<bool> saveToFile;
    ZRCType<bool> saveToRenderView;
    ZRCType<bool> conservativeRasterization;
    ZRCType<std::string> directory;
    ZRCType<std::string> fileName;
    ZRCEnum<ImageFormatType> imageFormat;
    // An int with a lower bound of 0, given in the constructor; zero itself is allowed.
    ZRCType<int> edgeDilation;
    ZRCType<bool> bilinearFilter;
    ZRCType<Color> bgColor;
    ZRCEnum<NormalDirectionType> normalDirection;
    ZRCType<bool> shadows;
    ZRCType<bool> orthoRefl;
    ZRCType<bool> viewDependent;
    ZRCType<bool> alpha;
    ZRCType<float> edgeBias;
    ZRCEnum<WindingOrder> windingOrder;
    ZRCType<float> resolutionScale;
    ZRCType<bool> visualize;
    // Gates colorMin and colorMax. Those keep their values while this is false, so turning it on
    // without setting them limits colours to the range from black to white.
    ZRCType<bool> clamp;
    ZRCType<Color> colorMin;
    ZRCType<Color> colorMax;
    ZRCType<float> rgbScale;
    ZRCType<float> alphaScale;
    ZRCType<std::string> uvSet;
    ZRCType<std::string> tangentUvSet;
    ZRCEnum<UVRangeType> uvRange;
    ZRCType<float> uMin;
    ZRCType<float> vMin;
    ZRCType<float> uMax;
    ZRCType<float> vMax;
    // Held by value, so the record lives exactly as long as these settings, and the pointer
    // registered in the constructor refers to storage inside this object.
    ZRCComplexTypeInstantiator<NormalizationBase> normalize;
    ZRCComplexTypeInstantiator<RenderComponentsBase> renderComponents;
    // By its help text this list is ignored during a surface transfer, which takes its textures
    // from the targets of the surface transfer settings.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<BakeTextureTargetBase>> targets;
};

} // namespace zr
