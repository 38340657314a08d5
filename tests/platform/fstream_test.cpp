/*
 * Checks the file streams and FileResource against real files, and reverseBytes against small
 * arrays. On the writing side close() decides: it puts the new contents at the name and reports
 * whether that worked, so the tests look at the file after a good close, a failed one and none at
 * all. On the reading side they pin what a missing file, a short read and a bad seek do to the
 * stream's state and the caller's buffer. The FileResource tests share the process-wide logger,
 * whose debug level their fixture resets.
 */
#include "platform/fstream.h"

#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(FileStreamTest, OfstreamReplacesAnExistingFileOnlyWhenClosedWhole)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("out.bin", "old contents");
    {
        // Leaving the scope without close() abandons the write, so the old contents must survive
        // the destructor.
        zr::ofstream out(path, false);
        EXPECT_TRUE(out.is_open());
        EXPECT_TRUE(out.good());
        out << "dropped";
    }
    EXPECT_EQ(zrtest::readFile(path), "old contents");
    {
        zr::ofstream out(path, false);
        out << "failed";
        // Setting badbit acts as a write that failed earlier: close() must then return false and
        // leave the old file in place.
        out.setstate(std::ios_base::badbit);
        EXPECT_FALSE(out.close());
    }
    EXPECT_EQ(zrtest::readFile(path), "old contents");
    {
        zr::ofstream out(path, false);
        // Closing with nothing written is still a whole write, of zero bytes, so the file becomes
        // empty.
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(zrtest::readFile(path), "");
    // The dropped and the failed write must leave no other file beside the target.
    EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(FileStreamTest, WrittenBytesReadBack)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("round.bin");
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. As 7 is odd, the
        // pattern runs through all 256 byte values, zero and line ends among them, before it
        // repeats.
        bytes[i] = static_cast<char>(i * 7);
    }
    {
        zr::ofstream out(path.c_str(), true);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.close());
        EXPECT_FALSE(out.is_open());
        EXPECT_TRUE(out.close()); // a second close is harmless
    }
    zr::ifstream in(path, true);
    ASSERT_TRUE(in.is_open());
    std::string back(bytes.size(), '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(back, bytes);
    // A short read fails and keeps the rest of the destination.
    char tail[4] = {'a', 'b', 'c', 'd'};
    // Two bytes remain for a read of four, so tail[0] and tail[1] are overwritten while tail[2]
    // keeps its 'c'.
    in.seekg(-2, std::ios_base::end);
    in.read(tail, 4);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(tail[0], bytes[bytes.size() - 2]);
    EXPECT_EQ(tail[2], 'c');
}

TEST(FileStreamTest, IfstreamOnMissingFileFailsOnFirstRead)
{
    zrtest::TempDir dir;
    zr::ifstream in(dir.file("missing.txt"), false);
    EXPECT_FALSE(in.is_open());
    char c = 'x';
    in.read(&c, 1);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(in.close());
}

TEST(FileStreamTest, TextReadingAndFstream)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("lines.txt", "one\ntwo\n");
    zr::ifstream in(path, false);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "one");

    zr::fstream rw(path, false, true);
    ASSERT_TRUE(rw.is_open());
    // Offset 4 is just past "one" and its line end, so the next line read is "two".
    rw.seekg(4);
    ASSERT_TRUE(std::getline(rw, line));
    EXPECT_EQ(line, "two");

    zr::fstream w(dir.file("new.txt"), true, false);
    w << "written";
    EXPECT_TRUE(w.close());
    EXPECT_EQ(zrtest::readFile(dir.file("new.txt")), "written");
}

TEST(FileStreamTest, CloseReportsAFullDisk)
{
    zr::ofstream out("/dev/full", true);
    ASSERT_TRUE(out.is_open());
    out << "lost";
    // Linux's /dev/full opens normally but fails writes with ENOSPC, so the loss has to show by
    // the time close() flushes.
    EXPECT_FALSE(out.close());
    EXPECT_TRUE(out.fail());
}

class FileResourceTest : public testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so debug lines cannot leak into the output
    // that later tests capture.
    void TearDown() override { zr::Logger::instance().setLevelEnabled(zr::LOG_DEBUG, false); }
};

TEST_F(FileResourceTest, MissingFileLogsOnlyWithDebugAndSeeksDoNothing)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("missing.zpc");
    {
        zrtest::StdoutCapture out;
        zr::FileResource quiet(path, 0);
        EXPECT_EQ(out.text(), "");
    }
    zr::Logger::instance().setLevelEnabled(zr::LOG_DEBUG, true);
    zrtest::StdoutCapture out;
    zr::FileResource resource(path, 0);
    EXPECT_EQ(out.text(), "[DEBUG]    FileResource: Could not open file " + path + "\n");
    EXPECT_FALSE(resource.swapBytes);
    EXPECT_EQ(resource.mode, 0);
    EXPECT_EQ(resource.path, path);
    // The state is saved first because the seeks must leave it as it was, whatever the failed open
    // made of it.
    const std::ios_base::iostate state = resource.stream.rdstate();
    resource.seek(10, 0);
    resource.seek(-1, 2);
    EXPECT_EQ(resource.stream.rdstate(), state);
    EXPECT_FALSE(resource.stream.is_open());
}

TEST_F(FileResourceTest, WritesAndReadsWithSeeks)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("data.bin", "previous contents that go");
    {
        zr::FileResource writer(path, 1);
        ASSERT_TRUE(writer.stream.good());
        writer.stream.write("0123456789", 10);
        writer.seek(2, 0);
        writer.stream.write("ab", 2);
        writer.seek(3, 1);
        writer.stream.write("c", 1);
        // The second argument is the origin: 0 the start, 1 the current position, 2 the end. "ab"
        // lands at 2 and 3, the skip of 3 from 4 puts "c" at 7, and one before the end puts "z" at
        // 9.
        writer.seek(-1, 2);
        writer.stream.write("z", 1);
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(zrtest::readFile(path), "01ab456c8z");

    zr::FileResource reader(path, 0);
    ASSERT_TRUE(reader.stream.good());
    char bytes[3] = {};
    reader.seek(-3, 2);
    reader.stream.read(bytes, 2);
    EXPECT_EQ(std::string(bytes, 2), "c8");
    // The two bytes read from offset 7 leave the position at 9, so going back 9 reaches the first
    // byte.
    reader.seek(-9, 1);
    reader.stream.read(bytes, 1);
    EXPECT_EQ(bytes[0], '0');
    reader.seek(-5, 0);
    EXPECT_TRUE(reader.stream.fail());
}

TEST(ReverseBytesTest, ReversesInPlace)
{
    const struct {
        std::vector<unsigned char> in;
        int count;
        std::vector<unsigned char> out;
    } cases[] = {
        {{1, 2, 3, 4}, 4, {4, 3, 2, 1}}, {{1, 2, 3}, 3, {3, 2, 1}}, {{1, 2, 3}, 1, {1, 2, 3}},
        {{1, 2, 3}, 0, {1, 2, 3}},       {{1, 2, 3, 4}, 2, {2, 1, 3, 4}}, {{1, 2}, -1, {1, 2}},
    };
    // Each case is copied because the reversal changes its input in place and the table is const.
    for (auto c : cases) {
        zr::reverseBytes(c.in.data(), c.count);
        EXPECT_EQ(c.in, c.out) << c.count;
    }
    float value = 1.0f;
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    zr::reverseBytes(raw, 4);
    // 1.0f is 0x3f800000, stored on a little-endian machine as 00 00 80 3f, so the reversal brings
    // 3f to the front.
    EXPECT_EQ(raw[0], 0x3f);
}

} // namespace
