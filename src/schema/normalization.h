// Normalisation of baked values into the range 0 to 1.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Which part of the value range is mapped onto 0 to 1.
struct NormalizeRange {
    enum Value : uint32_t {
        Max = 0,
        MinMax = 1,
    };
};

template <>
struct ZRCEnumBuilder<NormalizeRange> {
    static ZRCEnumValueTable build();
};

// Whether each channel is remapped by itself or the output as a whole.
struct NormalizeOutput {
    enum Value : uint32_t {
        PerChannel = 0,
        Linked = 1,
    };
};

template <>
struct ZRCEnumBuilder<NormalizeOutput> {
    static ZRCEnumValueTable build();
};

// Whether each shape is normalised by itself or all shapes together.
struct NormalizeComponent {
    enum Value : uint32_t {
        Shape = 0,
        Image = 1,
    };
};

template <>
struct ZRCEnumBuilder<NormalizeComponent> {
    static ZRCEnumValueTable build();
};

// The "Normalize" record nested in the texture bake settings.
class NormalizationBase : public ZRCComplexType {
public:
    NormalizationBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> normalizeValues;
    ZRCEnum<NormalizeRange> normalizeRange;
    ZRCEnum<NormalizeOutput> normalizeOutput;
    ZRCEnum<NormalizeComponent> normalizeComponent;
    ZRCType<bool> normalizeAlpha;
};

} // namespace zr
