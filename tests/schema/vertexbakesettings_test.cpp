/*
 * Pins the reflected layout of the vertex bake schema: three static tables list the expected
 * members, and a freshly built record of each type is passed with its table to the shared
 * conformance helper. The remaining tests go past the tables and check that enum names resolve
 * through one table per enum type, that nested records can be found by name, and that copying a
 * filled record carries its nested contents along. Each test builds its own records, so no state
 * passes between tests and their order does not matter. A schema change to a member therefore
 * needs the matching row edited here as well.
 */
#include "conformance.h"

#include "schema/texturebakesettings.h"
#include "schema/vertexbakesamplingoptions.h"
#include "schema/vertexbakesettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Each row gives the member name, its kind, a type name, the default as text and the help text.
// Among these rows the type name is filled in just for enum and record members. An enum default is
// written as name and number together, so "Front=0" has to agree with the pair {"Front", 0} in
// kNormalDirectionTypeNames below.
const MemberSpec kVertexBakeSettings[] = {
    {"normalDirection", Kind::Enum, "NormalDirectionType", "Front=0",
     "Selects whether to bake the front or the back of the vertex"},
    {"shadows", Kind::Bool, "", "false",
     "Enables baking of shadows"},
    {"orthoRefl", Kind::Bool, "", "true",
     "Selects if to bake orthogonal reflections or reflections from the camera"},
    {"viewDependent", Kind::Bool, "", "false",
     "Selects if vertices not facing the camera should be baked or not"},
    {"alpha", Kind::Bool, "", "true",
     "Enables baking of alpha"},
    {"vertexBias", Kind::Float, "", "0.001",
     "Bias the vertex towards the center of the polygon"},
    {"saveToColorSet", Kind::Bool, "", "true",
     "If true, baked vertex colors will be save into a color set in the mesh (Oruna)"},
    {"overwriteColorSet", Kind::Bool, "", "true",
     "If true, existing color set will be used, otherwise a new color set will be created (Oruna)"},
    {"colorSet", Kind::String, "", "",
     "Sets the name of the color set to bake, empty to use default set (Oruna)"},
    {"saveToFile", Kind::Bool, "", "false",
     "Save baked vertices to a point cloud file"},
    {"directory", Kind::String, "", "",
     "Output directory"},
    {"fileName", Kind::String, "", "",
     "File name pattern"},
    {"filter", Kind::Bool, "", "false",
     "Enables filter"},
    {"filterSize", Kind::Float, "", "0.05",
     "The size of the filter relative to the object bounding box"},
    {"filterShape", Kind::Float, "", "1.1",
     "A high value gives a wider filter. Only useful when filtering is enabled"},
    {"filterNormalDev", Kind::Float, "", "6",
     "The amount of which the normal can deviate and still be used in the filtering. Given in degrees and only used when filtering is enabled"},
    {"clamp", Kind::Bool, "", "false",
     "Selects if the values should be clamped before stored"},
    {"colorMin", Kind::Color, "", "(0, 0, 0, 0)",
     "Min values for clamping. Only valid if clamping is enabled"},
    {"colorMax", Kind::Color, "", "(1, 1, 1, 1)",
     "Max values for clamping. Only valid if clamping is enabled"},
    {"rgbScale", Kind::Float, "", "1",
     "Scale factor for baked color"},
    {"alphaScale", Kind::Float, "", "0",
     "Scale factor for baked alpha"},
    {"useBlending", Kind::Int, "", "1",
     "Controls how to blend existing colors and/or render passes. 0=Disable blending, 1=Blend with old colors, 2=Blend between passes creating a single new color set."},
    {"rgbBlend", Kind::Int, "", "0",
     "Blend mode for color"},
    {"alphaBlend", Kind::Int, "", "0",
     "Blend mode for alpha"},
    {"normalizeValues", Kind::Bool, "", "false",
     "Normalizes the color values to between 1 and 0 per shape and outputs coeffScaleMin/coeffScaleMax properties to the corresponding QMX output node"},
    {"bgColor", Kind::Color, "", "(0, 0, 0, 0)",
     "Background color"},
    {"VertexBakeSamplingOptions", Kind::Record, "VertexBakeSamplingOptions", "",
     "Specifies the sampling rate for a vertex"},
    {"VertexBakeComponents", Kind::Record, "VertexBakeComponents", "",
     "Specifies what passes to bake"},
    {"targetSurfaces", Kind::StringList, "", "",
     "List of surfaces to vertex bake"},
};

// The default of Type is "TriangleSubdiv=1", the second entry of its enum and not the one with
// value 0, so a member that is merely zeroed would hold PerVertex and disagree with this row.
const MemberSpec kVertexBakeSamplingOptions[] = {
    {"Type", Kind::Enum, "VertexSamplingType", "TriangleSubdiv=1",
     "Selects the algorithms used to sample the vertex colors"},
    {"MinSamples", Kind::Int, "", "2",
     "Sets the minimum number of samples to use per triangle if triangles sampling is used"},
    {"MaxSamples", Kind::Int, "", "8",
     "Sets the maximum number of samples to use per triangle if triangles sampling is used"},
    {"SubDivStepSize", Kind::Int, "", "0",
     "If set to >0 uses a new vertex subdivision measure based on triangle area in world space"},
    {"FootPrintScale", Kind::Float, "", "1",
     "Scales the footprint of each vertex sample. This will affect the size of filters used by GI and texture filtering e.t.c."},
};

// Two rows give nullptr as help text where the others give a string, which keeps "no help text"
// distinct from an empty one. The RecordList row names its element type, LightPassEntry, while the
// StringList row leaves the type name empty.
const MemberSpec kVertexBakeComponents[] = {
    {"fullShading", Kind::Bool, "", "false",
     "Bake full shading"},
    {"illumination", Kind::Bool, "", "false",
     "Bake incoming light"},
    {"indirectIllumination", Kind::Bool, "", "false",
     "Bake incoming indirect light"},
    {"fullAndIndirectIllumination", Kind::Bool, "", "false",
     nullptr},
    {"rnm", Kind::Bool, "", "false",
     "Bake Radiosity Normal map"},
    {"lua", Kind::Bool, "", "false",
     "Bake LUA pass"},
    {"RNMSettings", Kind::Record, "RNMSettings", "",
     "The settings for the radiosity normal map"},
    {"LUASettings", Kind::Record, "LUASettings", "",
     "LUA settings. Only valid if lua = true"},
    {"customPasses", Kind::StringList, "", "",
     "Vector, add ambientOcclusion to it if you want an AO pass"},
    {"FullAndIndirectIlluminationSettings", Kind::Record, "FullAndIndirectIlluminationSettings", "",
     nullptr},
    {"lightPass", Kind::RecordList, "LightPassEntry", "",
     "A vector of light pass entries to render"},
};

// The table holds three names although the help text of normalDirection mentions just front and
// back; Camera=2 has to stay listed for the enum comparison below.
const EnumSpec kNormalDirectionTypeNames = {"NormalDirectionType", {{"Front", 0}, {"Back", 1}, {"Camera", 2}}};

const EnumSpec kVertexSamplingTypeNames = {"VertexSamplingType", {{"PerVertex", 0}, {"TriangleSubdiv", 1}}};

} // namespace

TEST(VertexBakeSettingsTest, FreshRecordMatchesItsTable)
{
    // Nothing is set on the record before the check, so the defaults in the table are compared
    // with what construction alone produces.
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> record;
    expectRecordConforms(record, "VertexBakeSettings", kVertexBakeSettings);
}

TEST(VertexBakeSamplingOptionsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase> record;
    expectRecordConforms(record, "VertexBakeSamplingOptions", kVertexBakeSamplingOptions);
}

TEST(VertexBakeComponentsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<VertexBakeComponentsBase> record;
    expectRecordConforms(record, "VertexBakeComponents", kVertexBakeComponents);
}

TEST(VertexBakeSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    // The tables are reached through the enum types themselves, with no record involved, so a
    // failure here points at the enum definition and not at a member that uses it.
    expectEnumTable(ZRCEnum<NormalDirectionType>::valueTable(), kNormalDirectionTypeNames);
    expectEnumTable(ZRCEnum<VertexSamplingType>::valueTable(), kVertexSamplingTypeNames);
}

TEST(VertexBakeSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> recVertexBakeSettings;
    // Ties the two views together: the table found by member name on a record has to equal the one
    // the enum type hands out, so the names checked in the previous test also hold for these
    // members.
    EXPECT_EQ(enumTableOf(recVertexBakeSettings, "normalDirection"), ZRCEnum<NormalDirectionType>::valueTable());
    ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase> recVertexBakeSamplingOptions;
    EXPECT_EQ(enumTableOf(recVertexBakeSamplingOptions, "Type"), ZRCEnum<VertexSamplingType>::valueTable());
}

TEST(VertexBakeSettingsTest, NestedRecordsAreFiledUnderTheirTypeNames)
{
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vb;
    // Lookup uses the schema name, which starts with a capital, while the C++ member starts in
    // lower case. Comparing addresses proves that the lookup reaches the member inside this very
    // record and not a copy of it.
    EXPECT_EQ(vb.findVariable("VertexBakeSamplingOptions"), &vb.vertexBakeSamplingOptions);
    EXPECT_EQ(vb.findVariable("VertexBakeComponents"), &vb.vertexBakeComponents);
    EXPECT_EQ(vb.vertexBakeComponents.findVariable("RNMSettings"), &vb.vertexBakeComponents.rnmSettings);
    EXPECT_EQ(vb.vertexBakeComponents.findVariable("LUASettings"), &vb.vertexBakeComponents.luaSettings);
    EXPECT_EQ(vb.vertexBakeComponents.findVariable("FullAndIndirectIlluminationSettings"),
              &vb.vertexBakeComponents.fullAndIndirectIlluminationSettings);
    // An unregistered name gives nullptr. The light passes are filed as "lightPass" in the
    // components table, so a name modelled on the neighbouring settings records finds nothing.
    EXPECT_EQ(vb.vertexBakeComponents.findVariable("LightPassSettings"), nullptr);
}

TEST(VertexBakeSettingsTest, CloneCopiesNestedListsElementByElement)
{
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> source;
    ZRCType<std::string> surface("element", "pCube1");
    source.targetSurfaces.add(&surface);
    // The same element is added twice on purpose: the list has to keep both, so the copy is
    // expected to report size 2 and not 1.
    source.targetSurfaces.add(&surface);
    ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
    source.vertexBakeComponents.lightPass.add(&entry);
    // PerVertex differs from the default TriangleSubdiv; with the default left in place, a copy
    // that skipped the nested record would still pass the check below.
    source.vertexBakeSamplingOptions.Type.setValue(VertexSamplingType::PerVertex);

    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> copy(source);
    EXPECT_EQ(copy.targetSurfaces.size(), 2u);
    EXPECT_EQ(copy.vertexBakeComponents.lightPass.size(), 1u);
    EXPECT_EQ(copy.vertexBakeSamplingOptions.Type.getValue(), VertexSamplingType::PerVertex);
    // Parsing is case sensitive: the table spells the name "PerVertex", so "pervertex" is refused
    // with false. Asking the copy also shows that its enum member can still parse names after
    // copying.
    EXPECT_FALSE(copy.vertexBakeSamplingOptions.Type.setFromString("pervertex"));
}
