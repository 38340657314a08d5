// What rays see when they leave the scene, and how the surroundings light it.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "platform/color.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// The environment that rays leaving the scene see.
struct EnvironmentType {
    enum Value : uint32_t {
        None = 0,
        Camera = 1,
        SkyLight = 2,
        IBL = 3,
    };
};

// Has to stand before the class below, whose ZRCEnum members use this enum.
template <>
struct ZRCEnumBuilder<EnvironmentType> {
    static ZRCEnumValueTable build();
};

// The "EnvironmentSettings" group.
class EnvironmentSettingsBase : public ZRCComplexType {
public:
    EnvironmentSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCEnum<EnvironmentType> rtEnvironment;
    ZRCType<float> rtEnvironmentIntensity;
    ZRCType<bool> rtEnvironmentEye;
    ZRCType<bool> rtEnvironmentRefl;
    ZRCType<bool> rtEnvironmentRefr;
    // Independent of rtEnvironment: choosing SkyLight here leaves what missed eye rays see at its
    // own setting.
    ZRCEnum<EnvironmentType> giEnvironment;
    ZRCType<float> giEnvironmentIntensity;
    ZRCType<float> giPrimaryScale;
    ZRCType<float> giSecondaryScale;
    ZRCType<Color> globalAmbientColor;
    ZRCType<std::string> skyLightShader;
    ZRCType<Color> skyLightColor;
    // Lowest value 0: a configured -5 leaves the default of 300 in place, while 0 is taken.
    ZRCType<int> iblSamples;
    ZRCType<std::string> iblImageFile;
    ZRCType<float> iblIntensity;
    ZRCType<float> iblBandingVsNoise;
    ZRCType<float> iblTurnDome;
    ZRCType<float> iblSpecularBoost;
    ZRCType<bool> iblSwapYZ;
    // Off by default. By the help texts it gates iblEmitDiffuse and iblEmitSpecular, so setting
    // either of those alone changes nothing.
    ZRCType<bool> iblEmitLight;
    ZRCType<bool> iblEmitDiffuse;
    ZRCType<bool> iblEmitSpecular;
    ZRCType<bool> iblShadows;
    // Gates iblCausticsPhotons and iblGlobalPhotons in the same way.
    ZRCType<bool> iblEmitPhotons;
    ZRCType<int> iblCausticsPhotons;
    ZRCType<int> iblGlobalPhotons;
    ZRCType<int> iblPhotonEnergy;
    // Runs from 0.0, the image unchanged, to 1.0, its average colour; the default of 0.05 stays
    // near the unchanged image.
    ZRCType<float> iblGIEnvBlur;
};

} // namespace zr
