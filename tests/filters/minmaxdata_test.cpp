/*
 * Checks how measured value ranges are turned into records and written as XML. A MinMaxMeasurement
 * goes through buildMinMaxData into a tree of records, which is stored in a frame under
 * "MinMaxData"; writeMinMaxData takes it from there and writes the file. The tests read the file
 * back as text and compare it or count its elements. Failing writes and the cloning of records are
 * covered as well.
 */
#include "filters/minmaxdata.h"

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"

namespace zr {
namespace {

// Counts occurrences of `what` in `text`. Element names are searched with their closing bracket,
// so that "<ComponentMinMax>" does not also match "<ComponentMinMaxVec/>".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Takes the whole path from measurement to file and returns the written text. The key has to be
// "MinMaxData", as writeMinMaxData fails on a frame without that entry.
std::string writeToText(const MinMaxMeasurement& m, const zrtest::TempDir& dir) {
    Frame frame(Resolution(1, 1));
    frame.setData("MinMaxData", buildMinMaxData(m));
    const std::string path = dir.file("ranges.xml");
    EXPECT_TRUE(writeMinMaxData(frame, path));
    return zrtest::readFile(path);
}

// With componentIsShape the ranges are listed per instance and the image list stays empty,
// although image ranges were measured. The shape's own range spans its counted channels: the
// maximum is 0.5, from 0.333333, 0.5 and 0.2, and the minimum is 0. Had alpha been counted, it
// would read 9 and -5.
TEST(MinMaxDataTest, ShapeModeListsEachInstancesCountedChannels) {
    MinMaxMeasurement m;
    m.componentIsShape = true;
    m.normalizeAlpha = false;
    m.imageRanges = {{0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}};
    // Channel 3 (alpha) is not counted: its wide range stays out.
    m.instanceRanges = {{"box", {{0.0f, 1.0f / 3.0f}, {0.25f, 0.5f}, {0.1f, 0.2f}, {-5.0f, 9.0f}}}};
    zrtest::TempDir dir;
    const std::string text = writeToText(m, dir);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<MinMaxRoot>\n"
        "\t<imgMinMaxVec/>\n"
        "\t<minMaxVec>\n"
        "\t\t<ShapeMinMax>\n"
        "\t\t\t<ComponentMinMaxVec>\n"
        "\t\t\t\t<ComponentMinMax>\n"
        "\t\t\t\t\t<maxVal>0.333333</maxVal>\n"
        "\t\t\t\t\t<minVal>0</minVal>\n"
        "\t\t\t\t</ComponentMinMax>\n"
        "\t\t\t\t<ComponentMinMax>\n"
        "\t\t\t\t\t<maxVal>0.5</maxVal>\n"
        "\t\t\t\t\t<minVal>0.25</minVal>\n"
        "\t\t\t\t</ComponentMinMax>\n"
        "\t\t\t\t<ComponentMinMax>\n"
        "\t\t\t\t\t<maxVal>0.2</maxVal>\n"
        "\t\t\t\t\t<minVal>0.1</minVal>\n"
        "\t\t\t\t</ComponentMinMax>\n"
        "\t\t\t</ComponentMinMaxVec>\n"
        "\t\t\t<maxVal>0.5</maxVal>\n"
        "\t\t\t<minVal>0</minVal>\n"
        "\t\t\t<shape>box</shape>\n"
        "\t\t</ShapeMinMax>\n"
        "\t</minMaxVec>\n"
        "</MinMaxRoot>\n";
    EXPECT_EQ(text, expected);
}

// Without componentIsShape the channel ranges of the image are written, three or four depending on
// normalizeAlpha. The instances are still listed with their overall range, but their channel lists
// are empty. Instance "a" shows the effect of alpha on that range: its maximum is 0.7 over three
// channels and 9 over four.
TEST(MinMaxDataTest, ImageModeListsTheImageRangesOnly) {
    struct Case {
        bool normalizeAlpha;
        size_t imageItems;
        const char* shapeMax;
    };
    const Case cases[] = {{false, 3, "<maxVal>0.7</maxVal>"}, {true, 4, "<maxVal>9</maxVal>"}};
    for (const Case& c : cases) {
        MinMaxMeasurement m;
        m.componentIsShape = false;
        m.normalizeAlpha = c.normalizeAlpha;
        m.imageRanges = {{0.0f, 1.0f}, {0.5f, 2.0f}, {0.0f, 3.0f}, {-1.0f, 4.0f}};
        m.instanceRanges = {{"a", {{0.1f, 0.7f}, {0.2f, 0.3f}, {0.3f, 0.4f}, {0.0f, 9.0f}}},
                            {"b", {{0.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 0.5f}}}};
        zrtest::TempDir dir;
        const std::string text = writeToText(m, dir);
        EXPECT_EQ(count(text, "<ComponentMinMax>"), c.imageItems) << text;
        // Written as an empty element once for each of the two instances.
        EXPECT_EQ(count(text, "<ComponentMinMaxVec/>"), 2u);
        EXPECT_EQ(count(text, "<ShapeMinMax>"), 2u);
        EXPECT_NE(text.find(c.shapeMax), std::string::npos) << text;
    }
    // No instance measured: an empty list.
    MinMaxMeasurement none;
    zrtest::TempDir dir;
    EXPECT_NE(writeToText(none, dir).find("\t<minMaxVec/>\n"), std::string::npos);
}

// /dev/full is a Linux device that opens normally and fails writes with "No space left on device",
// which gives a write error without filling a disk.
TEST(MinMaxDataTest, WriteFailuresAreReported) {
    Frame frame(Resolution(1, 1));
    EXPECT_FALSE(writeMinMaxData(frame, "/dev/full")); // no data
    MinMaxMeasurement m;
    m.instanceRanges = {{"box", {{0.0f, 1.0f}}}};
    frame.setData("MinMaxData", buildMinMaxData(m));
    // Starts after the first call, so the text searched below comes from the failed write alone.
    zrtest::StdoutCapture out;
    EXPECT_FALSE(writeMinMaxData(frame, "/dev/full"));
    EXPECT_NE(out.text().find("[ERROR]    Error writing xml file /dev/full\n"
                              "[ERROR]    Could not write /dev/full: No space left on device\n"),
              std::string::npos)
        << out.text();
}

// Clones a record at each of the three levels, root, shape and channel, and compares original and
// copy by their XML text.
TEST(MinMaxDataTest, RecordsCloneWhole) {
    MinMaxMeasurement m;
    m.componentIsShape = true;
    m.instanceRanges = {{"a", {{0.5f, 0.75f}, {0.25f, 2.0f}}}, {"b", {{-1.0f, 3.0f}, {0, 0}}}};
    std::unique_ptr<MinMaxRoot> root(buildMinMaxData(m));
    ASSERT_EQ(root->minMaxVec.size(), 2u);
    // Instance "a", whose second channel runs from 0.25 to 2 and is fetched next. That maximum is
    // also the maximum of the shape.
    const ZRCTypeBase* shape = root->minMaxVec.at(0);
    const ZRCTypeBase* component =
        static_cast<const ZRCComplexTypeInstantiator<MinMaxBase>*>(shape)->ComponentMinMaxVec.at(1);
    zrtest::TempDir dir;
    for (const ZRCTypeBase* record : {static_cast<const ZRCTypeBase*>(root.get()), shape, component}) {
        std::unique_ptr<ZRCTypeBase> copy(record->clone());
        ASSERT_TRUE(writeConfigXML(dir.file("a.xml"), *record));
        ASSERT_TRUE(writeConfigXML(dir.file("b.xml"), *copy));
        const std::string original = zrtest::readFile(dir.file("a.xml"));
        EXPECT_EQ(zrtest::readFile(dir.file("b.xml")), original);
        // Guards against two equally empty files: the value 2 has to appear at each level, since
        // the shape and the root contain the channel.
        EXPECT_NE(original.find("<maxVal>2</maxVal>"), std::string::npos) << original;
    }
}

} // namespace
} // namespace zr
