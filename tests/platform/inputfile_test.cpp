#include "platform/inputfile.h"

#include "platform/fstream.h"
#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// What a read of `path` through the file layer gives: its bytes, or
// "error <errno>" when it does not open.
std::string readThroughLayer(const std::string& path)
{
    errno = 0;
    zr::ifstream in(path, true);
    if (!in.is_open()) {
        return "error " + std::to_string(errno);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` at `path` as the run writes its outputs.
void commitOutput(const std::string& path, const std::string& bytes)
{
    zr::OutputFile file(path);
    ASSERT_TRUE(file.isOpen());
    std::FILE* stream = file.takeStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
    ASSERT_TRUE(file.commit());
}

// A checked input is read only as the file its check found: whatever comes
// to its name afterwards (a link to another file, another file renamed over
// it, its folder exchanged) is refused, never read; a name that held
// nothing holds nothing for the run until the run writes a file there
// itself. Every row fails on a layer that opens the name again.
TEST(InputFileTest, ACheckedInputIsReadOnlyAsTheFileItsCheckFound)
{
    const std::string replaced = "error " + std::to_string(zr::INPUT_REPLACED);
    const std::string missing = "error " + std::to_string(ENOENT);
    const struct {
        const char* name;
        // Changes the folder after the check of in/cache (which holds
        // "checked" unless `absent`).
        std::function<void(const zrtest::TempDir&)> change;
        bool absent;
        std::string read;
    } cases[] = {
        {"unchanged", [](const zrtest::TempDir&) {}, false, "checked"},
        {"written again in place",
         [](const zrtest::TempDir& dir) {
             std::FILE* file = std::fopen(dir.file("in/cache").c_str(), "r+");
             ASSERT_NE(file, nullptr);
             std::fputs("CHECKED", file);
             std::fclose(file);
         },
         false, "CHECKED"},
        {"a link to a private file put at its name",
         [](const zrtest::TempDir& dir) {
             ASSERT_EQ(unlink(dir.file("in/cache").c_str()), 0);
             ASSERT_EQ(symlink("../secret", dir.file("in/cache").c_str()), 0);
         },
         false, replaced},
        {"another file renamed over it",
         [](const zrtest::TempDir& dir) {
             ASSERT_EQ(rename(dir.write("in/new", "new").c_str(), dir.file("in/cache").c_str()), 0);
         },
         false, replaced},
        {"a hard link to a private file put at its name",
         [](const zrtest::TempDir& dir) {
             ASSERT_EQ(unlink(dir.file("in/cache").c_str()), 0);
             ASSERT_EQ(link(dir.file("secret").c_str(), dir.file("in/cache").c_str()), 0);
         },
         false, replaced},
        {"its folder exchanged for a link to another",
         [](const zrtest::TempDir& dir) {
             dir.write("other/cache", "checked");
             ASSERT_EQ(rename(dir.file("in").c_str(), dir.file("was").c_str()), 0);
             ASSERT_EQ(symlink("other", dir.file("in").c_str()), 0);
         },
         false, replaced},
        {"removed", [](const zrtest::TempDir& dir) { ASSERT_EQ(unlink(dir.file("in/cache").c_str()), 0); }, false,
         replaced},
        {"nothing at the check, a link to a private file after",
         [](const zrtest::TempDir& dir) {
             ASSERT_EQ(symlink("../secret", dir.file("in/cache").c_str()), 0);
         },
         true, missing},
        {"nothing at the check, a file after", [](const zrtest::TempDir& dir) { dir.write("in/cache", "late"); },
         true, missing},
        // The run's own write is the input's new state.
        {"nothing at the check, the run's output after",
         [](const zrtest::TempDir& dir) { commitOutput(dir.file("in/cache"), "written"); }, true, "written"},
        {"the run's output written over it",
         [](const zrtest::TempDir& dir) { commitOutput(dir.file("in/cache"), "written"); }, false, "written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.write("secret", "secret").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
        if (!c.absent) {
            dir.write("in/cache", "checked");
        }
        const std::string path = dir.file("in/cache");
        EXPECT_EQ(zr::checkInput(path), 0);
        c.change(dir);
        EXPECT_EQ(readThroughLayer(path), c.read);
        // One check: a second one changes nothing.
        EXPECT_EQ(zr::checkInput(path), 0);
        EXPECT_EQ(readThroughLayer(path), c.read);
        EXPECT_EQ(zr::inputMissing(path), c.read == missing);
    }
}

// One name however it is spelled from the current folder; a name checked
// through one of the kernel's links to an open file reads that file.
TEST(InputFileTest, SpellingsOfOneNameShareTheirCheck)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    dir.write("a/x", "checked");
    ASSERT_EQ(zr::checkInput("a/x"), 0);
    ASSERT_EQ(rename(dir.write("a/y", "new").c_str(), dir.file("a/x").c_str()), 0);
    const std::string replaced = "error " + std::to_string(zr::INPUT_REPLACED);
    for (const char* spelling : {"a/x", "./a/x", "a//x", "./a/./x"}) {
        EXPECT_EQ(readThroughLayer(spelling), replaced) << spelling;
    }
    EXPECT_EQ(readThroughLayer(dir.file("a/x")), replaced);

    const int fd = open(dir.write("open", "held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(dir.file("open").c_str()), 0);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(zr::checkInput(link), 0);
    EXPECT_EQ(readThroughLayer(link), "held");
    close(fd);
}

// A name not checked is read under the outputs' rules: no link another
// user planted in a sticky folder that every user may write is followed.
TEST(InputFileTest, AnInputIsNotReadThroughALinkAnotherUserPlanted)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs root";
    }
    zrtest::TempDir dir;
    ASSERT_EQ(chmod(dir.write("secret", "secret").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../secret", dir.file("shared/cache").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("shared/cache").c_str(), 65534, 65534), 0);
    const std::string denied = "error " + std::to_string(EACCES);
    EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), denied);
    EXPECT_EQ(zr::checkInput(dir.file("shared/cache")), EACCES);
    EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), denied);
    // The running user's own link there is followed.
    ASSERT_EQ(lchown(dir.file("shared/cache").c_str(), 0, 0), 0);
    EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), "secret");
}

} // namespace
