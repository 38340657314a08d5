/*
 * Checks the texture bake settings, their bake targets and shapes, and the nested normalization
 * record against tables written out by hand. The simpler tests compare new records and enum types
 * with those tables. The later ones follow the nesting of settings, targets and shapes: elements
 * made from prototypes must start at the listed defaults, and a filled tree must survive cloning
 * without sharing data with its source. Enum names are also tried in the wrong case. Records are
 * local to each test, so nothing carries over from one to the next.
 */
#include "conformance.h"

#include "schema/framesettings.h"
#include "schema/normalization.h"
#include "schema/texturebakesettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// The row order groups related members, and several defaults belong together. colorMin and
// colorMax span 0 to 1 in all four channels but have no effect while clamp is false, and uMin to
// vMax describe the unit square but count only when uvRange is Specified. windingOrder is the one
// enum here that doesn't start at 0. For the two nested records the member name and the type name
// are the same, and the default column stays empty.
const MemberSpec kTextureBakeSettings[] = {
    {"useRenderView", Kind::Bool, "", "false",
     "Not Relevant in Quarn"},
    {"saveToFile", Kind::Bool, "", "true",
     "Save baked texture to file (Oruna)"},
    {"saveToRenderView", Kind::Bool, "", "false",
     "Save baked texture to Render View (Oruna)"},
    {"conservativeRasterization", Kind::Bool, "", "false",
     "Solves baking problems for triangles thinner than 1 pixel"},
    {"directory", Kind::String, "", "",
     "Output directory (Oruna)"},
    {"fileName", Kind::String, "", "",
     "File name pattern (Oruna)"},
    {"imageFormat", Kind::Enum, "ImageFormatType", "TGA=0",
     "File format (Oruna)"},
    {"edgeDilation", Kind::Int, "", "5",
     "Edge dilation size"},
    {"bilinearFilter", Kind::Bool, "", "true",
     "Filter baked texture optimized for bilinear filtering"},
    {"bgColor", Kind::Color, "", "(0, 0, 0, 0)",
     "Background color"},
    {"normalDirection", Kind::Enum, "NormalDirectionType", "Front=0",
     "Selects whether to bake the front or the back of the vertex"},
    {"shadows", Kind::Bool, "", "false",
     "Enables baking of shadows"},
    {"orthoRefl", Kind::Bool, "", "true",
     "Selects if to bake orthogonal reflections or reflections from the camera"},
    {"viewDependent", Kind::Bool, "", "false",
     "Selects if vertices not facing the camera should be baked or not"},
    {"alpha", Kind::Bool, "", "false",
     "Enables baking of alpha"},
    {"edgeBias", Kind::Float, "", "0",
     "Bias texture samples away from triangle edges (avoid e.g. gather artifacts at triangle edges)"},
    {"windingOrder", Kind::Enum, "WindingOrder", "CounterClockwise=1",
     "Preferred winding order of triangles to bake"},
    {"resolutionScale", Kind::Float, "", "1",
     "Scale factor of output texture resolution"},
    {"visualize", Kind::Bool, "", "false",
     "Not Relevant in Quarn"},
    {"clamp", Kind::Bool, "", "false",
     "Clamp colors of baked result"},
    {"colorMin", Kind::Color, "", "(0, 0, 0, 0)",
     "Min values for clamping. Only valid if clamping is enabled"},
    {"colorMax", Kind::Color, "", "(1, 1, 1, 1)",
     "Max values for clamping. Only valid if clamping is enabled"},
    {"rgbScale", Kind::Float, "", "1",
     "Scale factor for baked color"},
    {"alphaScale", Kind::Float, "", "1",
     "Scale factor for baked alpha"},
    {"uvSet", Kind::String, "", "",
     "UV set to bake to"},
    {"tangentUvSet", Kind::String, "", "",
     "Sets what UV set to derive tangent space from for bake output"},
    {"uvRange", Kind::Enum, "UVRangeType", "Default=0",
     "Sets what UV ranged to be used"},
    {"uMin", Kind::Float, "", "0",
     "Minimum U. Only valid if uvRange = Specified"},
    {"vMin", Kind::Float, "", "0",
     "Minimum V. Only valid if uvRange = Specified"},
    {"uMax", Kind::Float, "", "1",
     "Maximum U. Only valid if uvRange = Specified"},
    {"vMax", Kind::Float, "", "1",
     "Maximum V. Only valid if uvRange = Specified"},
    {"Normalize", Kind::Record, "Normalize", "",
     "Settings to normalize the rendered output to compress the dynamic range"},
    {"RenderComponents", Kind::Record, "RenderComponents", "",
     "Specifies what components to bake"},
    {"targets", Kind::RecordList, "BakeTextureTarget", "",
     "Targets to baked. Ignored if doing surface transfer (use targets in surface transfer settings instead)"},
};

// Unlike the texture record of surface transfer, a bake target starts with usable values: the name
// "default" and a 512 by 512 override. The override stays inactive until hasResolutionOverride is
// set, so the size alone doesn't show that it applies.
const MemberSpec kBakeTextureTarget[] = {
    {"textureName", Kind::String, "", "default",
     "Name of the texture to bake (for file name generation)"},
    {"hasResolutionOverride", Kind::Bool, "", "false",
     "Enables resolution override"},
    {"resolutionOverride", Kind::Vec2i, "", "(512, 512)",
     "Sets bake resolution. Only valid if hasResolutionOverride = true"},
    {"targetSurfaces", Kind::RecordList, "BakeShape", "",
     "List of surfaces to include in this bake target"},
};

// Has the same UV set, scale and bias rows as a surface transfer target, but no source lists,
// envelope lists or packing record. A scale of (1, 1) with a bias of (0, 0) leaves coordinates
// unchanged.
const MemberSpec kBakeShape[] = {
    {"target", Kind::String, "", "",
     "Target surface"},
    {"hasUVSetOverride", Kind::Bool, "", "false",
     "Flag to set if a custom uv is supplied for this shape"},
    {"UVSetOverride", Kind::String, "", "",
     "String representing a changed uv set, only used if hasUVSetOverride is true"},
    {"UVScale", Kind::Vec2f, "", "(1, 1)",
     "Sets the scale of the light map uv's (for bake purposes only) for the shape"},
    {"UVBias", Kind::Vec2f, "", "(0, 0)",
     "Sets the offset of the light map uv's (for bake purposes only) for the shape"},
    {"name", Kind::String, "", "",
     "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
};

// Used for a record built directly and for the one nested in the bake settings, so both have to
// start alike. Normalization is off by default, and its three enum members each start at the entry
// with number 0.
const MemberSpec kNormalization[] = {
    {"normalizeValues", Kind::Bool, "", "false",
     "Normalizes the color values to between 1 and 0 per shape and outputs an xml file with the min and max values"},
    {"normalizeRange", Kind::Enum, "NormalizeRange", "Max=0",
     "Defines which range in the output is remapped to 0.0 - 1.0. 'Max' remaps [0, max] -> [0, 1], 'MinMax' remaps [min, max] -> [0, 1]"},
    {"normalizeOutput", Kind::Enum, "NormalizeOutput", "PerChannel=0",
     "Defines on which part of the image data the normalization is done. PerChannel will remap each channel in the output, Linked will remap the complete output"},
    {"normalizeComponent", Kind::Enum, "NormalizeComponent", "Shape=0",
     "Defines on which part of the content in the image the normalization is done. Shape will normalize each shape separately, Image will remap all shapes together"},
    {"normalizeAlpha", Kind::Bool, "", "false",
     "Defines if the alpha channel is to be included in the normalization."},
};

// The three TIFF entries have the bit depth in their names, while their numbers simply run from 3
// to 5. A stored number such as 4 means TIFF16, so inserting a format in the middle would shift
// the meaning of later numbers.
const EnumSpec kImageFormatTypeNames = {"ImageFormatType", {{"TGA", 0}, {"PPM", 1}, {"EXR", 2}, {"TIFF8", 3}, {"TIFF16", 4}, {"TIFF32", 5}, {"IFF", 6}, {"EXRMultiLayer", 7}}};

const EnumSpec kNormalDirectionTypeNames = {"NormalDirectionType", {{"Front", 0}, {"Back", 1}, {"Camera", 2}}};

// CounterClockwise is 1 and is the default of windingOrder, so a value of zero means the opposite
// order, not an unset one.
const EnumSpec kWindingOrderNames = {"WindingOrder", {{"Clockwise", 0}, {"CounterClockwise", 1}}};

const EnumSpec kUVRangeTypeNames = {"UVRangeType", {{"Default", 0}, {"Entire", 1}, {"Specified", 2}}};

const EnumSpec kNormalizeRangeNames = {"NormalizeRange", {{"Max", 0}, {"MinMax", 1}}};

const EnumSpec kNormalizeOutputNames = {"NormalizeOutput", {{"PerChannel", 0}, {"Linked", 1}}};

const EnumSpec kNormalizeComponentNames = {"NormalizeComponent", {{"Shape", 0}, {"Image", 1}}};

} // namespace

TEST(TextureBakeSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> record;
    expectRecordConforms(record, "TextureBakeSettings", kTextureBakeSettings);
}

TEST(BakeTextureTargetTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> record;
    expectRecordConforms(record, "BakeTextureTarget", kBakeTextureTarget);
}

TEST(BakeShapeTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<BakeShapeBase> record;
    expectRecordConforms(record, "BakeShape", kBakeShape);
}

TEST(NormalizationTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<NormalizationBase> record;
    // The schema name is "Normalize" although the C++ class is NormalizationBase, and the bake
    // settings file their nested record under this shorter name.
    expectRecordConforms(record, "Normalize", kNormalization);
}

// Includes the three normalization enums, whose members sit in the nested record and not directly
// in the bake settings.
TEST(TextureBakeSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<ImageFormatType>::valueTable(), kImageFormatTypeNames);
    expectEnumTable(ZRCEnum<NormalDirectionType>::valueTable(), kNormalDirectionTypeNames);
    expectEnumTable(ZRCEnum<WindingOrder>::valueTable(), kWindingOrderNames);
    expectEnumTable(ZRCEnum<UVRangeType>::valueTable(), kUVRangeTypeNames);
    expectEnumTable(ZRCEnum<NormalizeRange>::valueTable(), kNormalizeRangeNames);
    expectEnumTable(ZRCEnum<NormalizeOutput>::valueTable(), kNormalizeOutputNames);
    expectEnumTable(ZRCEnum<NormalizeComponent>::valueTable(), kNormalizeComponentNames);
}

// Checks the link between each enum member and its type. Seven members are covered, four in the
// bake settings and three in the normalization record.
TEST(TextureBakeSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> recTextureBakeSettings;
    EXPECT_EQ(enumTableOf(recTextureBakeSettings, "imageFormat"), ZRCEnum<ImageFormatType>::valueTable());
    EXPECT_EQ(enumTableOf(recTextureBakeSettings, "normalDirection"), ZRCEnum<NormalDirectionType>::valueTable());
    EXPECT_EQ(enumTableOf(recTextureBakeSettings, "windingOrder"), ZRCEnum<WindingOrder>::valueTable());
    EXPECT_EQ(enumTableOf(recTextureBakeSettings, "uvRange"), ZRCEnum<UVRangeType>::valueTable());
    // A separate record is needed because these three names are members of the normalization
    // record, one level below the bake settings.
    ZRCComplexTypeInstantiator<NormalizationBase> recNormalization;
    EXPECT_EQ(enumTableOf(recNormalization, "normalizeRange"), ZRCEnum<NormalizeRange>::valueTable());
    EXPECT_EQ(enumTableOf(recNormalization, "normalizeOutput"), ZRCEnum<NormalizeOutput>::valueTable());
    EXPECT_EQ(enumTableOf(recNormalization, "normalizeComponent"), ZRCEnum<NormalizeComponent>::valueTable());
}

// The names used for lookup begin with a capital, the C++ fields with a small letter: "Normalize"
// leads to normalize and "RenderComponents" to renderComponents.
TEST(TextureBakeSettingsTest, NestedRecordsAreFiledUnderTheirTypeNames)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> bake;
    // Comparing addresses proves that the lookup returns the record's own field and not a copy, so
    // a change made through the found variable reaches the settings.
    EXPECT_EQ(bake.findVariable("Normalize"), &bake.normalize);
    EXPECT_EQ(bake.findVariable("RenderComponents"), &bake.renderComponents);
    // The nested record must have the same defaults as one built alone; the settings may not
    // adjust them.
    expectRecordConforms(bake.normalize, "Normalize", kNormalization);
}

TEST(TextureBakeSettingsTest, NewListElementsStartAtTheirPrototypes)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> bake;
    // Adding the prototype is how a default element gets into the list. It is then read back at
    // index 0, because the list was empty before.
    bake.targets.add(bake.targets.getPrototype());
    auto* target = dynamic_cast<ZRCComplexTypeInstantiator<BakeTextureTargetBase>*>(bake.targets.at(0));
    ASSERT_NE(target, nullptr);
    expectRecordConforms(*target, "BakeTextureTarget", kBakeTextureTarget);
    // These two defaults are repeated as typed values, so they are checked in the fields
    // themselves and not just in the text form used by the table.
    EXPECT_EQ(target->textureName.value, "default");
    EXPECT_EQ(target->resolutionOverride.value, Vec2<int>(512, 512));

    // Adds a shape to the new target only after the target has been compared with its table, which
    // describes it in its initial state.
    target->targetSurfaces.add(target->targetSurfaces.getPrototype());
    auto* shape = dynamic_cast<ZRCComplexTypeInstantiator<BakeShapeBase>*>(target->targetSurfaces.at(0));
    ASSERT_NE(shape, nullptr);
    expectRecordConforms(*shape, "BakeShape", kBakeShape);
}

// Builds two targets with three shapes each, clones the whole tree, checks the copy at every level
// and then changes one shape in it to see that the source stays as it was.
TEST(TextureBakeSettingsTest, CloneOfTwoTargetsOfThreeSurfacesIsIndependent)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> source;
    for (int t = 0; t < 2; ++t) {
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "tex" + std::to_string(t);
        for (int s = 0; s < 3; ++s) {
            ZRCComplexTypeInstantiator<BakeShapeBase> shape;
            // The two digits are the target index and the shape index, giving shape00 to shape02
            // in the first target and shape10 to shape12 in the second. Every name is unique, so
            // an element copied to the wrong place is noticed.
            shape.target.value = "shape" + std::to_string(t) + std::to_string(s);
            // Differs from the default (1, 1) and has unequal components, so neither a reset scale
            // nor a swapped pair would pass. Both numbers are exact in binary, which allows
            // comparison with == later.
            shape.UVScale.value = Vec2<float>(0.5f, 0.25f);
            // The shape is a local that ends with this pass of the loop, so the list has to hold
            // its own copy for the checks below to work.
            target.targetSurfaces.add(&shape);
        }
        // The target goes in after its three shapes, because the list takes it as it is at this
        // moment; the local target is gone after this pass.
        source.targets.add(&target);
    }

    // clone() hands over ownership, and the unique_ptr releases the tree on every way out of the
    // test, including a failed ASSERT.
    std::unique_ptr<ZRCTypeBase> copy(source.clone());
    auto* clone = dynamic_cast<ZRCComplexTypeInstantiator<TextureBakeSettingsBase>*>(copy.get());
    ASSERT_NE(clone, nullptr);
    // The size is asserted before the loop, since at(t) below relies on two elements being there.
    ASSERT_EQ(clone->targets.size(), 2u);
    for (int t = 0; t < 2; ++t) {
        auto* target = dynamic_cast<ZRCComplexTypeInstantiator<BakeTextureTargetBase>*>(clone->targets.at(t));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->textureName.value, "tex" + std::to_string(t));
        ASSERT_EQ(target->targetSurfaces.size(), 3u);
        // Index 2 is the last of three shapes. Finding the right name there shows that the inner
        // list was copied in full and in order.
        auto* last = dynamic_cast<ZRCComplexTypeInstantiator<BakeShapeBase>*>(target->targetSurfaces.at(2));
        ASSERT_NE(last, nullptr);
        // Expected are "shape02" for the first target and "shape12" for the second.
        EXPECT_EQ(last->target.value, "shape" + std::to_string(t) + "2");
        EXPECT_EQ(last->UVScale.value, Vec2<float>(0.5f, 0.25f));
    }

    // From here on the test is about independence. Equal contents would also be seen if both trees
    // pointed to the same shapes, so one shape of the clone is changed and the source is read
    // again.
    auto* clonedShape = dynamic_cast<ZRCComplexTypeInstantiator<BakeShapeBase>*>(
        dynamic_cast<BakeTextureTargetBase*>(clone->targets.at(0))->targetSurfaces.at(0));
    clonedShape->target.value = "changed";
    // Follows the same path, target 0 and shape 0, in the source. A cast to the Base class is
    // enough because the fields used here are declared there.
    auto* sourceShape = dynamic_cast<BakeShapeBase*>(
        dynamic_cast<BakeTextureTargetBase*>(source.targets.at(0))->targetSurfaces.at(0));
    // "shape00" is the name given in the first pass of both loops. Reading "changed" here would
    // mean that the clone shares its shapes with the source.
    EXPECT_EQ(sourceShape->target.value, "shape00");
}

// Tries names that differ from a table entry in case alone, on members of the bake settings and of
// the nested normalization record.
TEST(TextureBakeSettingsTest, NamesInAnotherCaseAreRefused)
{
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> bake;
    EXPECT_FALSE(bake.normalDirection.setFromString("front"));
    EXPECT_FALSE(bake.windingOrder.setFromString("counterclockwise"));
    EXPECT_FALSE(bake.uvRange.setFromString("specified"));
    // "MinMax" has a capital in the middle, so all-small and all-capital spellings are both tried;
    // converting the input to either case wouldn't make it match.
    EXPECT_FALSE(bake.normalize.normalizeRange.setFromString("minmax"));
    EXPECT_FALSE(bake.normalize.normalizeRange.setFromString("MINMAX"));
    // The exact spelling still works after two refusals, and the value moves from the default Max
    // (0) to MinMax (1).
    EXPECT_TRUE(bake.normalize.normalizeRange.setFromString("MinMax"));
    EXPECT_EQ(bake.normalize.normalizeRange.getValue(), NormalizeRange::MinMax);
}
