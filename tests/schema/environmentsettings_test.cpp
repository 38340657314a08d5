/*
 * Pins the members of EnvironmentSettingsBase and the value names of EnvironmentType to tables
 * written out by hand. A freshly built record goes with its table to expectRecordConforms, so a
 * deliberate change to a member or its default needs the matching row changed too. The enum is
 * approached from two sides: its own value table is held against the expected names, and the
 * tables reached through the enum members are held against that value table. Every test builds the
 * record it needs, so none depends on another having run.
 */
#include "conformance.h"

#include "schema/environmentsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// A row gives the member name, its kind, the enum type name, the default as text and the help
// text. The third column is filled only in Kind::Enum rows, whose defaults are written as
// name=number: Camera=1 has to agree with the pair {"Camera", 1} in kEnvironmentTypeNames.
// Kind::Color defaults are written with four components.
const MemberSpec kEnvironmentSettings[] = {
    {"rtEnvironment", Kind::Enum, "EnvironmentType", "Camera=1",
     "Selects what environment to use for primary, reflection, refraction etc rays missing geometry or reaching the maximum ray depth"},
    {"rtEnvironmentIntensity", Kind::Float, "", "1",
     "An intensity scale for the environment set in rtEnvironment"},
    {"rtEnvironmentEye", Kind::Bool, "", "true",
     "Enables and disables the environment for eye rays"},
    {"rtEnvironmentRefl", Kind::Bool, "", "true",
     "Enables and disables the environment for reflection rays"},
    {"rtEnvironmentRefr", Kind::Bool, "", "true",
     "Enables and disables the environment for refraction rays"},
    {"giEnvironment", Kind::Enum, "EnvironmentType", "Camera=1",
     "Selects what environment to use for GI purposes"},
    {"giEnvironmentIntensity", Kind::Float, "", "1",
     "An intensity scale for the environment set in giEnvironment"},
    {"giPrimaryScale", Kind::Float, "", "1",
     "An intensity scale for the environment set in giEnvironment, only for primary GI rays"},
    {"giSecondaryScale", Kind::Float, "", "1",
     "An intensity scale for the environment set in giEnvironment, only for secondary GI rays"},
    {"globalAmbientColor", Kind::Color, "", "(0, 0, 0, 0)",
     "Sets a global ambient light color"},
    {"skyLightShader", Kind::String, "", "",
     "Sets a skylight shader (Vantor only)"},
    {"skyLightColor", Kind::Color, "", "(0, 0, 0, 0)",
     "Sets a skylight color, only valid if rtEnvironment or giEnvironment == SkyLight"},
    {"iblSamples", Kind::Int, "", "300",
     "Number of virtual light sources per pixel for the IBL"},
    {"iblImageFile", Kind::String, "", "-",
     "Path to the image file to use as IBL"},
    {"iblIntensity", Kind::Float, "", "1",
     "Sets an intensity scale for the IBL"},
    {"iblBandingVsNoise", Kind::Float, "", "1",
     "Sets the ratio between banding and noise in the IBL"},
    {"iblTurnDome", Kind::Float, "", "0",
     "Rotation angle for the IBL (in degrees)"},
    {"iblSpecularBoost", Kind::Float, "", "1",
     "Scale factor for specular light for the IBL"},
    {"iblSwapYZ", Kind::Bool, "", "false",
     "Makes Make Z point upwards for the IBL"},
    {"iblEmitLight", Kind::Bool, "", "false",
     "Enables light emission from the IBL"},
    {"iblEmitDiffuse", Kind::Bool, "", "true",
     "Enables emission of diffuse light from the IBL (only valid if iblEmitLight is true)"},
    {"iblEmitSpecular", Kind::Bool, "", "false",
     "Enables emission of specular light from the IBL (only valid if iblEmitLight is true)"},
    {"iblShadows", Kind::Bool, "", "true",
     "Enables shadows for the IBL"},
    {"iblEmitPhotons", Kind::Bool, "", "false",
     "Enable photon emission from the IBL"},
    {"iblCausticsPhotons", Kind::Int, "", "10000",
     "How many caustics photons to emit from the IBL, only valid if iblEmitPhotons is true"},
    {"iblGlobalPhotons", Kind::Int, "", "10000",
     "How many diffuse photons to emit from the IBL, only valid if iblEmitPhotons is true"},
    {"iblPhotonEnergy", Kind::Int, "", "10000",
     "The total energy in the photons emitted from the IBL"},
    {"iblGIEnvBlur", Kind::Float, "", "0.05",
     "Sets a blur factor for the IBL for GI uses. 1.0 means it uses the average color, 0.0 uses the image unchanged"},
};

// The numbers are spelled out instead of being taken from EnvironmentType, so renumbering the enum
// shows up as a mismatch rather than moving both sides of the comparison together.
const EnumSpec kEnvironmentTypeNames = {"EnvironmentType", {{"None", 0}, {"Camera", 1}, {"SkyLight", 2}, {"IBL", 3}}};

} // namespace

TEST(EnvironmentSettingsTest, FreshRecordMatchesItsTable)
{
    // Nothing is assigned before the check, because the default column describes the state that
    // construction leaves behind.
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> record;
    expectRecordConforms(record, "EnvironmentSettings", kEnvironmentSettings);
}

TEST(EnvironmentSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<EnvironmentType>::valueTable(), kEnvironmentTypeNames);
}

TEST(EnvironmentSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> recEnvironmentSettings;
    // Members are found by the names used in kEnvironmentSettings, but these lines are not derived
    // from it: a further enum row there needs a further line here.
    EXPECT_EQ(enumTableOf(recEnvironmentSettings, "rtEnvironment"), ZRCEnum<EnvironmentType>::valueTable());
    EXPECT_EQ(enumTableOf(recEnvironmentSettings, "giEnvironment"), ZRCEnum<EnvironmentType>::valueTable());
}
