/*
 * Checks the frame settings record, the two records nested in it, their enums, and the behaviour
 * built on them. Hand-written tables describe each record, and the same tables serve twice: once
 * for a record built on its own and once for the copy embedded in a frame. The remaining tests set
 * members directly through their value fields or setters and then look at what getRenderRegion(),
 * clone(), findVariable() and setFromString() give back. Each test, and each row of the region
 * cases, starts from a newly constructed frame, so no setting carries over.
 */
#include "conformance.h"

#include "schema/colorcorrectionsettings.h"
#include "schema/framesettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// The third column names the enum type in Kind::Enum rows and the nested record's type name in
// Kind::Record rows. A nested record has no default text here; its members and defaults are
// described by kColorCorrectionSettings and kOutputVerbosity. The default regionTopRight equals
// the default resolution, (640, 480), but they are separate members and have to be set separately.
const MemberSpec kFrameSettings[] = {
    {"resolution", Kind::Vec2i, "", "(640, 480)",
     "Resolution for the rendering"},
    {"tileSize", Kind::Vec2i, "", "(32, 32)",
     "Render tile size"},
    {"tileScheme", Kind::Enum, "TileSchemeType", "Hilbert=0",
     "Tile selection scheme"},
    {"cameraName", Kind::String, "", "persp",
     "Name of the camera to render from"},
    {"regionRender", Kind::Bool, "", "false",
     "Enables region rendering"},
    {"regionLowerLeft", Kind::Vec2i, "", "(0, 0)",
     "Lower left (inclusive) of the render region. Only valid if regionRender is true"},
    {"regionTopRight", Kind::Vec2i, "", "(640, 480)",
     "Upper right (exclusive) of the render region. Only valid if regionRender is true"},
    {"renderType", Kind::Enum, "RenderType", "Render=0",
     "What kind of rendering to be done"},
    {"imageFormat", Kind::Enum, "ImageFormatType", "TGA=0",
     "Image format to output (Oruna)"},
    {"alphaChannel", Kind::Bool, "", "true",
     "Save alpha if the output format supports it (Oruna)"},
    {"depthChannel", Kind::Bool, "", "true",
     "Save depth buffer if the output format supports it (Oruna)"},
    {"motionChannel", Kind::Bool, "", "false",
     "Not relevant for Quarn"},
    {"premultiply", Kind::Bool, "", "true",
     "Not relevant for Quarn"},
    {"premultiplyThreshold", Kind::Float, "", "0",
     "Not relevant for Quarn"},
    {"inputGamma", Kind::Float, "", "1",
     "Gamma correction to apply to input colors and textures. For degamma of images of gamma 2.2, a good value is .45"},
    {"outputCorrection", Kind::Record, "outputCorrection", "",
     "Output color correction settings"},
    {"dither", Kind::Bool, "", "true",
     "Enable dithering when saving to LDR files"},
    {"outputVerbosity", Kind::Record, "outputVerbosity", "",
     "Output verbosity settings"},
    {"autoThreads", Kind::Bool, "", "true",
     "Auto detect number of render threads to use"},
    {"autoThreadsSubtract", Kind::UInt, "", "0",
     "Number to subtract from number of rendering threads if autoThreads is true. Can be used to leave some cores free for other work."},
    {"renderThreads", Kind::UInt, "", "2",
     "Number of threads to use for rendering. Disregarded if autoThreads is true"},
};

// Describes the record that kFrameSettings lists as outputCorrection. The record is called
// outputCorrection while the enum member inside it is called colorCorrection, so the two names are
// not interchangeable in lookups.
const MemberSpec kColorCorrectionSettings[] = {
    {"colorCorrection", Kind::Enum, "ColorCorrection", "None=0",
     "What type of color correction to do to outputs, None, Gamma and SRGB are the supported values"},
    {"gamma", Kind::Float, "", "1",
     "Sets output gamma correction. Only valid if outputCorrection is set to Gamma"},
};

const MemberSpec kOutputVerbosity[] = {
    {"errorPrint", Kind::Bool, "", "true",
     "Enable messages of error type"},
    {"warningPrint", Kind::Bool, "", "true",
     "Enable messages of warning type"},
    {"benchmarkPrint", Kind::Bool, "", "false",
     "Enable messages of benchmark type"},
    {"progressPrint", Kind::Bool, "", "true",
     "Enable messages of progress type"},
    {"infoPrint", Kind::Bool, "", "true",
     "Enable messages of info type"},
    {"verbosePrint", Kind::Bool, "", "false",
     "Enable messages of verbose type"},
    {"debugPrint", Kind::Bool, "", "false",
     "Enable messages of debug type"},
    {"debugFile", Kind::Bool, "", "false",
     "Enable saving all log messages to file."},
};

// Hilbert is 0 and is also the default of tileScheme, which kFrameSettings writes as Hilbert=0;
// both places must change together if the numbering does.
const EnumSpec kTileSchemeTypeNames = {"TileSchemeType", {{"Hilbert", 0}, {"LeftToRight", 1}, {"Concentric", 2}, {"Random", 3}}};

const EnumSpec kRenderTypeNames = {"RenderType", {{"Render", 0}, {"TextureBake", 1}, {"VertexBake", 2}, {"SurfaceTransfer", 3}, {"VertexTransfer", 4}, {"PointCloudBake", 5}}};

const EnumSpec kImageFormatTypeNames = {"ImageFormatType", {{"TGA", 0}, {"PPM", 1}, {"EXR", 2}, {"TIFF8", 3}, {"TIFF16", 4}, {"TIFF32", 5}, {"IFF", 6}, {"EXRMultiLayer", 7}}};

const EnumSpec kColorCorrectionNames = {"ColorCorrection", {{"None", 0}, {"Gamma", 1}, {"SRGB", 2}}};

} // namespace

TEST(FrameSettingsTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> record;
    expectRecordConforms(record, "FrameSettings", kFrameSettings);
}

TEST(ColorCorrectionSettingsTest, FreshRecordMatchesItsTable)
{
    // The expected type name is outputCorrection, not one formed from the class name as with
    // FrameSettings. The frame looks its nested record up under this same name.
    ZRCComplexTypeInstantiator<ColorCorrectionSettingsBase> record;
    expectRecordConforms(record, "outputCorrection", kColorCorrectionSettings);
}

TEST(OutputVerbosityTest, FreshRecordMatchesItsTable)
{
    ZRCComplexTypeInstantiator<OutputVerbosityBase> record;
    expectRecordConforms(record, "outputVerbosity", kOutputVerbosity);
}

TEST(FrameSettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    expectEnumTable(ZRCEnum<TileSchemeType>::valueTable(), kTileSchemeTypeNames);
    expectEnumTable(ZRCEnum<RenderType>::valueTable(), kRenderTypeNames);
    expectEnumTable(ZRCEnum<ImageFormatType>::valueTable(), kImageFormatTypeNames);
    expectEnumTable(ZRCEnum<ColorCorrection>::valueTable(), kColorCorrectionNames);
}

TEST(FrameSettingsTest, EnumMembersShareTheirTypeTable)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> recFrameSettings;
    EXPECT_EQ(enumTableOf(recFrameSettings, "tileScheme"), ZRCEnum<TileSchemeType>::valueTable());
    EXPECT_EQ(enumTableOf(recFrameSettings, "renderType"), ZRCEnum<RenderType>::valueTable());
    EXPECT_EQ(enumTableOf(recFrameSettings, "imageFormat"), ZRCEnum<ImageFormatType>::valueTable());
    // colorCorrection belongs to the nested record, not directly to the frame, so it is looked up
    // on a record of its own type.
    ZRCComplexTypeInstantiator<ColorCorrectionSettingsBase> recColorCorrectionSettings;
    EXPECT_EQ(enumTableOf(recColorCorrectionSettings, "colorCorrection"), ZRCEnum<ColorCorrection>::valueTable());
}

// With regionRender off the expected region runs from (0, 0) to the resolution and the corners
// play no part; with it on the corners come back exactly as stored, neither swapped nor clipped.
// The last Region argument is true when lowerLeft does not exceed topRight on either axis. Equal
// coordinates still count as true, so x from 100 to 100 is accepted, while x from 200 to 100 gives
// false.
TEST(FrameSettingsTest, RenderRegionFollowsTheRegionSettings)
{
    struct Case {
        const char* what;
        bool regionRender;
        Vec2<int> resolution, lowerLeft, topRight;
        Region expected;
    };
    // The negative row guards the signed comparison: read as a 32-bit unsigned number, -10 would
    // be 4294967286, which is above 5, and the flag would turn false. The 900 row keeps its
    // corners although the resolution is only 100 by 100.
    const Case cases[] = {
        {"defaults", false, {640, 480}, {0, 0}, {640, 480}, Region(0, 0, 640, 480, true)},
        {"default corners", true, {640, 480}, {0, 0}, {640, 480}, Region(0, 0, 640, 480, true)},
        {"zero width", true, {640, 480}, {100, 50}, {100, 80}, Region(100, 50, 100, 80, true)},
        {"inverted, returned as stored", true, {640, 480}, {200, 10}, {100, 80}, Region(200, 10, 100, 80, false)},
        {"inverted in y only", true, {640, 480}, {10, 90}, {100, 80}, Region(10, 90, 100, 80, false)},
        {"negative corners compare signed", true, {640, 480}, {-10, -10}, {5, 5}, Region(-10, -10, 5, 5, true)},
        {"corners ignored when off", false, {320, 200}, {200, 10}, {100, 80}, Region(0, 0, 320, 200, true)},
        {"empty resolution", false, {0, 0}, {0, 0}, {640, 480}, Region(0, 0, 0, 0, true)},
        {"corners not clipped", true, {100, 100}, {50, 50}, {900, 900}, Region(50, 50, 900, 900, true)},
    };
    for (const Case& c : cases) {
        // Adds the row's description to any failure message, since every row fails at the same
        // EXPECT_EQ.
        SCOPED_TRACE(c.what);
        ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
        frame.regionRender.value = c.regionRender;
        frame.resolution.value = c.resolution;
        frame.regionLowerLeft.value = c.lowerLeft;
        frame.regionTopRight.value = c.topRight;
        EXPECT_EQ(frame.getRenderRegion(), c.expected);
    }
}

TEST(FrameSettingsTest, ChangingTheResolutionLeavesTheRegionCorner)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // Only the resolution is set, so the corner stays at (640, 480) while the region, with
    // regionRender still off, grows to 1920 by 1080. Code that enlarges the frame and then turns
    // regionRender on has to set the corners as well, or it gets the old 640 by 480 area.
    frame.resolution.value = Vec2<int>(1920, 1080);
    EXPECT_EQ(frame.regionTopRight.value, Vec2<int>(640, 480));
    EXPECT_EQ(frame.getRenderRegion(), Region(0, 0, 1920, 1080, true));
}

TEST(FrameSettingsTest, NestedRecordsAreFiledUnderTheirTypeNames)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // Compares addresses, so the lookup must return the member embedded in this frame and not an
    // equal record elsewhere.
    EXPECT_EQ(frame.findVariable("outputCorrection"), &frame.outputCorrection);
    EXPECT_EQ(frame.findVariable("outputVerbosity"), &frame.outputVerbosity);
    // Reusing the standalone tables means the frame may not give its nested records defaults of
    // their own.
    expectRecordConforms(frame.outputCorrection, "outputCorrection", kColorCorrectionSettings);
    expectRecordConforms(frame.outputVerbosity, "outputVerbosity", kOutputVerbosity);
}

TEST(FrameSettingsTest, CloneCopiesEveryMemberAndStaysIndependent)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> source;
    // Every value chosen here differs from its default, for instance 7 threads against 2 and gamma
    // 2.2 against 1. A clone that was merely default-constructed would therefore fail the
    // comparisons below.
    source.resolution.value = Vec2<int>(100, 200);
    source.tileScheme.setValue(TileSchemeType::Random);
    source.cameraName.value = "top";
    source.renderThreads.value = 7;
    source.outputCorrection.colorCorrection.setValue(ColorCorrection::SRGB);
    source.outputCorrection.gamma.value = 2.2f;
    source.outputVerbosity.debugPrint.value = true;

    // The unique_ptr takes ownership of the raw pointer from clone(); the cast pointer below only
    // borrows it and must not be deleted.
    std::unique_ptr<ZRCTypeBase> copy(source.clone());
    auto* clone = dynamic_cast<ZRCComplexTypeInstantiator<FrameSettingsBase>*>(copy.get());
    // The cast yields null if clone() built another type, and ASSERT_NE ends the test there
    // because the following lines dereference the pointer.
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->resolution.value, Vec2<int>(100, 200));
    EXPECT_EQ(clone->tileScheme.getValue(), TileSchemeType::Random);
    EXPECT_EQ(clone->cameraName.value, "top");
    EXPECT_EQ(clone->renderThreads.value, 7u);
    EXPECT_EQ(clone->outputCorrection.colorCorrection.getValue(), ColorCorrection::SRGB);
    // Exact float comparison works because both sides stem from the literal 2.2f and no arithmetic
    // lies between.
    EXPECT_EQ(clone->outputCorrection.gamma.value, 2.2f);
    EXPECT_TRUE(clone->outputVerbosity.debugPrint.value);

    // Changes one direct string and one member of a nested record in the clone, so storage shared
    // at either level would show up in the source.
    clone->cameraName.value = "side";
    clone->outputVerbosity.debugPrint.value = false;
    EXPECT_EQ(source.cameraName.value, "top");
    EXPECT_TRUE(source.outputVerbosity.debugPrint.value);
}

TEST(FrameSettingsTest, NamesInAnotherCaseAreRefused)
{
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // Each refused string differs from a listed name only in case: hilbert against Hilbert, tga
    // against TGA, srgb against SRGB.
    EXPECT_FALSE(frame.tileScheme.setFromString("hilbert"));
    EXPECT_FALSE(frame.imageFormat.setFromString("tga"));
    EXPECT_FALSE(frame.outputCorrection.colorCorrection.setFromString("srgb"));
    // An exact name still works after a refusal on the same member. Concentric is 2 in
    // kTileSchemeTypeNames, and the default is 0, so the value read back proves that the call
    // stored something.
    EXPECT_TRUE(frame.tileScheme.setFromString("Concentric"));
    EXPECT_EQ(frame.tileScheme.getValue(), 2u);
}
