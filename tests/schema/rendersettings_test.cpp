/*
 * Checks the render settings record against tables written out by hand. One table lists every
 * expected member with its kind, enum type, default and help text; a second lists the motion blur
 * names with their numbers. The tests build a new record each time, so no state passes between
 * them and they can run in any order. A change to a default, a help text or an enum number in the
 * schema is meant to fail here until the matching row is changed too.
 */
#include "conformance.h"

#include "schema/rendersettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Each row holds the member name, its kind, the enum type name or "" for plain values, the default
// as text, and the help text. Enum defaults are written as name=number, as in "Off=0". The help
// texts are expected data, so their spelling has to follow the schema and can't be tidied here
// alone. The default 4294967295 is 2^32 - 1, the largest 32-bit unsigned value, so those maximum
// ray counts start with no practical limit.
const MemberSpec kRenderSettings[] = {
    {"frame", Kind::Float, "", "1",
     "Frame (Oruna)"},
    {"fps", Kind::Float, "", "24",
     "Frames per second (Oruna)"},
    {"defaultEnvironment", Kind::String, "", "",
     "Default Environment Shader (Oruna)"},
    {"renderLayer", Kind::String, "", "defaultRenderLayer",
     "Render layer to use (Oruna)"},
    {"defaultLight", Kind::Bool, "", "true",
     "Enable default light if no lights are present in the scene"},
    {"ignoreLightLinks", Kind::Bool, "", "false",
     "Ignore Light Links"},
    {"shadowsIgnoreLightLinks", Kind::Bool, "", "false",
     "Makes objects act as occluders for lights which they are not light linked to"},
    {"vertexMergeThreshold", Kind::Float, "", "0.001",
     "Triangle vertices that are closer together than this threshold will be merged into one (if possible depending on other vertex data)"},
    {"maxRayDepth", Kind::UInt, "", "6",
     "Global maximum ray depth"},
    {"reflectionDepth", Kind::UInt, "", "2",
     "Maximum reflection bounces"},
    {"refractionDepth", Kind::UInt, "", "4",
     "Maximum refractions"},
    {"transparencyDepth", Kind::UInt, "", "50",
     "Maximum transparency depth"},
    {"giTransparencyDepth", Kind::UInt, "", "2",
     "Maximum transparency depth for gathering rays"},
    {"shadowDepth", Kind::UInt, "", "2",
     "Maximum ray depth to include shadows"},
    {"bias", Kind::Float, "", "0.005",
     "Bias for secondary ray. Will be scene dependently choosen if set to 0"},
    {"maxShadowRays", Kind::UInt, "", "4294967295",
     "Maximum number of shadow rays for light source"},
    {"minShadowRays", Kind::UInt, "", "0",
     "Sets a global min count for shadow rays"},
    {"maxGlossyRays", Kind::UInt, "", "4294967295",
     "Maximum number of reflection rays from a glossy surface"},
    {"reflectionThreshold", Kind::Float, "", "0.001",
     "Minimum intensity of a reflection for it to considered at all"},
    {"refractionThreshold", Kind::Float, "", "0.001",
     "Minimum intensity of a refraction for it to considered at all"},
    {"motionBlur", Kind::Enum, "MotionBlurMode", "Off=0",
     "Motion Blur type to use"},
    {"motionSteps", Kind::UInt, "", "1",
     "The number of pieces the motion path should be divided into, must be higher than on for sampling non-linear motions correctly, but speeds up long linear moves as well. Vantr only."},
    {"blurLength", Kind::Float, "", "1",
     "The length of the motion blur. Vantor Only"},
    {"shutterOpen", Kind::Float, "", "1",
     "The time when the shutter opens. Vantor only"},
    {"shutterClose", Kind::Float, "", "1",
     "The time when the shutter closes. Vantor only"},
    {"motionVectorsOnly", Kind::Bool, "", "false",
     "Output the motion vectors instead of performing full 2D motion blur. Vantor Only"},
    {"cameraBlur", Kind::Bool, "", "false",
     "If true, considers the camera movement as well. Vantor Only"},
    {"deformationBlur", Kind::Bool, "", "false",
     "If true, sample complete movement instead of the rotation/translation matrix. must be enable to sample IK and deformable shapes. Vantor Only."},
    {"lightsBlur", Kind::Bool, "", "false",
     "If true, move the light sources as well. Vantor Only"},
    {"tsOddUVFlipping", Kind::Bool, "", "true",
     "Flip Tangents for Clockwise tangent spaces"},
    {"tsVertexOrthogonalization", Kind::Bool, "", "true",
     "Orthogonolize the tangent space on each vertex"},
    {"tsVertexNormalization", Kind::Bool, "", "true",
     "Normalize the tangent space on each vertex"},
    {"tsIntersectionOrthogonalization", Kind::Bool, "", "true",
     "Orthogonalize the tangent space on each fragment"},
    {"tsIntersectionNormalization", Kind::Bool, "", "true",
     "Normalize the tangent space on each fragment"},
};

// The entries stand as Off, 3D, 2D with the numbers 0, 2, 1, so a position in the list isn't the
// value: index 1 holds "3D", whose value is 2. Sorting the entries by number would change what the
// table test expects.
const EnumSpec kMotionBlurModeNames = {"MotionBlurMode", {{"Off", 0}, {"3D", 2}, {"2D", 1}}};

} // namespace

TEST(RenderSettingsTest, FreshRecordMatchesItsTable)
{
    // Nothing may be assigned to the record before the comparison, because the default column
    // describes its state straight after construction.
    ZRCComplexTypeInstantiator<RenderSettingsBase> record;
    expectRecordConforms(record, "RenderSettings", kRenderSettings);
}

TEST(RenderSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<MotionBlurMode>::valueTable(), kMotionBlurModeNames);
}

TEST(RenderSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<RenderSettingsBase> recRenderSettings;
    // The left side finds the table through the member's name in a record, the right side through
    // the enum type, so a member declared with another enum type shows up here even if its default
    // looks right.
    EXPECT_EQ(enumTableOf(recRenderSettings, "motionBlur"), ZRCEnum<MotionBlurMode>::valueTable());
}

// Guards against treating the list position as the value, in both directions: text to number and
// number to text.
TEST(RenderSettingsTest, MotionBlurNamesAreNotInValueOrder)
{
    ZRCComplexTypeInstantiator<RenderSettingsBase> render;
    EXPECT_TRUE(render.motionBlur.setFromString("2D"));
    EXPECT_EQ(render.motionBlur.getValue(), 1u);
    EXPECT_TRUE(render.motionBlur.setFromString("3D"));
    EXPECT_EQ(render.motionBlur.getValue(), 2u);
    // A C++ identifier can't begin with a digit, so the enumerator is Blur3D while the text form
    // stays "3D".
    render.motionBlur.setValue(MotionBlurMode::Blur3D);
    EXPECT_EQ(render.motionBlur.toString(), "3D");
    // Matching is case-sensitive: "Off" is in the table, "off" is not. A refused name leaves the
    // earlier value 2 in place instead of falling back to 0.
    EXPECT_FALSE(render.motionBlur.setFromString("off"));
    EXPECT_EQ(render.motionBlur.getValue(), 2u);
}
