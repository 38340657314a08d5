// Image sampling and pixel reconstruction settings.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "platform/vec.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Sampling strategies. The renders also store the unnamed values 4, 5 and 7.
struct SamplingType {
    // There is no enumerator for 0, so a zeroed value is not a named strategy. The fixed uint32_t
    // type lets the enum hold unnamed values such as 4 without undefined behaviour.
    enum Value : uint32_t {
        Adaptive = 1,
        SuperSampling = 2,
    };
};

template <>
struct ZRCEnumBuilder<SamplingType> {
    static ZRCEnumValueTable build();
};

// Pixel reconstruction filters.
struct FilterType {
    // Box is 0, so a zeroed value and the group's default name the same filter.
    enum Value : uint32_t {
        Box = 0,
        Triangle = 1,
        Cubic = 2,
        Gauss = 3,
        CatmullRom = 4,
        Lanczos = 5,
        Mitchell = 6,
        Vosk = 7,
    };
};

template <>
struct ZRCEnumBuilder<FilterType> {
    static ZRCEnumValueTable build();
};

// The "AASettings" group.
class AASettingsBase : public ZRCComplexType {
public:
    AASettingsBase();

    // Builds a new map on each call, so a caller that needs several texts should keep the result.
    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<SamplingType> samplingMode;
    // Signed, since negative rates are valid; the default is -2.
    ZRCType<int> minSampleRate;
    ZRCType<int> maxSampleRate;
    ZRCType<float> contrast;
    ZRCType<bool> edgeTracing;
    ZRCType<bool> diagnose;
    ZRCType<bool> hardEdges;
    ZRCType<bool> clamp;
    ZRCType<float> minValue;
    ZRCType<float> maxValue;
    ZRCEnum<FilterType> filter;
    // Two floats, so the kernel can have a different size along each axis.
    ZRCType<Vec2<float>> filterSize;
    ZRCType<bool> motionBlur;
    ZRCType<unsigned int> timeSamples;
    ZRCType<unsigned int> dofSamples;
};

} // namespace zr
