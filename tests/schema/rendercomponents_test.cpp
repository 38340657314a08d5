/*
 * Holds the render component records, and the records nested in them, to tables written out by
 * hand. Fresh records go to expectRecordConforms and enum name tables to expectEnumTable, in both
 * cases together with the expected content from the unnamed namespace. Later tests check that keys
 * lead to the nested members, that list elements start from their prototype, and that a copied
 * record shares nothing with its source. The nested records are checked twice, alone and inside
 * their parent, against the same tables.
 */
#include "conformance.h"

#include "schema/lightpassentry.h"
#include "schema/rendercomponents.h"
#include "schema/rnmsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Defaults are compared as text, so a float of two is written "2" and an enum as name=number. The
// default of allowNegative has the number 2 although it is the first name in its enum. An empty
// description, as for cosLobeExponent, is not the same entry as the null ones further down.
const MemberSpec kRNMSettings[] = {
    {"samples", Kind::Int, "", "300",
     "Number of samples to take for indirect light. Not valid if components = DirectLight"},
    {"adaptive", Kind::Bool, "", "false",
     "If true, the radiance cache is used, which lowers the render times and improves the result"},
    {"adjustIntensity", Kind::Bool, "", "false",
     "Adjust the intensity of RNM to give correct intensity for normal oriented surface"},
    {"includeNormalComponent", Kind::Bool, "", "false",
     "Include a 4th component containing the light contribution in the normal direction"},
    {"allowNegative", Kind::Enum, "AllowNegative", "DisallowCullHorizon=2",
     "Don't clamp light contributions behind the RNM base vectors and allow result values to have negative intensities"},
    {"basis", Kind::Enum, "RNMBasis", "HL2=0",
     "Basis to use"},
    {"components", Kind::Enum, "RNMComponents", "DirectLight=0",
     "Light contribution to bake"},
    {"enableLambertianClamp", Kind::Bool, "", "false",
     "Enable clamping of lights with high lambertian term"},
    {"lambertianClamp", Kind::Float, "", "2",
     "Clamps the lambertian contribution of the light to this value, only valid if enableLamberianClamp is true"},
    {"cosLobeExponent", Kind::Float, "", "1",
     ""},
    {"monochrome", Kind::Bool, "", "false",
     "Create an monochrome RNM. It will contain the average color for the basis, and a max component for each basis. This modes uses one less texture than a standard rnm, but will only alter intensity when combined with the normal map."},
};

// Carries the same record name, "LUASettings", as the point cloud variant, but has the script file
// as its only member.
const MemberSpec kLuaSettings[] = {
    {"scriptFile", Kind::String, "", "",
     "LUA script file to use for baking"},
};

const MemberSpec kFullAndIndirectIlluminationSettings[] = {
    {"fullyBakedLights", Kind::StringList, "", "",
     "The direct light contribution from these lights will be present in both outputs of this pass"},
};

const MemberSpec kLightPassSettings[] = {
    {"signedDistanceField", Kind::Bool, "", "false",
     "Convert the resulting image to a signed distance field"},
    {"signedDistanceFieldPixelFilterSize", Kind::Int, "", "20",
     "Sets the maximum search range in pixels in the image"},
    {"signedDistanceFieldMaxWorldDistance", Kind::Float, "", "1",
     "Set maximum world distance to be stored in the signed distance field image"},
};

// The default of bakeType is "ShadowMap=1", not the enum's zero value, so an entry that was merely
// zeroed would come out as LightMap and fail.
const MemberSpec kLightPassEntry[] = {
    {"lights", Kind::StringList, "", "",
     "A vector of lights that should affect the members of the light pass"},
    {"affectedTargets", Kind::StringList, "", "",
     "A vector of instances that should be affected by the light pass. Note that it corresponds to the \"name\" tag of the surface transfer settings and bake shape"},
    {"bakeType", Kind::Enum, "LightPassType", "ShadowMap=1",
     "What kind of light pass to bake, allowed values, LightMap, ShadowMap, FullShading"},
};

// Plain members have keys that begin in lower case, while the nested records are filed under their
// type names, such as "RNMSettings". The key "lightPass" is a list of LightPassEntry records and
// "LightPassSettings" a single record, so the two are easily confused. The last two rows have a
// null description.
const MemberSpec kRenderComponents[] = {
    {"fullShading", Kind::Bool, "", "false",
     "Bake full shading"},
    {"illumination", Kind::Bool, "", "false",
     "Bake incoming illumination"},
    {"indirectIllumination", Kind::Bool, "", "false",
     "Bake incoming indirect illumination"},
    {"fullAndIndirectIllumination", Kind::Bool, "", "false",
     "Bake direct+indirect and indirect"},
    {"albedo", Kind::Bool, "", "false",
     "Bake albedo pass"},
    {"diffuse", Kind::Bool, "", "false",
     "Bake diffuse pass"},
    {"specular", Kind::Bool, "", "false",
     "Bake specular pass"},
    {"ambient", Kind::Bool, "", "false",
     "Bake ambient pass"},
    {"incandescence", Kind::Bool, "", "false",
     "Bake incandescence pass"},
    {"sss", Kind::Bool, "", "false",
     "Bake sub surface scattering pass"},
    {"reflections", Kind::Bool, "", "false",
     "Bake reflections pass"},
    {"refractions", Kind::Bool, "", "false",
     "Bake refractions pass"},
    {"rnm", Kind::Bool, "", "false",
     "Bake Radiosity Normal Map pass"},
    {"lua", Kind::Bool, "", "false",
     "Bake LUA pass"},
    {"normals", Kind::Bool, "", "false",
     "Bake Normal Map pass"},
    {"RNMSettings", Kind::Record, "RNMSettings", "",
     "Radiosity Normal Map settings. Only valid if rnm = true"},
    {"LUASettings", Kind::Record, "LUASettings", "",
     "LUA settings. Only valid if lua = true"},
    {"customPasses", Kind::StringList, "", "",
     "Vector, add ambientOcclusion to it if you want an AO pass"},
    {"lightPass", Kind::RecordList, "LightPassEntry", "",
     "A vector of light pass entries to render"},
    {"LightPassSettings", Kind::Record, "LightPassSettings", "",
     nullptr},
    {"FullAndIndirectIlluminationSettings", Kind::Record, "FullAndIndirectIlluminationSettings", "",
     nullptr},
};

// The names are listed with the numbers 2, 0, 1, so a position in this table is not a value:
// position 0 holds the value 2. Code that uses a value as an index would pick the wrong name.
const EnumSpec kAllowNegativeNames = {"AllowNegative", {{"DisallowCullHorizon", 2}, {"Allow", 0}, {"Disallow", 1}}};

const EnumSpec kRNMBasisNames = {"RNMBasis", {{"HL2", 0}, {"SarnicEngine", 1}, {"SarnicEngineFlipped", 2}}};

const EnumSpec kRNMComponentsNames = {"RNMComponents", {{"DirectLight", 0}, {"IndirectLight", 1}, {"DirectAndIndirectLight", 2}}};

// Here the numbers do run in step with the positions, unlike those of AllowNegative.
const EnumSpec kLightPassTypeNames = {"LightPassType", {{"LightMap", 0}, {"ShadowMap", 1}, {"FullShading", 2}}};

} // namespace

// The record is checked straight after construction, so the default column describes what the
// constructor leaves behind.
TEST(RNMSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<RNMSettingsBase> record;
    expectRecordConforms(record, "RNMSettings", kRNMSettings);
}

TEST(LuaSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<LuaSettingsBase> record;
    expectRecordConforms(record, "LUASettings", kLuaSettings);
}

TEST(FullAndIndirectIlluminationSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<FullAndIndirectIlluminationSettingsBase> record;
    expectRecordConforms(record, "FullAndIndirectIlluminationSettings", kFullAndIndirectIlluminationSettings);
}

TEST(LightPassSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<LightPassSettingsBase> record;
    expectRecordConforms(record, "LightPassSettings", kLightPassSettings);
}

TEST(LightPassEntryTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<LightPassEntryBase> record;
    expectRecordConforms(record, "LightPassEntry", kLightPassEntry);
}

TEST(RenderComponentsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<RenderComponentsBase> record;
    expectRecordConforms(record, "RenderComponents", kRenderComponents);
}

// Asks the enum types for their tables without building a record, so a failure here points to the
// enum and not to a member that uses it.
TEST(RNMSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<AllowNegative>::valueTable(), kAllowNegativeNames);
    expectEnumTable(ZRCEnum<RNMBasis>::valueTable(), kRNMBasisNames);
    expectEnumTable(ZRCEnum<RNMComponents>::valueTable(), kRNMComponentsNames);
    expectEnumTable(ZRCEnum<LightPassType>::valueTable(), kLightPassTypeNames);
}

// A record's member is found by key and its table compared with that of the enum type. Three enums
// sit in one record here, so a mix-up between members would show.
TEST(RNMSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<RNMSettingsBase> recRNMSettings;
    EXPECT_EQ(enumTableOf(recRNMSettings, "allowNegative"), ZRCEnum<AllowNegative>::valueTable());
    EXPECT_EQ(enumTableOf(recRNMSettings, "basis"), ZRCEnum<RNMBasis>::valueTable());
    EXPECT_EQ(enumTableOf(recRNMSettings, "components"), ZRCEnum<RNMComponents>::valueTable());
    ZRCComplexTypeInstantiator<LightPassEntryBase> recLightPassEntry;
    EXPECT_EQ(enumTableOf(recLightPassEntry, "bakeType"), ZRCEnum<LightPassType>::valueTable());
}

// Address comparison proves that a key leads to the member inside this very record. The nested
// records are then held to the tables used for the standalone ones, which shows that the parent
// does not alter their defaults.
TEST(RenderComponentsTest, NestedRecordsAreFiledUnderTheirTypeNames)
{
    ZRCComplexTypeInstantiator<RenderComponentsBase> rc;
    EXPECT_EQ(rc.findVariable("RNMSettings"), &rc.rnmSettings);
    EXPECT_EQ(rc.findVariable("LUASettings"), &rc.luaSettings);
    EXPECT_EQ(rc.findVariable("LightPassSettings"), &rc.lightPassSettings);
    EXPECT_EQ(rc.findVariable("FullAndIndirectIlluminationSettings"), &rc.fullAndIndirectIlluminationSettings);
    expectRecordConforms(rc.rnmSettings, "RNMSettings", kRNMSettings);
    expectRecordConforms(rc.luaSettings, "LUASettings", kLuaSettings);
    expectRecordConforms(rc.lightPassSettings, "LightPassSettings", kLightPassSettings);
    expectRecordConforms(rc.fullAndIndirectIlluminationSettings, "FullAndIndirectIlluminationSettings",
                         kFullAndIndirectIlluminationSettings);
}

// An element made from the list's prototype must have the concrete entry type and the same
// defaults as a standalone entry.
TEST(RenderComponentsTest, ANewLightPassElementStartsAtThePrototype)
{
    ZRCComplexTypeInstantiator<RenderComponentsBase> rc;
    rc.lightPass.add(rc.lightPass.getPrototype());
    // The list was empty before, so one add gives a size of 1. The test stops here otherwise, as
    // the next line reads element 0.
    ASSERT_EQ(rc.lightPass.size(), 1u);
    auto* entry = dynamic_cast<ZRCComplexTypeInstantiator<LightPassEntryBase>*>(rc.lightPass.at(0));
    ASSERT_NE(entry, nullptr);
    expectRecordConforms(*entry, "LightPassEntry", kLightPassEntry);
    // Checks the non-zero default once more, as value and as name, without going through the
    // table.
    EXPECT_EQ(entry->bakeType.getValue(), LightPassType::ShadowMap);
    EXPECT_EQ(entry->bakeType.toString(), "ShadowMap");
}

// Setting the number 0 must give "Allow", the name paired with 0. A lookup by position would give
// "DisallowCullHorizon", the first name in the table.
TEST(RenderComponentsTest, AllowNegativeNamesAreNotInValueOrder)
{
    ZRCComplexTypeInstantiator<RNMSettingsBase> rnm;
    EXPECT_EQ(rnm.allowNegative.getValue(), AllowNegative::DisallowCullHorizon);
    rnm.allowNegative.setValue(0);
    EXPECT_EQ(rnm.allowNegative.toString(), "Allow");
    // Names are matched with regard to case: the table holds "HL2", so "hl2" is refused.
    EXPECT_FALSE(rnm.basis.setFromString("hl2"));
}

// Fills lists at three places, directly in the record, inside list elements and inside a nested
// record, then copies the record and changes the copy. The source must not notice.
TEST(RenderComponentsTest, CloneCopiesListsAsSeparateValues)
{
    ZRCComplexTypeInstantiator<RenderComponentsBase> source;
    // The elements are local variables and remain owned by the test; the list has to keep its own
    // copy of what it is given.
    ZRCType<std::string> pass("element", "ambientOcclusion");
    source.customPasses.add(&pass);
    ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
    ZRCType<std::string> light("element", "key");
    ZRCType<std::string> fill("element", "fill");
    entry.lights.add(&light);
    entry.lights.add(&fill);
    entry.bakeType.setValue(LightPassType::FullShading);
    source.lightPass.add(&entry);
    // The same entry is added twice with a change in between. The first element must stay
    // FullShading; if the list kept the pointer, both would read LightMap.
    entry.bakeType.setValue(LightPassType::LightMap);
    source.lightPass.add(&entry);
    ZRCType<std::string> sun("element", "sun");
    // This list sits in a nested record, so copying it right means that the copy reaches below the
    // top level.
    source.fullAndIndirectIlluminationSettings.fullyBakedLights.add(&sun);

    // Uses the copy constructor of the concrete type, not clone().
    ZRCComplexTypeInstantiator<RenderComponentsBase> copy(source);
    ASSERT_EQ(copy.customPasses.size(), 1u);
    EXPECT_EQ(copy.customPasses.at(0)->toString(), "ambientOcclusion");
    ASSERT_EQ(copy.lightPass.size(), 2u);
    auto* first = dynamic_cast<ZRCComplexTypeInstantiator<LightPassEntryBase>*>(copy.lightPass.at(0));
    ASSERT_NE(first, nullptr);
    // A string list prints its elements in order, each followed by a line break, so two lights
    // give two lines and the text ends with a break.
    EXPECT_EQ(first->lights.toString(), "key\nfill\n");
    EXPECT_EQ(first->bakeType.getValue(), LightPassType::FullShading);
    EXPECT_EQ(copy.fullAndIndirectIlluminationSettings.fullyBakedLights.toString(), "sun\n");

    // Changes the copy in two ways, by emptying one list and by overwriting an element of another.
    // Had the lists shared elements, the source would show "changed" or hold entries that were
    // already freed.
    copy.lightPass.clear();
    // The element comes back as a base pointer, and the cast gives access to its string value.
    dynamic_cast<ZRCType<std::string>*>(copy.customPasses.at(0))->value = "changed";
    EXPECT_EQ(source.lightPass.size(), 2u);
    EXPECT_EQ(source.customPasses.at(0)->toString(), "ambientOcclusion");
}
