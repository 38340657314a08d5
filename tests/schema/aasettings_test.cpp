/*
 * Compares a freshly made anti-aliasing settings record with a table of its members, and its
 * enumeration types with tables of their names and numbers. The tables are plain data, and helpers
 * shared with the other settings tests do the comparing. Two further tests cover values without a
 * name and the independence of copies.
 */
#include "conformance.h"

#include "schema/aasettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Each row holds the member's name, its kind, the enumeration's name (empty for other kinds), the
// default and the description. An enumeration's default is written as name=number. A change to a
// default or a text in the schema has to be repeated here.
const MemberSpec kAASettings[] = {
    {"samplingMode", Kind::Enum, "SamplingType", "Adaptive=1",
     "The sampling strategy to use"},
    {"minSampleRate", Kind::Int, "", "-2",
     "Sets the minimum sample rate per pixel"},
    {"maxSampleRate", Kind::Int, "", "0",
     "Sets the maximum sample rate per pixel"},
    {"contrast", Kind::Float, "", "0.1",
     "Sets the maximum allowed contrast difference between neighboring samples"},
    {"edgeTracing", Kind::Bool, "", "true",
     "Enable adaptive edge tracing. Only valid if samplingMode = SuperSampling"},
    {"diagnose", Kind::Bool, "", "false",
     "Diagnose sampling density pattern"},
    {"hardEdges", Kind::Bool, "", "false",
     "When enabled pixels with background samples will not be anti-aliased. This is useful when texture baking to get correct edge dilation filtering"},
    {"clamp", Kind::Bool, "", "false",
     "Clamp values before comparing them"},
    {"minValue", Kind::Float, "", "0",
     "Minimum value used when clamping"},
    {"maxValue", Kind::Float, "", "1",
     "Maximum value used when clamping"},
    {"filter", Kind::Enum, "FilterType", "Box=0",
     "The filter type to use"},
    {"filterSize", Kind::Vec2f, "", "(1, 1)",
     "Filter kernel size"},
    {"motionBlur", Kind::Bool, "", "false",
     "Not relevant for Quarn"},
    {"timeSamples", Kind::UInt, "", "0",
     "Not relevant for Quarn"},
    {"dofSamples", Kind::UInt, "", "0",
     "Not relevant for Quarn"},
};

// Numbering starts at 1, so 0 has no name; a test below relies on that.
const EnumSpec kSamplingTypeNames = {"SamplingType", {{"Adaptive", 1}, {"SuperSampling", 2}}};

const EnumSpec kFilterTypeNames = {"FilterType", {{"Box", 0}, {"Triangle", 1}, {"Cubic", 2}, {"Gauss", 3}, {"CatmullRom", 4}, {"Lanczos", 5}, {"Mitchell", 6}, {"Vosk", 7}}};

} // namespace

TEST(AASettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<AASettingsBase> record;
    expectRecordConforms(record, "AASettings", kAASettings);
}

TEST(AASettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<SamplingType>::valueTable(), kSamplingTypeNames);
    expectEnumTable(ZRCEnum<FilterType>::valueTable(), kFilterTypeNames);
}

TEST(AASettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<AASettingsBase> recAASettings;
    // Ties each member to the table of its own C++ type, which a match of names and defaults alone
    // would not prove.
    EXPECT_EQ(enumTableOf(recAASettings, "samplingMode"), ZRCEnum<SamplingType>::valueTable());
    EXPECT_EQ(enumTableOf(recAASettings, "filter"), ZRCEnum<FilterType>::valueTable());
}

TEST(AASettingsTest, UnnamedSamplingModesAreKeptAndWrittenEmpty)
{
    ZRCComplexTypeInstantiator<AASettingsBase> aa;
    // Only 1 and 2 have names. Another number is stored unchanged, but its text form is empty, so
    // the number cannot be recovered from the text.
    for (uint32_t unnamed : {0u, 4u, 5u, 7u}) {
        aa.samplingMode.setValue(unnamed);
        EXPECT_EQ(aa.samplingMode.getValue(), unnamed);
        EXPECT_EQ(aa.samplingMode.toString(), "") << unnamed;
    }
    EXPECT_TRUE(aa.filter.setFromString("Vosk"));
    EXPECT_EQ(aa.filter.getValue(), FilterType::Vosk);
    // Names are matched with their case: "Box" exists, "box" is refused.
    EXPECT_FALSE(aa.filter.setFromString("box"));
}

TEST(AASettingsTest, ChangingACopyLeavesTheSource)
{
    ZRCComplexTypeInstantiator<AASettingsBase> source;
    ZRCComplexTypeInstantiator<AASettingsBase> copy(source);
    // 4 differs from the default 1, so a value shared between the two records would show in the
    // source.
    copy.samplingMode.setValue(4);
    EXPECT_EQ(source.samplingMode.getValue(), SamplingType::Adaptive);
}
