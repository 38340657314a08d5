// The file front: the layout chosen by name, streams at their ends, and
// writers that cannot create or fill their file.
#include "cloudtest.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/xmlcloudwriter.h"
#include "testsupport.h"
#include "xmlallocationfailure.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <new>

using namespace zr;
using namespace cloudtest;

namespace {

// The match looks at the end of the whole path and minds case: a.XML and a.xmlx give kind 1, and
// so does a folder called dir.xml with a plain file inside. A bare .xml still counts as XML, and
// the empty name falls to kind 1.
TEST(PointCloudFrontTest, FileKindFromTheName)
{
    struct Row {
        const char* name;
        int kind;
    };
    const Row rows[] = {
        {"a.xml", 0},    {"dir/b.c.xml", 0}, {".xml", 0},  {"a.XML", 1},        {"a.xml.bak", 1},
        {"a.xm", 1},     {"noext", 1},       {"", 1},      {"dir.xml/cloud", 1}, {"a.xmlx", 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pointCloudFileKind(r.name), r.kind) << "'" << r.name << "'";
    }
}

TEST(PointCloudFrontTest, EmptyOutputStreamEndsWithNoPointsAndAnEmptyBox)
{
    zrtest::TempDir dir;
    WexelPointCloud templateCloud;
    // The template only tells the stream which kind of sample to expect. Its own sample at (1, 2,
    // 3) must not turn up in the count or the box checked below.
    templateCloud.addSample(Vec3<float>(1, 2, 3), 1, Vec3<float>(0, 0, 1));
    const std::string path = dir.file("empty.pc");
    {
        PointCloudOutputStream out(path, templateCloud);
        EXPECT_TRUE(out.finish());
        WexelPointSampleFactory f;
        // A finished stream refuses further samples, while a second finish still reports success
        // and adds nothing to the file.
        EXPECT_FALSE(out.writeSample(*f.createSample())) << "finished";
        EXPECT_TRUE(out.finish());
    }
    PointCloudHeader h;
    ASSERT_TRUE(readPointCloudHeader(path, h));
    EXPECT_EQ(h.numPoints, 0u);
    // An empty box is inverted, FLT_MAX as minimum and -FLT_MAX as maximum, so extending it by a
    // first point yields just that point.
    EXPECT_EQ(h.bboxMin[0], FLT_MAX);
    EXPECT_EQ(h.bboxMax[2], -FLT_MAX);
    // A header with no records after it: 176 bytes plus 40 for each variable, here position, index
    // and normal, so 176 + 3 * 40 = 296. The same sum gives 376 for five variables and 656 for
    // twelve.
    EXPECT_EQ(zrtest::readFile(path).size(), 296u);
    PointCloudInputStream in(path);
    EXPECT_TRUE(in.atEnd());
    WexelPointSampleFactory f;
    EXPECT_FALSE(in.readSample(*f.createSample()));

    // Without finish the destructor drops the file: an earlier one stays.
    const std::string two = dir.write("two.pc", "earlier");
    // The first round lets the stream go out of scope unfinished, the second finishes it. The
    // order matters, because the second round starts from whatever the first one left on disk.
    for (const bool finish : {false, true}) {
        PointCloudOutputStream out(two, templateCloud);
        WexelPointSampleFactory factory;
        PointSample* s = factory.createSample();
        s->position = Vec3<float>(-1, 5, 2);
        EXPECT_TRUE(out.writeSample(*s));
        s->position = Vec3<float>(3, 0, 2);
        EXPECT_TRUE(out.writeSample(*s));
        EXPECT_EQ(out.getWritten(), 2u);
        // Samples already written must not show under the final name before finish. In the second
        // round this also proves that the first round's destructor left the earlier file alone.
        EXPECT_EQ(zrtest::readFile(two), "earlier");
        if (finish) {
            EXPECT_TRUE(out.finish());
        }
    }
    ASSERT_TRUE(readPointCloudHeader(two, h));
    EXPECT_EQ(h.numPoints, 2u);
    // The points (-1, 5, 2) and (3, 0, 2) span a box from (-1, 0, 2) to (3, 5, 2), so each of the
    // two checks reads a different axis.
    EXPECT_EQ(h.bboxMin[0], -1.0f);
    EXPECT_EQ(h.bboxMax[1], 5.0f);
    // The 296 byte header and two wexel records of 28 bytes: 296 + 2 * 28 = 352.
    EXPECT_EQ(zrtest::readFile(two).size(), 352u);
}

// Runs the action while standard output is captured and returns the text, so a test can compare
// the log word for word. Expectations about return values go inside the action, the ones about
// messages outside.
std::string captured(const std::function<void()>& action)
{
    zrtest::StdoutCapture capture;
    action();
    return capture.text();
}

TEST(PointCloudFrontTest, MissingFolder)
{
    zrtest::TempDir dir;
    WexelPointCloud cloud;
    // The folder "no" is never created, so opening a file below it for writing fails with the
    // system's "No such file or directory".
    const std::string bin = dir.file("no/such.pc");
    EXPECT_EQ(captured([&] { EXPECT_FALSE(savePointCloud(bin, cloud)); }),
              "[INFO]     Writing file " + bin + " to disk...\n[ERROR]    Could not open file " + bin +
                  " for writing!\n[ERROR]    Could not write " + bin + ": No such file or directory\n");
    const std::string xml = dir.file("no/such.xml");
    // The XML path logs in another order than the binary one: the writer's own error first, then
    // the reason, then the line about opening. The comparison is exact, so swapping two log calls
    // breaks it.
    EXPECT_EQ(captured([&] { EXPECT_FALSE(savePointCloud(xml, cloud)); }),
              "[INFO]     Writing file " + xml + " to disk...\n[ERROR]    Error creating xml writer\n"
              "[ERROR]    Could not write " + xml + ": No such file or directory\n"
              "[ERROR]    Could not open file " + xml + " for writing!\n");
    EXPECT_FALSE(std::filesystem::exists(xml));
    // The stream's constructor cannot report failure by a return value, so writeSample and finish
    // both return false. The failure is logged once only, however many calls follow it.
    EXPECT_EQ(captured([&] {
                  PointCloudOutputStream out(bin, cloud);
                  WexelPointSampleFactory f;
                  EXPECT_FALSE(out.writeSample(*f.createSample()));
                  EXPECT_FALSE(out.finish());
              }),
              "[ERROR]    Could not open file " + bin + " for writing!\n[ERROR]    Could not write " + bin +
                  ": No such file or directory\n");
    const std::string missing = dir.file("missing.pc");
    EXPECT_EQ(captured([&] {
                  // An input stream that could not open its file is at its end from the start, so
                  // a loop on atEnd reads nothing.
                  PointCloudInputStream in(missing);
                  EXPECT_TRUE(in.atEnd());
              }),
              "[ERROR]    Could not open file " + missing + " for reading: No such file or directory\n");
}

TEST(PointCloudFrontTest, FullDisk)
{
    // On Linux /dev/full opens normally but fails each write with "No space left on device", which
    // gives a full disk without filling one. Other systems may lack it, hence the skip.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    WexelPointCloud cloud;
    for (int i = 0; i < 10; ++i) {
        cloud.addSample(Vec3<float>(float(i), 0, 0), uint32_t(i), Vec3<float>(0, 0, 1));
    }
    EXPECT_EQ(captured([&] { EXPECT_FALSE(savePointCloud("/dev/full", cloud)); }),
              "[INFO]     Writing file /dev/full to disk...\n[ERROR]    Error writing point cloud file /dev/full\n"
              "[ERROR]    Could not write /dev/full: No space left on device\n");
    EXPECT_EQ(captured([&] {
                  PointCloudOutputStream out("/dev/full", cloud);
                  for (PointSample* s : cloud.samples) {
                      // The ten samples are accepted although nothing can reach the device. The
                      // error shows only in finish, so a caller that ignores its result would miss
                      // the loss.
                      EXPECT_TRUE(out.writeSample(*s));
                  }
                  EXPECT_FALSE(out.finish());
              }),
              "[ERROR]    Error writing point cloud file /dev/full\n"
              "[ERROR]    Could not write /dev/full: No space left on device\n");

    // An XML name on a full disk: the XML writer's lines, the reason too.
    zrtest::TempDir dir;
    const std::string link = dir.file("full.xml");
    // The layout is chosen from the name alone, so a link ending in .xml is needed to send the XML
    // writer to the full device.
    std::filesystem::create_symlink("/dev/full", link);
    EXPECT_EQ(captured([&] { EXPECT_FALSE(savePointCloud(link, cloud)); }),
              "[INFO]     Writing file " + link + " to disk...\n[ERROR]    Error writing xml file " + link + "\n"
              "[ERROR]    Could not write " + link + ": No space left on device\n");
    // Streams write the binary layout only. Given an XML name, the stream logs one line and then
    // refuses both the sample and finish.
    EXPECT_EQ(captured([&] {
                  PointCloudOutputStream out(link, cloud);
                  EXPECT_FALSE(out.writeSample(*cloud.samples[0]));
                  EXPECT_FALSE(out.finish());
              }),
              "[ERROR]    Point cloud streams write binary files only: " + link + "\n");
}

TEST(PointCloudFrontTest, XMLWriterWithoutACloudLeavesAnEmptyRoot)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("bare.xml");
    {
        PointCloudXMLWriter writer(path);
        EXPECT_TRUE(writer.isValid());
    }
    // Unfinished: nothing.
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        PointCloudXMLWriter writer(path);
        EXPECT_TRUE(writer.isValid());
        // Rewinding a writer that was never given a cloud must be harmless: finish afterwards
        // still writes the declaration and an empty root element.
        writer.rewind();
        EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(zrtest::readFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<pointCloud/>\n");
}

TEST(PointCloudFrontTest, BinaryInputStreamEndsAtAnOversizeArray)
{
    zrtest::TempDir dir;
    FloatArrayPointCloud cloud(5);
    const float v[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 3; ++i) {
        cloud.addSample(Vec3<float>(float(i), 0, 0), uint32_t(i), Vec3<float>(0, 0, 1), v);
    }
    const std::string path = dir.file("f.pc");
    // Swallows the log lines of saving and loading for the rest of the test, since only the data
    // matters here.
    zrtest::StdoutCapture quiet;
    ASSERT_TRUE(savePointCloud(path, cloud));
    std::string bytes = zrtest::readFile(path);
    // The cloud has five values per sample, so 6 is the smallest count that no longer fits the
    // sample being read into.
    const uint32_t huge = 6;
    // The header takes 176 + 5 * 40 = 376 bytes and a record 12 + 4 + 12 + 4 + 5 * 4 = 52. Within
    // a record the size follows position, index and normal, at 12 + 4 + 12 = 28, so this patches
    // offset 456.
    std::memcpy(&bytes[376 + 52 + 28], &huge, 4); // the second record's size
    const std::string broken = dir.write("broken.pc", bytes);
    PointCloudInputStream in(broken);
    // The sample comes from the cloud's own factory, so it has room for exactly five values.
    PointSample* s = cloud.getFactory().createSample();
    EXPECT_TRUE(in.readSample(*s));
    EXPECT_FALSE(in.readSample(*s));
    // The bad size ends the stream for good: the third record is intact on disk, but it is not
    // reached.
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.readSample(*s));
}

TEST(PointCloudFrontTest, LoadingAppends)
{
    zrtest::TempDir dir;
    const Kind kind = allKinds()[3];
    std::unique_ptr<PointCloud> cloud = kind.make();
    fillCloud(kind, *cloud, 5, 3);
    const std::string path = dir.file("w.pc");
    zrtest::StdoutCapture quiet;
    ASSERT_TRUE(savePointCloud(path, *cloud));
    WexelPointCloud twice;
    ASSERT_TRUE(loadPointCloud(path, twice));
    ASSERT_TRUE(loadPointCloud(path, twice));
    ASSERT_EQ(twice.samples.size(), 10u);
    // Each load adds five samples behind those already there, so index 7 is the third sample of
    // the second load, 5 + 2.
    EXPECT_EQ(twice.samples[7]->position, cloud->samples[2]->position);
    BoundingBox box;
    for (PointSample* s : cloud->samples) {
        box.extend(s->position);
    }
    // Loading the same points twice must not widen the box beyond the one that the original
    // positions span.
    EXPECT_EQ(twice.bounds.min, box.min);
    EXPECT_EQ(twice.bounds.max, box.max);
    // Into a cloud with an octree, every sample is indexed.
    WexelPointCloud indexed(box);
    ASSERT_TRUE(loadPointCloud(path, indexed));
    BoundarySearch search;
    search.query = cloud->samples[0];
    // A radius of 0.001 around the first sample finds that sample alone, which shows that loading
    // put it into the octree and not only into the list.
    indexed.octree->collectInRadius(indexed.octree->root, cloud->samples[0]->position, 1e-3f, search);
    EXPECT_EQ(search.neighbours.size(), 1u);
}

// An XML cloud whose writing runs out of memory in the XML library, at each
// of its allocations in turn: savePointCloud throws std::bad_alloc and the
// earlier file stays, or it writes the very bytes of a run without failure.
TEST(PointCloudFrontTest, AnXMLCloudThatRunsOutOfMemoryKeepsTheEarlierFile)
{
    WexelPointCloud cloud;
    for (int i = 0; i < 20; ++i) {
        cloud.addSample(Vec3<float>(float(i), 0.5f, 0.25f), uint32_t(i), Vec3<float>(0, 0, 1));
    }
    zrtest::TempDir dir;
    const std::string path = dir.file("cloud.xml");
    long allocations = 0;
    {
        zrtest::StdoutCapture out;
        // With 0 no allocation fails; the object just counts them. That count sets how many rounds
        // the loop below needs.
        zrtest::XMLAllocationFailure counting(0);
        ASSERT_TRUE(savePointCloud(path, cloud));
        allocations = counting.allocations();
    }
    const std::string whole = zrtest::readFile(path);
    int thrown = 0;
    for (long at = 1; at <= allocations; ++at) {
        SCOPED_TRACE(at);
        // The earlier file is put back for each round, because a round that succeeds replaces it.
        dir.write("cloud.xml", "earlier");
        bool written = false;
        {
            // Capture and failure end with this scope, so reading the file and listing the folder
            // afterwards run with normal allocation.
            zrtest::StdoutCapture out;
            zrtest::XMLAllocationFailure failing(at);
            try {
                written = savePointCloud(path, cloud);
            } catch (const std::bad_alloc&) {
                ++thrown;
            }
        }
        // If saving throws, written keeps its false, so the earlier text is expected. A run that
        // returned false without throwing would be held to the same rule.
        EXPECT_EQ(zrtest::readFile(path), written ? whole : std::string("earlier"));
        // The folder must hold the target alone: a partly written helper file left behind after a
        // throw would show up here.
        EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"cloud.xml"});
    }
    // Guards the loop itself: if no round threw, the failures never reached the XML library and
    // the checks above would prove little.
    EXPECT_GT(thrown, 0);
}

} // namespace
