// General ray-tracing settings of a run.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// Motion blur kinds; the value names "2D" and "3D" are not identifiers.
struct MotionBlurMode {
    enum Value : uint32_t {
        // The numbers are written out because the name table stores them with the names; a new
        // kind should leave the existing ones unchanged.
        Off = 0,
        Blur2D = 1,
        Blur3D = 2,
    };
};

// A specialisation has to be declared before the first use that would instantiate the general
// template, so it stands ahead of the class with the ZRCEnum member.
template <>
struct ZRCEnumBuilder<MotionBlurMode> {
    static ZRCEnumValueTable build();
};

// The "RenderSettings" group.
class RenderSettingsBase : public ZRCComplexType {
public:
    RenderSettingsBase();

    std::map<std::string, std::string> documentation() const override;

    // A float, so a position between two whole frames can be given.
    ZRCType<float> frame;
    ZRCType<float> fps;
    ZRCType<std::string> defaultEnvironment;
    ZRCType<std::string> renderLayer;
    ZRCType<bool> defaultLight;
    ZRCType<bool> ignoreLightLinks;
    ZRCType<bool> shadowsIgnoreLightLinks;
    ZRCType<float> vertexMergeThreshold;
    // Unsigned, so a stored depth cannot be negative. The limits below are separate settings, and
    // this class does not tie them to this one.
    ZRCType<unsigned int> maxRayDepth;
    ZRCType<unsigned int> reflectionDepth;
    ZRCType<unsigned int> refractionDepth;
    ZRCType<unsigned int> transparencyDepth;
    ZRCType<unsigned int> giTransparencyDepth;
    ZRCType<unsigned int> shadowDepth;
    // Zero is not a plain offset but asks for a value chosen from the scene.
    ZRCType<float> bias;
    ZRCType<unsigned int> maxShadowRays;
    ZRCType<unsigned int> minShadowRays;
    ZRCType<unsigned int> maxGlossyRays;
    ZRCType<float> reflectionThreshold;
    ZRCType<float> refractionThreshold;
    ZRCEnum<MotionBlurMode> motionBlur;
    ZRCType<unsigned int> motionSteps;
    ZRCType<float> blurLength;
    ZRCType<float> shutterOpen;
    ZRCType<float> shutterClose;
    ZRCType<bool> motionVectorsOnly;
    ZRCType<bool> cameraBlur;
    ZRCType<bool> deformationBlur;
    ZRCType<bool> lightsBlur;
    ZRCType<bool> tsOddUVFlipping;
    // The vertex switches act on each vertex and the intersection switches on each fragment, and
    // both stages can orthogonalise and normalise independently.
    ZRCType<bool> tsVertexOrthogonalization;
    ZRCType<bool> tsVertexNormalization;
    ZRCType<bool> tsIntersectionOrthogonalization;
    ZRCType<bool> tsIntersectionNormalization;
};

} // namespace zr
