// Settings of the radiosity normal map bake component.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// How light behind the basis vectors is treated.
struct AllowNegative {
    enum Value : uint32_t {
        Allow = 0,
        Disallow = 1,
        DisallowCullHorizon = 2,
    };
};

template <>
struct ZRCEnumBuilder<AllowNegative> {
    static ZRCEnumValueTable build();
};

// Bases of the map directions.
struct RNMBasis {
    enum Value : uint32_t {
        HL2 = 0,
        SarnicEngine = 1,
        SarnicEngineFlipped = 2,
    };
};

template <>
struct ZRCEnumBuilder<RNMBasis> {
    static ZRCEnumValueTable build();
};

// Light contributions of the map.
struct RNMComponents {
    enum Value : uint32_t {
        DirectLight = 0,
        IndirectLight = 1,
        DirectAndIndirectLight = 2,
    };
};

template <>
struct ZRCEnumBuilder<RNMComponents> {
    static ZRCEnumValueTable build();
};

// The "RNMSettings" record.
class RNMSettingsBase : public ZRCComplexType {
public:
    RNMSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<int> samples;
    ZRCType<bool> adaptive;
    ZRCType<bool> adjustIntensity;
    ZRCType<bool> includeNormalComponent;
    ZRCEnum<AllowNegative> allowNegative;
    ZRCEnum<RNMBasis> basis;
    ZRCEnum<RNMComponents> components;
    ZRCType<bool> enableLambertianClamp;
    ZRCType<float> lambertianClamp;
    ZRCType<float> cosLobeExponent;
    ZRCType<bool> monochrome;
};

} // namespace zr
