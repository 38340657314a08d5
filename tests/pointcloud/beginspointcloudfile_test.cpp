// Which file beginnings are taken for a point cloud of the program: a file
// that is one may be computed again and written over, any other is left as
// it is.
#include "cloudtest.h"
#include "pointcloud/pointcloudfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace zr;

namespace {

// The beginning of a file the program writes under `name`.
std::string writtenCloud(const std::string& name)
{
    WexelPointCloud cloud;
    cloud.addSample(Vec3<float>(1, 2, 3), 0, Vec3<float>(0, 0, 1));
    zrtest::TempDir dir;
    zrtest::StdoutCapture quiet;
    EXPECT_TRUE(savePointCloud(dir.file(name), cloud));
    return zrtest::readFile(dir.file(name));
}

TEST(BeginsPointCloudFile, TakesTheRootElementAfterTheProlog)
{
    const struct {
        const char* name;
        std::string text;
        bool cloud;
    } cases[] = {
        {"a binary cloud", writtenCloud("c.pc"), true},
        {"an XML cloud", writtenCloud("c.xml"), true},
        {"an XML cloud cut after its root's name", "<?xml version=\"1.0\"?>\n<pointCloud", true},
        {"the root after white space", " \t\r\n<pointCloud>", true},
        {"the root after comments and instructions",
         "<?xml version=\"1.0\"?><!-- a <b> c --><?style x?>\n<!----><pointCloud/>", true},
        {"the root after a document type with an internal subset",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE pointCloud [\n<!ENTITY e \"a>b]\">\n<!-- ] > -->\n<?p ]>?>\n]>\n"
         "<pointCloud version=\"1\">",
         true},
        {"the root after a document type with a quoted '>'", "<!DOCTYPE pointCloud SYSTEM 'a>b.dtd'><pointCloud>",
         true},
        {"empty", "", false},
        {"white space only", " \n", false},
        {"prose", "my notes", false},
        {"prose before the root", "my notes\n<pointCloud>", false},
        {"a line of prose after the declaration", "<?xml version=\"1.0\"?>\nnotes\n<pointCloud>", false},
        {"the root's name in a comment", "<!-- <pointCloud> --><scene/>", false},
        {"the root's name in an unclosed comment", "<!-- <pointCloud>", false},
        {"the root's name in an instruction", "<?p <pointCloud>?><scene/>", false},
        {"the root's name in the internal subset", "<!DOCTYPE s [<!-- x --><!ENTITY e '<pointCloud>'>]><s/>",
         false},
        {"the root's name in a document type's quoted '>'", "<!DOCTYPE s SYSTEM '><pointCloud>'><s/>", false},
        {"the root's name in a second document type", "<!DOCTYPE s><!DOCTYPE pointCloud><pointCloud/>", false},
        {"another root", "<?xml version=\"1.0\"?>\n<scene>\n<pointCloud/>\n</scene>", false},
        {"a root of a longer name", "<pointClouds>", false},
        {"a text that only names the root", "pointCloud", false},
        {"a path tracer cache", "ZRR ambervortex pathtracercache\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(beginsPointCloudFile(c.text), c.cloud) << c.text;
    }
}

} // namespace
