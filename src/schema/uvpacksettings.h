// UV packing settings of surface transfer textures and targets. Both records bear the XML type name "UVPackSettings"; which one an element is follows from the record that holds it.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "platform/vec.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// How the size of a target in the atlas is set.
struct UVPackSizeType {
    enum Value : uint32_t {
        Ratio = 0,
        Resolution = 1,
    };
};

template <>
struct ZRCEnumBuilder<UVPackSizeType> {
    static ZRCEnumValueTable build();
};

// How UV channel content is aligned to texels.
struct UVPackAlignType {
    enum Value : uint32_t {
        Keep = 0,
        TexelLowerLeft = 1,
        TexelCenter = 2,
    };
};

template <>
struct ZRCEnumBuilder<UVPackAlignType> {
    static ZRCEnumValueTable build();
};

// UV packing algorithms.
struct UVPackAlgorithmType {
    enum Value : uint32_t {
        Block = 1,
        Texel = 2,
    };
};

template <>
struct ZRCEnumBuilder<UVPackAlgorithmType> {
    static ZRCEnumValueTable build();
};

// Per texture.
class UVPackTextureSettingsBase : public ZRCComplexType {
public:
    UVPackTextureSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> enabled;
    ZRCType<Vec2<int>> resolution;
    ZRCType<float> ratio;
    ZRCType<int> padding;
    ZRCType<int> alignment;
    ZRCEnum<UVPackAlignType> alignShape;
    ZRCEnum<UVPackAlgorithmType> type;
    ZRCType<bool> spatial;
    ZRCType<int> maxTextures;
};

// Per target.
class UVPackTargetSettingsBase : public ZRCComplexType {
public:
    UVPackTargetSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<float> ratioScale;
    ZRCType<Vec2<int>> resolution;
    ZRCEnum<UVPackSizeType> type;
};

} // namespace zr
