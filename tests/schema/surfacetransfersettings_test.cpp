/*
 * Checks the surface transfer settings and the records nested in them: range remaps, textures and
 * the targets inside each texture. Tables of expected members and enum names come first, and the
 * tests compare them with new records, with the enum types' own tables and with elements added to
 * the lists. Further tests cover names that occur in two enums with different numbers, one member
 * name that stands for two record types, and cloning a target with filled lists. Each test builds
 * its own records, so their order doesn't matter.
 */
#include "conformance.h"

#include "schema/surfacetransfersettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// The third column names the enum type, or the element type for a record list, and list rows leave
// the default empty. Two enum members don't start at zero: mismatchMode starts at Target=1 and
// transferSpace at WorldSpace=1, so zero-filling a record wouldn't give its defaults.
const MemberSpec kSurfaceTransferSettings[] = {
    {"frontRange", Kind::Float, "", "100",
     "Maximum range to search for surfaces outside the base face"},
    {"backRange", Kind::Float, "", "100",
     "Maximum range to search for surfaces inside the base face"},
    {"frontBias", Kind::Float, "", "0",
     "Bias for the search outside the face"},
    {"backBias", Kind::Float, "", "0",
     "Bias for the search inside the face"},
    {"selectionMode", Kind::Enum, "SurfTransSelectionMode", "Distance=0",
     "How to prioritize hits"},
    {"mismatchMode", Kind::Enum, "SurfTransMismatchMode", "Target=1",
     "How to treat parts where no source surface is found"},
    {"envelopeMode", Kind::Enum, "SurfTransEnvelopeMode", "Closest=0",
     "How to treat envelope surfaces, Only valid if usingEnvelopes = true"},
    {"usingEnvelopes", Kind::Bool, "", "false",
     "Enable envelope meshes"},
    {"ignoreInconsistentNormals", Kind::Bool, "", "true",
     "Ignore hits with normals facing away from the emitting surface"},
    {"transferSpace", Kind::Enum, "TransferCoordSystemType", "WorldSpace=1",
     "What space to do the surface transfer in"},
    {"considerTransparency", Kind::Bool, "", "false",
     " If set to true, the transparency of the high poly surface will be evaluted. If transparent, a new ray will be sent to sample further."},
    {"transparencyThreshold", Kind::Float, "", "0.001",
     "Decides when to stop the surface sampling, a low value will cause more accurate transparency sampling. Only useful when Consider Transparency is set to true."},
    {"normalsCoordSys", Kind::Enum, "CoordSystemType", "TangentSpace=0",
     "Coordinate system for normal map generation (Oruna only)"},
    {"normalsFlipChannel", Kind::Enum, "NormalMapFlipChannelType", "Default=0",
     "0 = no change, 1 = flip red, 2 = flip green, 3 = flip blue"},
    {"normalsUseFaceTangents", Kind::Bool, "", "false",
     "If set to true, calculates face tangents instead of using and interpolating fancy vertex tangents."},
    {"normalsUseBump", Kind::Bool, "", "false",
     "If true, consider the bump map applied to the high poly surface"},
    {"stencilBake", Kind::Bool, "", "false",
     "bakes a hit or miss map to the alpha channel. Useful if the high poly has a lot of holes in it."},
    {"displacementAlpha", Kind::Bool, "", "false",
     "Store the displacment map in the alpha channel"},
    {"rangeRemapLayers", Kind::RecordList, "RangeRemapSettings", "",
     "Sets how the remapping of HDR data to LDR should be done"},
    {"targets", Kind::RecordList, "SurfaceTransferTexture", "",
     "List of Targets for surface transferring"},
};

// This table serves twice: for a record built directly and for an element added to
// rangeRemapLayers from its prototype. Both must therefore start with the same values, including
// the 0 to 1 range.
const MemberSpec kRangeRemapSettings[] = {
    {"layer", Kind::String, "", "",
     "Reserved"},
    {"remapRGB", Kind::Bool, "", "true",
     "Reserved"},
    {"remapAlpha", Kind::Bool, "", "true",
     "Reserved"},
    {"newRangeMin", Kind::Float, "", "0",
     "Reserved"},
    {"newRangeMax", Kind::Float, "", "1",
     "Reserved"},
};

// The defaults differ from those of the similar bake target record: textureName is empty here and
// "default" there, and resolutionOverride is (0, 0) here and (512, 512) there. Rows can't be
// copied between the two tables unchecked.
const MemberSpec kSurfaceTransferTexture[] = {
    {"textureName", Kind::String, "", "",
     "Name of the texture to bake (for file name generation)"},
    {"hasResolutionOverride", Kind::Bool, "", "false",
     "Enables resolution override"},
    {"resolutionOverride", Kind::Vec2i, "", "(0, 0)",
     "Sets bake resolution. Only valid if hasResolutionOverride = true"},
    {"UVPackSettings", Kind::Record, "UVPackSettings", "",
     "Options for automatic UV-packing"},
    {"targetSurfaces", Kind::RecordList, "SurfaceTransferTarget", "",
     "List of surfaces to include in this bake target"},
};

// The UVPackSettings row has the same member and type name as the one in the texture table, but
// the record behind it is a different, smaller type. Its help text is nullptr, where the other
// rows carry a string.
const MemberSpec kSurfaceTransferTarget[] = {
    {"target", Kind::String, "", "",
     "Target surface"},
    {"sourceSurfaces", Kind::StringList, "", "",
     "List of contributing surfaces"},
    {"envelopeSurfaces", Kind::StringList, "", "",
     "List of envelope surfaces"},
    {"hasUVSetOverride", Kind::Bool, "", "false",
     "Flag to set if a custom uv is supplied for this shape"},
    {"UVSetOverride", Kind::String, "", "",
     "String representing a changed uv set, only used if hasUVSetOverride is true"},
    {"UVScale", Kind::Vec2f, "", "(1, 1)",
     "Sets the scale of the light map uv's (for bake purposes only) for the shape"},
    {"UVBias", Kind::Vec2f, "", "(0, 0)",
     "Sets the offset of the light map uv's (for bake purposes only) for the shape"},
    {"UVPackSettings", Kind::Record, "UVPackSettings", "",
     nullptr},
    {"name", Kind::String, "", "",
     "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
};

const EnumSpec kSurfTransSelectionModeNames = {"SurfTransSelectionMode", {{"Distance", 0}, {"Normal", 1}, {"FlippedNormal", 2}}};

const EnumSpec kSurfTransMismatchModeNames = {"SurfTransMismatchMode", {{"Background", 0}, {"Target", 1}}};

const EnumSpec kSurfTransEnvelopeModeNames = {"SurfTransEnvelopeMode", {{"Closest", 0}, {"InsideOnly", 1}, {"OutsideOnly", 2}, {"InsideFirst", 3}, {"OutsideFirst", 4}}};

// ObjectSpace and WorldSpace are also names in CoordSystemType, one number higher there:
// WorldSpace is 1 here and 2 in that table. A number from one enum must not be stored in a member
// of the other.
const EnumSpec kTransferCoordSystemTypeNames = {"TransferCoordSystemType", {{"ObjectSpace", 0}, {"WorldSpace", 1}}};

// TangentSpace takes 0 here, which pushes ObjectSpace to 1 and WorldSpace to 2.
const EnumSpec kCoordSystemTypeNames = {"CoordSystemType", {{"TangentSpace", 0}, {"ObjectSpace", 1}, {"WorldSpace", 2}, {"CameraSpace", 3}}};

const EnumSpec kNormalMapFlipChannelTypeNames = {"NormalMapFlipChannelType", {{"Default", 0}, {"InvertRed", 1}, {"InvertGreen", 2}, {"FlipRedGreen", 3}}};

} // namespace

TEST(SurfaceTransferSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> record;
    // The string is the record's type name in the schema, which leaves out the Base suffix of the
    // C++ class.
    expectRecordConforms(record, "SurfaceTransferSettings", kSurfaceTransferSettings);
}

TEST(RangeRemapSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<RangeRemapSettingsBase> record;
    expectRecordConforms(record, "RangeRemapSettings", kRangeRemapSettings);
}

TEST(SurfaceTransferTextureTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> record;
    expectRecordConforms(record, "SurfaceTransferTexture", kSurfaceTransferTexture);
}

TEST(SurfaceTransferTargetTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> record;
    expectRecordConforms(record, "SurfaceTransferTarget", kSurfaceTransferTarget);
}

// Covers the complete name and number lists, while the record tables mention only the one entry
// that is each member's default.
TEST(SurfaceTransferSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<SurfTransSelectionMode>::valueTable(), kSurfTransSelectionModeNames);
    expectEnumTable(ZRCEnum<SurfTransMismatchMode>::valueTable(), kSurfTransMismatchModeNames);
    expectEnumTable(ZRCEnum<SurfTransEnvelopeMode>::valueTable(), kSurfTransEnvelopeModeNames);
    expectEnumTable(ZRCEnum<TransferCoordSystemType>::valueTable(), kTransferCoordSystemTypeNames);
    expectEnumTable(ZRCEnum<CoordSystemType>::valueTable(), kCoordSystemTypeNames);
    expectEnumTable(ZRCEnum<NormalMapFlipChannelType>::valueTable(), kNormalMapFlipChannelTypeNames);
}

// A member bound to the wrong enum could still accept some names, since transferSpace and
// normalsCoordSys have two in common. Comparing the tables themselves rules that out for all six
// enum members.
TEST(SurfaceTransferSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> recSurfaceTransferSettings;
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "selectionMode"), ZRCEnum<SurfTransSelectionMode>::valueTable());
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "mismatchMode"), ZRCEnum<SurfTransMismatchMode>::valueTable());
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "envelopeMode"), ZRCEnum<SurfTransEnvelopeMode>::valueTable());
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "transferSpace"), ZRCEnum<TransferCoordSystemType>::valueTable());
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "normalsCoordSys"), ZRCEnum<CoordSystemType>::valueTable());
    EXPECT_EQ(enumTableOf(recSurfaceTransferSettings, "normalsFlipChannel"), ZRCEnum<NormalMapFlipChannelType>::valueTable());
}

// Sets the same two strings on two members and expects different numbers, which shows that the
// lookup goes through the member's own enum type.
TEST(SurfaceTransferSettingsTest, EachSpaceNameMapsToItsOwnTable)
{
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> st;
    // The default is WorldSpace, so setting ObjectSpace first makes both assignments change the
    // value: 1 to 0, then 0 to 1.
    EXPECT_TRUE(st.transferSpace.setFromString("ObjectSpace"));
    EXPECT_EQ(st.transferSpace.getValue(), 0u);
    EXPECT_TRUE(st.transferSpace.setFromString("WorldSpace"));
    EXPECT_EQ(st.transferSpace.getValue(), 1u);
    EXPECT_TRUE(st.normalsCoordSys.setFromString("ObjectSpace"));
    EXPECT_EQ(st.normalsCoordSys.getValue(), 1u);
    EXPECT_TRUE(st.normalsCoordSys.setFromString("WorldSpace"));
    EXPECT_EQ(st.normalsCoordSys.getValue(), 2u);
    // Names must match in case, so "worldspace" is refused although "WorldSpace" was accepted just
    // above.
    EXPECT_FALSE(st.transferSpace.setFromString("worldspace"));
}

// Both holders file a member under "UVPackSettings", and both nested records report that same
// name, so neither string tells them apart. Code that handles such a record has to look at its
// holder or at its actual type.
TEST(SurfaceTransferSettingsTest, UVPackSettingsDependsOnTheHolder)
{
    ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
    ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> target;
    // The lookup goes by the schema name, while the C++ field is called uvPackSettings. The cast
    // is needed to reach members() and yields null if the variable found isn't a record.
    auto* perTexture = dynamic_cast<ZRCComplexType*>(texture.findVariable("UVPackSettings"));
    auto* perTarget = dynamic_cast<ZRCComplexType*>(target.findVariable("UVPackSettings"));
    // ASSERT ends the test at a null pointer, where EXPECT would go on and dereference it below.
    ASSERT_NE(perTexture, nullptr);
    ASSERT_NE(perTarget, nullptr);
    // Nine and three are the row counts of the two UV pack tables in the UV pack tests, so adding
    // a member to either record means changing the number here too.
    EXPECT_EQ(perTexture->members().size(), 9u);
    EXPECT_EQ(perTarget->members().size(), 3u);
    EXPECT_EQ(perTexture->getName(), "UVPackSettings");
    EXPECT_EQ(perTarget->getName(), "UVPackSettings");
}

// Fills two string lists and the nested packing record of a target, then checks that a clone
// carries all of it, not just the plain members.
TEST(SurfaceTransferSettingsTest, CloneOfATargetKeepsItsListsAndPacking)
{
    ZRCComplexTypeInstantiator<SurfaceTransferTargetBase> source;
    for (const char* name : {"hi0", "hi1", "hi2"}) {
        ZRCType<std::string> element("element", name);
        // The element goes out of scope at the end of each pass, so the joined text expected below
        // requires the list to keep a copy of its own.
        source.sourceSurfaces.add(&element);
    }
    ZRCType<std::string> cage("element", "cage");
    source.envelopeSurfaces.add(&cage);
    // Both values differ from their defaults, Ratio and (0, 0), so a clone that merely built a new
    // record would fail. The unequal sides 256 and 128 also reveal swapped components.
    source.uvPackSettings.type.setValue(UVPackSizeType::Resolution);
    source.uvPackSettings.resolution.value = Vec2<int>(256, 128);

    // The caller owns what clone() returns, so the unique_ptr frees it even when an ASSERT leaves
    // the test early. The cast pointer below only borrows the object.
    std::unique_ptr<ZRCTypeBase> copy(source.clone());
    auto* clone = dynamic_cast<ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>*>(copy.get());
    ASSERT_NE(clone, nullptr);
    // The text form of a list ends every element with a newline, the last one included, and keeps
    // the order of insertion: hi0, hi1, hi2.
    EXPECT_EQ(clone->sourceSurfaces.toString(), "hi0\nhi1\nhi2\n");
    EXPECT_EQ(clone->envelopeSurfaces.toString(), "cage\n");
    EXPECT_EQ(clone->uvPackSettings.type.getValue(), UVPackSizeType::Resolution);
    EXPECT_EQ(clone->uvPackSettings.resolution.value, Vec2<int>(256, 128));
}

// Walks down the nesting one list at a time, from settings to texture to target, and holds each
// new element to the table used for a record built directly. A prototype whose defaults drift from
// those of its class fails here.
TEST(SurfaceTransferSettingsTest, NewListElementsStartAtTheirPrototypes)
{
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> st;
    st.rangeRemapLayers.add(st.rangeRemapLayers.getPrototype());
    st.targets.add(st.targets.getPrototype());
    // Elements come back as a base pointer, so the cast also checks that the list created the
    // concrete record type and not just something with the right name.
    auto* remap = dynamic_cast<ZRCComplexTypeInstantiator<RangeRemapSettingsBase>*>(st.rangeRemapLayers.at(0));
    auto* texture = dynamic_cast<ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>*>(st.targets.at(0));
    ASSERT_NE(remap, nullptr);
    ASSERT_NE(texture, nullptr);
    expectRecordConforms(*remap, "RangeRemapSettings", kRangeRemapSettings);
    // This comparison must come before a target is added below, because the table describes a
    // texture as it was created.
    expectRecordConforms(*texture, "SurfaceTransferTexture", kSurfaceTransferTexture);
    // The list used here belongs to an element that is itself inside a list, which shows that a
    // record made from a prototype brings a working prototype for its own children.
    texture->targetSurfaces.add(texture->targetSurfaces.getPrototype());
    auto* target = dynamic_cast<ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>*>(texture->targetSurfaces.at(0));
    ASSERT_NE(target, nullptr);
    expectRecordConforms(*target, "SurfaceTransferTarget", kSurfaceTransferTarget);
}
