// Settings of the acceleration structure.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Acceleration structure algorithms.
struct AdsType {
    // With a single algorithm, 0 is the only named value and also the default.
    enum Value : uint32_t {
        CompleteGrid = 0,
    };
};

template <>
struct ZRCEnumBuilder<AdsType> {
    static ZRCEnumValueTable build();
};

// When geometry instancing is used.
struct InstancingType {
    // A zeroed value means Never, which differs from the group's default of AutoDetect, so the
    // default has to be set by name.
    enum Value : uint32_t {
        Never = 0,
        AutoDetect = 1,
        Always = 2,
    };
};

template <>
struct ZRCEnumBuilder<InstancingType> {
    static ZRCEnumValueTable build();
};

// The "ADSSettings" group.
class ADSSettingsBase : public ZRCComplexType {
public:
    ADSSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<AdsType> adsAlgorithm;
    ZRCType<bool> memLimitEnabled;
    // Kept apart from memLimitEnabled, so the number survives while the limit is switched off.
    ZRCType<unsigned int> memLimit;
    ZRCType<unsigned int> gridMaxDepth;
    ZRCType<unsigned int> gridThreshold;
    ZRCType<float> gridDensity;
    ZRCType<bool> useSSE;
    ZRCEnum<InstancingType> useInstancing;
    // Unsigned, like the other counts here, so a subtraction that goes below 0 wraps to a huge
    // value.
    ZRCType<unsigned int> instancingThreshold;
};

} // namespace zr
