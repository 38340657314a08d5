/*
 * Holds the point cloud baking records to tables written out by hand. The tables in the unnamed
 * namespace give the expected members of a record, and a test hands a newly built record, the name
 * it should carry and its table to expectRecordConforms. Enum name tables are compared the same
 * way through expectEnumTable. The remaining tests leave the fresh state behind: they add a list
 * element, clone nested records and parse enum names. The tables are constant and records are
 * local to their test, so the tests can run in any order.
 */
#include "conformance.h"

#include "schema/lightlinks.h"
#include "schema/pcbaketarget.h"
#include "schema/pcluasettings.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/rendercomponents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Columns are lookup key, kind, type name, default text and description. Records and record lists
// name their record type in the third column and leave the default empty, because their content is
// checked against a table of its own.
const MemberSpec kPointCloudBakeSettings[] = {
    {"targets", Kind::RecordList, "PCBakeTarget", "",
     "Targets to bake"},
    {"PointCloudBakeComponents", Kind::Record, "PointCloudBakeComponents", "",
     "Specifies what components to bake"},
};

// An enum default is written as name=number, so "PointCloudFile=0" pins both the text and the
// value. This table serves twice: for a standalone record and for an element added to the targets
// list.
const MemberSpec kPCBakeTarget[] = {
    {"input", Kind::String, "", "",
     "File or shape name to use as point source"},
    {"outputFile", Kind::String, "", "",
     "Name of output file"},
    {"sourceType", Kind::Enum, "PCSource", "PointCloudFile=0",
     "Whether source (input) is file or shape name"},
    {"LightLinks", Kind::Record, "LightLinks", "",
     "Light Links for this target."},
};

const MemberSpec kLightLinks[] = {
    {"enabled", Kind::Bool, "", "false",
     "Should these light-links be used for this bake target? If false, light-links can still be inherited from the input shape if sourceType is a Shape."},
    {"lights", Kind::StringList, "", "",
     "A vector of lights that should be included or excluded."},
    {"mode", Kind::Enum, "LightLinkMode", "Including=0",
     "Whether the specified lights should be included or excluded."},
};

// The last row has a null description, not an empty string, so code that reads this column has to
// allow for a null pointer.
const MemberSpec kPointCloudBakeComponents[] = {
    {"illumination", Kind::Bool, "", "false",
     "Bake incoming light"},
    {"indirectIllumination", Kind::Bool, "", "false",
     "Bake incoming indirect illumination"},
    {"fullAndIndirectIllumination", Kind::Bool, "", "false",
     "Bake direct+indirect and indirect"},
    {"lua", Kind::Bool, "", "false",
     "Bake LUA pass"},
    {"LUASettings", Kind::Record, "LUASettings", "",
     "LUA settings. Only valid if lua = true"},
    {"FullAndIndirectIlluminationSettings", Kind::Record, "FullAndIndirectIlluminationSettings", "",
     nullptr},
};

// The record described here goes by the name "LUASettings", not by its C++ name. The render
// components have another record of that name, without outputType, so the two tables must not be
// swapped.
const MemberSpec kPCLuaSettings[] = {
    {"scriptFile", Kind::String, "", "",
     "LUA script file to use for baking"},
    {"outputType", Kind::Enum, "PCOutputType", "Mono=0",
     "Whether LUA output is monocrome or RGB (determines how the data is stored to file)"},
};

const EnumSpec kPCSourceEnumNames = {"PCSource", {{"PointCloudFile", 0}, {"Shape", 1}}};

const EnumSpec kLightLinkModeNames = {"LightLinkMode", {{"Including", 0}, {"Excluding", 1}}};

const EnumSpec kPCOutputTypeEnumNames = {"PCOutputType", {{"Mono", 0}, {"RGB", 1}}};

} // namespace

TEST(PointCloudBakeSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> record;
    expectRecordConforms(record, "PointCloudBakeSettings", kPointCloudBakeSettings);
}

TEST(PCBakeTargetTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<PCBakeTargetBase> record;
    expectRecordConforms(record, "PCBakeTarget", kPCBakeTarget);
}

TEST(LightLinksTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<LightLinksBase> record;
    expectRecordConforms(record, "LightLinks", kLightLinks);
}

TEST(PointCloudBakeComponentsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<PointCloudBakeComponentsBase> record;
    expectRecordConforms(record, "PointCloudBakeComponents", kPointCloudBakeComponents);
}

TEST(PCLuaSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<PCLuaSettingsBase> record;
    expectRecordConforms(record, "LUASettings", kPCLuaSettings);
}

// The tables come from the enum types themselves, so no record has to be built here.
TEST(PointCloudBakeSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<PCSourceEnum>::valueTable(), kPCSourceEnumNames);
    expectEnumTable(ZRCEnum<LightLinkMode>::valueTable(), kLightLinkModeNames);
    expectEnumTable(ZRCEnum<PCOutputTypeEnum>::valueTable(), kPCOutputTypeEnumNames);
}

// Reaches the table through a member's key and expects the one its enum type hands out. A member
// wired to a different enum would fail here.
TEST(PointCloudBakeSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<PCBakeTargetBase> recPCBakeTarget;
    EXPECT_EQ(enumTableOf(recPCBakeTarget, "sourceType"), ZRCEnum<PCSourceEnum>::valueTable());
    ZRCComplexTypeInstantiator<LightLinksBase> recLightLinks;
    EXPECT_EQ(enumTableOf(recLightLinks, "mode"), ZRCEnum<LightLinkMode>::valueTable());
    ZRCComplexTypeInstantiator<PCLuaSettingsBase> recPCLuaSettings;
    EXPECT_EQ(enumTableOf(recPCLuaSettings, "outputType"), ZRCEnum<PCOutputTypeEnum>::valueTable());
}

// Adds the list's own prototype and checks that the element has the concrete target type and
// untouched defaults, including those of the record nested in it.
TEST(PointCloudBakeSettingsTest, ANewTargetStartsAtThePrototype)
{
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pc;
    pc.targets.add(pc.targets.getPrototype());
    auto* target = dynamic_cast<ZRCComplexTypeInstantiator<PCBakeTargetBase>*>(pc.targets.at(0));
    ASSERT_NE(target, nullptr);
    expectRecordConforms(*target, "PCBakeTarget", kPCBakeTarget);
    // Compares addresses, not content: the element's key lookup must lead to its own lightLinks. A
    // lookup still pointing into the prototype would show equal defaults and yet fail here.
    EXPECT_EQ(target->findVariable("LightLinks"), &target->lightLinks);
    expectRecordConforms(target->lightLinks, "LightLinks", kLightLinks);
}

// Two different records are both named "LUASettings". The clones are inspected through the base
// class and by key, which shows that each keeps its own member set although the names are equal.
TEST(PointCloudBakeSettingsTest, TheTwoLuaRecordsKeepTheirOwnMembersWhenCloned)
{
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pc;
    ZRCComplexTypeInstantiator<RenderComponentsBase> rc;
    auto& pcLua = pc.pointCloudBakeComponents.luaSettings;
    EXPECT_EQ(pc.pointCloudBakeComponents.findVariable("LUASettings"), &pcLua);
    // Both values differ from the defaults, so a clone that was merely built anew would report
    // "Mono" and an empty script name.
    pcLua.scriptFile.value = "bake.lua";
    pcLua.outputType.setValue(PCOutputTypeEnum::RGB);

    // The caller owns what clone() returns; the unique_ptr frees it through the base class.
    std::unique_ptr<ZRCTypeBase> pcCopy(pcLua.clone());
    auto* pcClone = dynamic_cast<ZRCComplexType*>(pcCopy.get());
    ASSERT_NE(pcClone, nullptr);
    EXPECT_EQ(pcClone->getName(), "LUASettings");
    auto* outputType = dynamic_cast<ZRCEnumBase*>(pcClone->findVariable("outputType"));
    ASSERT_NE(outputType, nullptr);
    EXPECT_EQ(outputType->toString(), "RGB");
    EXPECT_EQ(pcClone->findVariable("scriptFile")->toString(), "bake.lua");

    std::unique_ptr<ZRCTypeBase> rcCopy(rc.luaSettings.clone());
    auto* rcClone = dynamic_cast<ZRCComplexType*>(rcCopy.get());
    ASSERT_NE(rcClone, nullptr);
    EXPECT_EQ(rcClone->getName(), "LUASettings");
    // An unknown key yields null. Together with the member count of 1 this proves that outputType
    // has not leaked in from the point cloud variant.
    EXPECT_EQ(rcClone->findVariable("outputType"), nullptr);
    EXPECT_EQ(rcClone->members().size(), 1u);
}

// Enum names are matched with regard to case, and the result of setFromString tells whether the
// text was accepted: "Shape" is taken, "shape" is not.
TEST(PointCloudBakeSettingsTest, NamesInAnotherCaseAreRefused)
{
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    EXPECT_FALSE(target.sourceType.setFromString("shape"));
    EXPECT_TRUE(target.sourceType.setFromString("Shape"));
    EXPECT_FALSE(target.lightLinks.mode.setFromString("including"));
    EXPECT_FALSE(target.lightLinks.mode.setFromString("excluding"));
    EXPECT_TRUE(target.lightLinks.mode.setFromString("Excluding"));
    ZRCComplexTypeInstantiator<PCLuaSettingsBase> lua;
    EXPECT_FALSE(lua.outputType.setFromString("rgb"));
}
