/*
 * Holds the ambient occlusion settings record to a table of its members, defaults and
 * descriptions. Its one enumeration type is checked twice: its names and numbers against a list,
 * and its value table against the one the member uses. The tables are the expectation and the
 * record is built fresh in each test, so a changed default shows up as a mismatch.
 */
#include "conformance.h"

#include "schema/aosettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Columns are name, kind, enumeration name, default and description. Descriptions are expected
// values too, so rewording one in the schema means rewording it here. The empty default of aoFile
// is itself an expectation, not a gap in the table.
const MemberSpec kAOSettings[] = {
    {"aoUniformSampling", Kind::Bool, "", "false",
     "Sets whether uniform sampling should be used. If disabled cosine weighted sampling is used."},
    {"aoBendNormals", Kind::Bool, "", "false",
     "Sets whether bent normals should be generated. Only valid if aoAdaptive = false."},
    {"aoReflectionOcclusion", Kind::Bool, "", "false",
     "Sets if reflective occlusion should be calculated. Only valid if aoAdaptive = false."},
    {"aoUseDisplacement", Kind::Bool, "", "false",
     "Sets whether the AO should consider displacement."},
    {"aoObeyTransparency", Kind::Bool, "", "false",
     "Sets whether the AO should consider transparency."},
    {"aoMinRay", Kind::UInt, "", "64",
     "Sets the minimum number of rays for AO sampling."},
    {"aoMaxRay", Kind::UInt, "", "256",
     "Sets the maximum number of rays for AO sampling."},
    {"aoConeAngle", Kind::Float, "", "180",
     "Sets the cone angle in which AO is sampled."},
    {"aoMaxDistance", Kind::Float, "", "0",
     "Sets the max occlusion distance. Beyond this distance there is full visibility. Hence it also controls the maximum distance an occlusion ray is traced."},
    {"aoContrast", Kind::Float, "", "1",
     "Can be used to adjust the contrast for ambient occlusion"},
    {"aoScale", Kind::Float, "", "1",
     "Scaling of the occlusion values. Can be used to increase or decrease the shadowing effect."},
    {"aoSelfOcclusion", Kind::Enum, "SelfOcclusionMode", "Enabled=2",
     "Controls how self occlusion should be treated: 0=Disabled, 1=Environment, 2=Enabled (Default)."},
    {"aoAdaptive", Kind::Bool, "", "true",
     "Sets whether the AO should be adaptive."},
    {"aoAccuracy", Kind::Float, "", "1",
     "Sets the accuracy of the adaptive AO. Only valid if aoAdaptive = true."},
    {"aoSmooth", Kind::Float, "", "1",
     "Sets the smoothness of the adaptive AO. Only valid if aoAdaptive = true."},
    {"aoUseFile", Kind::Bool, "", "false",
     "Sets whether the adaptive AO should be saved to file. Oruna only"},
    {"aoFile", Kind::String, "", "",
     "Sets the filename for AO points. Oruna Only"},
};

// The entry {"Enabled", 2} has to agree with the default "Enabled=2" of aoSelfOcclusion above.
const EnumSpec kSelfOcclusionModeNames = {"SelfOcclusionMode", {{"Disabled", 0}, {"Environment", 1}, {"Enabled", 2}}};

} // namespace

TEST(AOSettingsTest, FreshRecordMatchesItsTable)
{
    // Nothing is assigned before the comparison, so the values seen are those the constructor
    // sets.
    ZRCComplexTypeInstantiator<AOSettingsBase> record;
    expectRecordConforms(record, "AOSettings", kAOSettings);
}

TEST(AOSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<SelfOcclusionMode>::valueTable(), kSelfOcclusionModeNames);
}

TEST(AOSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<AOSettingsBase> recAOSettings;
    // Looks the table up through the member's name and compares it with the type's own, so a
    // member wired to another enumeration would fail.
    EXPECT_EQ(enumTableOf(recAOSettings, "aoSelfOcclusion"), ZRCEnum<SelfOcclusionMode>::valueTable());
}
