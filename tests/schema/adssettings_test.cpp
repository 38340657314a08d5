/*
 * Holds the acceleration structure settings record to a table of its members, defaults and
 * descriptions, and its two enumeration types to their lists of names and numbers. A last test
 * checks that each enumeration member uses the value table of its C++ type. Every test makes its
 * own record, so none depends on another.
 */
#include "conformance.h"

#include "schema/adssettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Enumeration defaults pair a name with a number, as in "AutoDetect=1", and both must agree with
// the name lists below. Rows for other kinds leave the third column empty.
const MemberSpec kADSSettings[] = {
    {"adsAlgorithm", Kind::Enum, "AdsType", "CompleteGrid=0",
     "ADSAlgorithm to use. Currently only CompleteGrid is enabled"},
    {"memLimitEnabled", Kind::Bool, "", "false",
     "Not relevant for Quarn"},
    {"memLimit", Kind::UInt, "", "400",
     "Not relevant for Quarn"},
    {"gridMaxDepth", Kind::UInt, "", "4",
     "Max recursion depth in grid"},
    {"gridThreshold", Kind::UInt, "", "25",
     "Maximum primitives per cell"},
    {"gridDensity", Kind::Float, "", "1.0",
     "Sets the density for the grid"},
    {"useSSE", Kind::Bool, "", "true",
     "Use SSE for intersection tests"},
    {"useInstancing", Kind::Enum, "UseInstancing", "AutoDetect=1",
     "Selects how to use geometry instancing (0=Never, 1=AutoDetect)"},
    {"instancingThreshold", Kind::UInt, "", "500",
     "Specifies the minimum number of triangles that an instance is allowed to have in order for geometry instancing to be used."},
};

const EnumSpec kAdsTypeNames = {"AdsType", {{"CompleteGrid", 0}}};

// The schema calls this type "UseInstancing" while the C++ type is InstancingType. The list has
// three names, although the member's description mentions only 0 and 1.
const EnumSpec kInstancingTypeNames = {"UseInstancing", {{"Never", 0}, {"AutoDetect", 1}, {"Always", 2}}};

} // namespace

TEST(ADSSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<ADSSettingsBase> record;
    expectRecordConforms(record, "ADSSettings", kADSSettings);
}

TEST(ADSSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<AdsType>::valueTable(), kAdsTypeNames);
    expectEnumTable(ZRCEnum<InstancingType>::valueTable(), kInstancingTypeNames);
}

TEST(ADSSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<ADSSettingsBase> recADSSettings;
    EXPECT_EQ(enumTableOf(recADSSettings, "adsAlgorithm"), ZRCEnum<AdsType>::valueTable());
    EXPECT_EQ(enumTableOf(recADSSettings, "useInstancing"), ZRCEnum<InstancingType>::valueTable());
}
