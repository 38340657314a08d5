/*
 * Holds the starting values and help texts of the general ray-tracing settings, and the name table
 * for the motion blur kinds. Each member receives its key, its default and the owning record,
 * which attaches it; no nested records are involved, so the constructor body stays empty. The same
 * keys appear again in documentation(), so a renamed or added setting has to be changed in the
 * class, the constructor and the help map together.
 */
#include "schema/rendersettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<MotionBlurMode>::build()
{
    ZRCEnumValueTable table("MotionBlurMode", false);
    table.addValue("Off", MotionBlurMode::Off);
    // Entries are added in the order Off, 3D, 2D while their enum numbers are 0, 2, 1. The number
    // is passed along with each name, so 3D still stands for 2; a position in this sequence must
    // not be taken for the value.
    table.addValue("3D", MotionBlurMode::Blur3D);
    table.addValue("2D", MotionBlurMode::Blur2D);
    return table;
}

// The ray limits start wide open: 4294967295 is the largest 32-bit unsigned value, so
// maxShadowRays and maxGlossyRays set no practical cap, and minShadowRays is 0. The reflection and
// refraction depths, 2 and 4, stay below the global maxRayDepth of 6. Motion blur is Off, and
// shutterOpen and shutterClose are both 1, which makes an interval of 1 - 1 = 0. The u and f
// suffixes keep the literals in the unsigned and float types of the members.
RenderSettingsBase::RenderSettingsBase()
    : ZRCComplexType("RenderSettings"),
      frame("frame", 1.0f, this),
      fps("fps", 24.0f, this),
      defaultEnvironment("defaultEnvironment", std::string(), this),
      renderLayer("renderLayer", std::string("defaultRenderLayer"), this),
      defaultLight("defaultLight", true, this),
      ignoreLightLinks("ignoreLightLinks", false, this),
      shadowsIgnoreLightLinks("shadowsIgnoreLightLinks", false, this),
      vertexMergeThreshold("vertexMergeThreshold", 0.001f, this),
      maxRayDepth("maxRayDepth", 6u, this),
      reflectionDepth("reflectionDepth", 2u, this),
      refractionDepth("refractionDepth", 4u, this),
      transparencyDepth("transparencyDepth", 50u, this),
      giTransparencyDepth("giTransparencyDepth", 2u, this),
      shadowDepth("shadowDepth", 2u, this),
      bias("bias", 0.005f, this),
      maxShadowRays("maxShadowRays", 4294967295u, this),
      minShadowRays("minShadowRays", 0u, this),
      maxGlossyRays("maxGlossyRays", 4294967295u, this),
      reflectionThreshold("reflectionThreshold", 0.001f, this),
      refractionThreshold("refractionThreshold", 0.001f, this),
      motionBlur("motionBlur", MotionBlurMode::Off, this),
      motionSteps("motionSteps", 1u, this),
      blurLength("blurLength", 1.0f, this),
      shutterOpen("shutterOpen", 1.0f, this),
      shutterClose("shutterClose", 1.0f, this),
      motionVectorsOnly("motionVectorsOnly", false, this),
      cameraBlur("cameraBlur", false, this),
      deformationBlur("deformationBlur", false, this),
      lightsBlur("lightsBlur", false, this),
      tsOddUVFlipping("tsOddUVFlipping", true, this),
      tsVertexOrthogonalization("tsVertexOrthogonalization", true, this),
      tsVertexNormalization("tsVertexNormalization", true, this),
      tsIntersectionOrthogonalization("tsIntersectionOrthogonalization", true, this),
      tsIntersectionNormalization("tsIntersectionNormalization", true, this)
{
}

std::map<std::string, std::string> RenderSettingsBase::documentation() const
{
    // Keys have to match those in the constructor letter for letter, since std::map compares case
    // as well. motionSteps says into how many pieces the motion path is cut: the default of 1
    // leaves it whole, so non-linear motion needs a higher number.
    return {
        {"frame", "Frame (Oruna)"},
        {"fps", "Frames per second (Oruna)"},
        {"defaultEnvironment", "Default Environment Shader (Oruna)"},
        {"renderLayer", "Render layer to use (Oruna)"},
        {"defaultLight", "Enable default light if no lights are present in the scene"},
        {"ignoreLightLinks", "Ignore Light Links"},
        {"shadowsIgnoreLightLinks", "Makes objects act as occluders for lights which they are not light linked to"},
        {"vertexMergeThreshold", "Triangle vertices that are closer together than this threshold will be merged into one (if possible depending on other vertex data)"},
        {"maxRayDepth", "Global maximum ray depth"},
        {"reflectionDepth", "Maximum reflection bounces"},
        {"refractionDepth", "Maximum refractions"},
        {"transparencyDepth", "Maximum transparency depth"},
        {"giTransparencyDepth", "Maximum transparency depth for gathering rays"},
        {"shadowDepth", "Maximum ray depth to include shadows"},
        {"bias", "Bias for secondary ray. Will be scene dependently choosen if set to 0"},
        {"maxShadowRays", "Maximum number of shadow rays for light source"},
        {"minShadowRays", "Sets a global min count for shadow rays"},
        {"maxGlossyRays", "Maximum number of reflection rays from a glossy surface"},
        {"reflectionThreshold", "Minimum intensity of a reflection for it to considered at all"},
        {"refractionThreshold", "Minimum intensity of a refraction for it to considered at all"},
        {"motionBlur", "Motion Blur type to use"},
        {"motionSteps", "The number of pieces the motion path should be divided into, must be higher than on for sampling non-linear motions correctly, but speeds up long linear moves as well. Vantr only."},
        {"blurLength", "The length of the motion blur. Vantor Only"},
        {"shutterOpen", "The time when the shutter opens. Vantor only"},
        {"shutterClose", "The time when the shutter closes. Vantor only"},
        {"motionVectorsOnly", "Output the motion vectors instead of performing full 2D motion blur. Vantor Only"},
        {"cameraBlur", "If true, considers the camera movement as well. Vantor Only"},
        {"deformationBlur", "If true, sample complete movement instead of the rotation/translation matrix. must be enable to sample IK and deformable shapes. Vantor Only."},
        {"lightsBlur", "If true, move the light sources as well. Vantor Only"},
        {"tsOddUVFlipping", "Flip Tangents for Clockwise tangent spaces"},
        {"tsVertexOrthogonalization", "Orthogonolize the tangent space on each vertex"},
        {"tsVertexNormalization", "Normalize the tangent space on each vertex"},
        {"tsIntersectionOrthogonalization", "Orthogonalize the tangent space on each fragment"},
        {"tsIntersectionNormalization", "Normalize the tangent space on each fragment"},
    };
}

} // namespace zr
