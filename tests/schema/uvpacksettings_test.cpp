/*
 * Checks the two UV packing records, one for a whole texture and one for a single target. Both
 * carry the schema name "UVPackSettings" and both have members called resolution and type, yet
 * their defaults and enum types differ. The tests compare new records and enum types with tables
 * written out by hand, then make sure that each type member accepts names from its own enum only.
 * The last test covers a number without a name.
 */
#include "conformance.h"

#include "schema/uvpacksettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Nine rows, a count that the surface transfer tests also rely on. Both enum defaults, TexelCenter
// and Texel, have the number 2. maxTextures has nullptr in the help column, where the other rows
// carry text.
const MemberSpec kUVPackTextureSettings[] = {
    {"enabled", Kind::Bool, "", "false",
     "Enable UV-packing for this texture"},
    {"resolution", Kind::Vec2i, "", "(1024, 1024)",
     "Set a maximum target resolution for the UV-map. Resulting size may be smaller."},
    {"ratio", Kind::Float, "", "1.0",
     "Set texels per world unit ratio, can be scaled on target level, or you may specify exact texel resolutions."},
    {"padding", Kind::Int, "", "0",
     "Set padding between block in pixels"},
    {"alignment", Kind::Int, "", "1",
     "Align blocks at this interval"},
    {"alignShape", Kind::Enum, "UVPackAlignType", "TexelCenter=2",
     "Set how UV channel content aligns to texels. It lets you either keep existing UV coordinates, align to texel centers or align to lower left corner of texel."},
    {"type", Kind::Enum, "UVPackAlgorithmType", "Texel=2",
     "Type of UV-packing algorithm. Texel mode looks at the actual UV-space content to pack more efficiently."},
    {"spatial", Kind::Bool, "", "true",
     "Pack spatially close objects into the same lightmap"},
    {"maxTextures", Kind::Int, "", "0",
     nullptr},
};

// Here resolution starts at (0, 0), not at (1024, 1024) as for a texture. That fits the default
// type Ratio, under which the pixel size isn't what sets the size of the UV map.
const MemberSpec kUVPackTargetSettings[] = {
    {"ratioScale", Kind::Float, "", "1.0",
     "Scales the texel ratio for this target, a value of 2.0 doubles the resolution"},
    {"resolution", Kind::Vec2i, "", "(0, 0)",
     "Set a UV-packing pixel resolution"},
    {"type", Kind::Enum, "UVPackSizeType", "Ratio=0",
     "Set if UV-map size is set by pixel resolution or by texel per world unit ratio"},
};

const EnumSpec kUVPackAlignTypeNames = {"UVPackAlignType", {{"Keep", 0}, {"TexelLowerLeft", 1}, {"TexelCenter", 2}}};

// Numbering starts at 1, so 0 is no valid algorithm and a list position is one less than its
// value: index 0 holds Block with value 1.
const EnumSpec kUVPackAlgorithmTypeNames = {"UVPackAlgorithmType", {{"Block", 1}, {"Texel", 2}}};

const EnumSpec kUVPackSizeTypeNames = {"UVPackSizeType", {{"Ratio", 0}, {"Resolution", 1}}};

} // namespace

TEST(UVPackTextureSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> record;
    expectRecordConforms(record, "UVPackSettings", kUVPackTextureSettings);
}

TEST(UVPackTargetSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<UVPackTargetSettingsBase> record;
    // The expected name equals that of the texture record; only the table passed along differs.
    expectRecordConforms(record, "UVPackSettings", kUVPackTargetSettings);
}

TEST(UVPackTextureSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<UVPackAlignType>::valueTable(), kUVPackAlignTypeNames);
    expectEnumTable(ZRCEnum<UVPackAlgorithmType>::valueTable(), kUVPackAlgorithmTypeNames);
    expectEnumTable(ZRCEnum<UVPackSizeType>::valueTable(), kUVPackSizeTypeNames);
}

TEST(UVPackTextureSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> recUVPackTextureSettings;
    EXPECT_EQ(enumTableOf(recUVPackTextureSettings, "alignShape"), ZRCEnum<UVPackAlignType>::valueTable());
    // Both records have a member named "type", so the table found depends on the record that is
    // asked: the algorithm enum here, the size enum for the target below.
    EXPECT_EQ(enumTableOf(recUVPackTextureSettings, "type"), ZRCEnum<UVPackAlgorithmType>::valueTable());
    ZRCComplexTypeInstantiator<UVPackTargetSettingsBase> recUVPackTargetSettings;
    EXPECT_EQ(enumTableOf(recUVPackTargetSettings, "type"), ZRCEnum<UVPackSizeType>::valueTable());
}

TEST(UVPackTextureSettingsTest, EachRecordTakesOnlyTheNamesOfItsOwnType)
{
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> perTexture;
    ZRCComplexTypeInstantiator<UVPackTargetSettingsBase> perTarget;
    // "Texel" belongs to the algorithm enum, so the size member refuses it and stays at its
    // default, Ratio.
    EXPECT_FALSE(perTarget.type.setFromString("Texel"));
    EXPECT_EQ(perTarget.type.getValue(), UVPackSizeType::Ratio);
    EXPECT_TRUE(perTarget.type.setFromString("Resolution"));
    // The reverse case: "Resolution" was just accepted by the target's type, but the texture's
    // type doesn't know it.
    EXPECT_FALSE(perTexture.type.setFromString("Resolution"));
    EXPECT_TRUE(perTexture.type.setFromString("Block"));
    EXPECT_FALSE(perTexture.alignShape.setFromString("texelcenter"));
}

TEST(UVPackTextureSettingsTest, AlgorithmZeroHasNoName)
{
    ZRCComplexTypeInstantiator<UVPackTextureSettingsBase> perTexture;
    // setValue takes a bare number without checking it against the table. The lack of a name shows
    // only in the text form, which is then empty, so code that writes settings as text can meet an
    // empty enum value.
    perTexture.type.setValue(0);
    EXPECT_EQ(perTexture.type.toString(), "");
}
