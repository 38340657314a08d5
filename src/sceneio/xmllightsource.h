// The "LightSource" element of scene files: its record, the colour ramp
// entries, the light enums (the link mode is shared with instances) and the
// compact record the loader builds the light from.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/color.h"
#include "platform/mtx4.h"
#include "xml/scenefactory.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zr {

// One "RampColor" entry of a light's colour ramp.
class RampColorBase : public ZRCComplexType {
public:
    // Starts all four values at 0, as RampColorEntry does.
    RampColorBase();

    ZRCType<float> r;
    ZRCType<float> g;
    ZRCType<float> b;
    ZRCType<float> pos;
};

// The "XMLLightSource" record.
class XMLLightSourceBase : public ZRCComplexType {
public:
    // The enum sits inside a struct so that the struct can be the template argument of ZRCEnum and
    // ZRCEnumBuilder. The enumerators are still unscoped within it and convert to uint32_t without
    // a cast, which the compact record relies on.
    struct LightType {
        enum Value : uint32_t {
            POINT = 0,
            DIRECTIONAL = 1,
            SPOT = 2,
            AREA = 3,
            WINDOW = 4,
            ENVIRONMENT = 5,
        };
    };
    struct AttenuationType {
        enum Value : uint32_t {
            STANDARD = 0,
            SARNIC = 1,
        };
    };
    // NONE is 2 and not 0, so a zeroed value means INCLUSIVE. Code that wants no linking has to
    // name NONE, as the defaults of lights and instances do.
    struct LightLinkMode {
        enum Value : uint32_t {
            INCLUSIVE = 0,
            EXCLUSIVE = 1,
            NONE = 2,
        };
    };

    // Gives every variable its key and default; the keys are what XMLLightSourceCompact looks up.
    XMLLightSourceBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<std::string> name;
    ZRCType<Color> color;
    ZRCType<Color> lowerColor;
    ZRCEnum<LightType> type;
    ZRCType<bool> castShadows;
    ZRCType<int> diffusePhotons;
    ZRCType<int> specularPhotons;
    ZRCType<float> photonIntensity;
    ZRCType<float> falloffExponent;
    ZRCType<float> decayStart;
    ZRCType<float> decayCutoff;
    ZRCType<bool> decayClampToOne;
    ZRCType<float> directionalLightShadowAngle;
    ZRCType<float> pointLightShadowRadius;
    ZRCType<float> spotLightConeAngle;
    ZRCType<float> spotLightPenumbraAngle;
    ZRCType<float> spotLightPenumbraExponent;
    ZRCType<float> spotLightShadowRadius;
    ZRCType<std::string> spotLightGoboTexture;
    ZRCType<float> directLightScale;
    ZRCType<float> indirectLightScale;
    // A list of nested records rather than of plain values: the instantiator supplies
    // RampColorBase as the element type, and the compact record flattens each element into a
    // RampColorEntry.
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<RampColorBase>> lightRampColors;
    ZRCType<bool> clampToIntensity;
    ZRCType<int> shadowSamples;
    ZRCType<unsigned int> minShadowSamples;
    ZRCEnum<AttenuationType> attenuationType;
    ZRCEnum<LightLinkMode> lightLinkMode;
    // The counterpart of lightLinkedLights in the instance record: there an instance lists lights,
    // here a light lists instances, both as strings.
    ZRCTypedVector<std::string> lightLinkedInstances;
    ZRCType<Mtx4<float>> objectToWorld;
};

// The scene enums match their names in any case.
template <>
struct ZRCEnumBuilder<XMLLightSourceBase::LightType> {
    // Returns the table by value; the accepted names are listed in the definition, apart from the
    // numeric values above.
    static ZRCEnumValueTable build();
};
template <>
struct ZRCEnumBuilder<XMLLightSourceBase::AttenuationType> {
    static ZRCEnumValueTable build();
};
template <>
struct ZRCEnumBuilder<XMLLightSourceBase::LightLinkMode> {
    static ZRCEnumValueTable build();
};

// A ramp entry as four plain floats, free of the record machinery, so a vector of them is cheap to
// copy and walk.
struct RampColorEntry {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float pos = 0.0f;
};

// The values of one light source element. Defaults are the record's.
class XMLLightSourceCompact : public SceneCompactBase {
public:
    // Gives a light with the default values when there is no record to read.
    XMLLightSourceCompact() = default;
    // Copies the values into members of its own, so they don't depend on the record afterwards.
    // Being explicit, it also keeps a record from turning into a light by silent conversion.
    explicit XMLLightSourceCompact(const ZRCComplexType& record);

    std::string name;
    Color color{0.0f, 0.0f, 0.0f, 0.0f};
    Color lowerColor{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t type = XMLLightSourceBase::LightType::POINT;
    bool castShadows = true;
    int32_t diffusePhotons = 0;
    int32_t specularPhotons = 0;
    float photonIntensity = 0.0f;
    float falloffExponent = 0.0f;
    float decayStart = 0.0f;
    // The largest finite float, equal to the record's FLT_MAX, so by default the cutoff lies
    // beyond any practical distance.
    float decayCutoff = 3.4028235e+38f;
    bool decayClampToOne = true;
    float directionalLightShadowAngle = 0.0f;
    float pointLightShadowRadius = 0.0f;
    float spotLightConeAngle = 0.0f;
    float spotLightPenumbraAngle = 0.0f;
    float spotLightPenumbraExponent = 0.0f;
    float spotLightShadowRadius = 0.0f;
    std::string spotLightGoboTexture;
    float directLightScale = 1.0f;
    float indirectLightScale = 1.0f;
    std::vector<RampColorEntry> rampColors;
    bool clampToIntensity = false;
    int32_t shadowSamples = 1;
    // Unsigned, while shadowSamples is signed, as in the record. Comparing the two directly
    // converts the signed one, so a shadowSamples of -1 would count as 4294967295.
    uint32_t minShadowSamples = 0;
    uint32_t attenuationType = XMLLightSourceBase::AttenuationType::STANDARD;
    uint32_t lightLinkMode = XMLLightSourceBase::LightLinkMode::NONE;
    std::vector<std::string> lightLinkedInstances;
    Mtx4<float> objectToWorld = Mtx4<float>::identity();
};

} // namespace zr
