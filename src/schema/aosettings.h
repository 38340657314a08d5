// Ambient occlusion settings.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// How an object's occlusion of itself is treated.
struct SelfOcclusionMode {
    // The help text of aoSelfOcclusion quotes these numbers, so renumbering here means editing
    // that text too.
    enum Value : uint32_t {
        Disabled = 0,
        Environment = 1,
        Enabled = 2,
    };
};

// Declared ahead of AOSettingsBase, because a specialisation has to be known before anything
// instantiates the template for this enum.
template <>
struct ZRCEnumBuilder<SelfOcclusionMode> {
    static ZRCEnumValueTable build();
};

// The "AOSettings" group.
class AOSettingsBase : public ZRCComplexType {
public:
    AOSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> aoUniformSampling;
    ZRCType<bool> aoBendNormals;
    ZRCType<bool> aoReflectionOcclusion;
    ZRCType<bool> aoUseDisplacement;
    ZRCType<bool> aoObeyTransparency;
    // Unsigned, so the constructor names no lowest value for it or for aoMaxRay.
    ZRCType<unsigned int> aoMinRay;
    ZRCType<unsigned int> aoMaxRay;
    ZRCType<float> aoConeAngle;
    ZRCType<float> aoMaxDistance;
    ZRCType<float> aoContrast;
    ZRCType<float> aoScale;
    ZRCEnum<SelfOcclusionMode> aoSelfOcclusion;
    // On by default. By the help texts, that puts aoAccuracy and aoSmooth in effect and leaves
    // aoBendNormals and aoReflectionOcclusion without any.
    ZRCType<bool> aoAdaptive;
    ZRCType<float> aoAccuracy;
    ZRCType<float> aoSmooth;
    ZRCType<bool> aoUseFile;
    ZRCType<std::string> aoFile;
};

} // namespace zr
