/*
 * Checks the file streams handed to the EXR library against real files in a temporary directory.
 * Reading and writing are driven through position changes, then into failure, where the exact
 * exception text is compared because it must name the path.
 */
#include "imageio/exrstreams.h"

#include <gtest/gtest.h>

#include <OpenEXR/Iex.h>

#include "testsupport.h"

using namespace zr;

TEST(ExrStreamsTest, InputStreamFailsOnShortReadsAndStaysFailed) {
    zrtest::TempDir dir;
    const std::string path = dir.write("ten", "0123456789");
    EXRIStream in(path);
    char buf[8];
    EXPECT_TRUE(in.read(buf, 4));
    EXPECT_EQ(in.tellg(), 4u);
    in.seekg(8);
    EXPECT_EQ(in.tellg(), 8u);
    EXPECT_THROW(in.read(buf, 4), Iex::InputExc); // only two bytes left
    // The failed read leaves no usable position, so tellg gives all bits set, which is -1 as
    // unsigned.
    EXPECT_EQ(in.tellg(), ~uint64_t(0));
    EXPECT_THROW(in.read(buf, 1), Iex::InputExc);
    try {
        in.seekg(0);
        FAIL() << "seek on a failed stream";
    } catch (const Iex::IoExc& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to seek in file: " + path);
    }
    try {
        EXRIStream missing(dir.file("none"));
        FAIL() << "opened a missing file";
    } catch (const Iex::IoExc& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file: " + dir.file("none"));
    }
}

TEST(ExrStreamsTest, OutputStreamWritesSeeksAndReportsLostData) {
    zrtest::TempDir dir;
    const std::string path = dir.file("out");
    {
        EXROStream out(path);
        out.write("abcdef", 6);
        EXPECT_EQ(out.tellp(), 6u);
        // Seeking back overwrites "cd" without truncating: the position ends at 2 + 2 = 4 while
        // the file keeps its six bytes.
        out.seekp(2);
        out.write("XY", 2);
        EXPECT_EQ(out.tellp(), 4u);
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(zrtest::readFile(path), "abXYef");
    try {
        EXROStream bad(dir.file("no/such/dir"));
        FAIL();
    } catch (const Iex::IoExc& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file: " + dir.file("no/such/dir"));
    }
    // On Linux this device opens normally but fails writes with "no space left".
    EXROStream full("/dev/full");
    full.write("abc", 3); // buffered; the loss shows when the data is flushed
    EXPECT_FALSE(full.close());
}
