#include "platform/inputfile.h"

#include "platform/fstream.h"
#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
// user planted in a sticky folder that others may write is followed, one
// that every user may write or one that a group shares (root's, of group
// 65534, whose member planted it), as the kernel's protected_regular=2
// counts them.
TEST(InputFileTest, AnInputIsNotReadThroughALinkAnotherUserPlanted)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs root";
    }
    const struct {
        const char* name;
        mode_t mode;
        gid_t group;
    } folders[] = {
        {"every user's (1777)", 01777, 0},
        {"a group's (3775)", 03775, 65534},
        {"a group's (1770)", 01770, 65534},
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.write("secret", "secret").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.file("shared").c_str(), 0, folder.group), 0);
        ASSERT_EQ(chmod(dir.file("shared").c_str(), folder.mode), 0);
        ASSERT_EQ(symlink("../secret", dir.file("shared/cache").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("shared/cache").c_str(), 65534, 65534), 0);
        const std::string denied = "error " + std::to_string(EACCES);
        zrtest::StdoutCapture out;
        EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), denied);
        EXPECT_EQ(zr::checkInput(dir.file("shared/cache")), EACCES);
        EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), denied);
        // The running user's own link there is followed.
        ASSERT_EQ(lchown(dir.file("shared/cache").c_str(), 0, 0), 0);
        EXPECT_EQ(readThroughLayer(dir.file("shared/cache")), "secret");
        const std::string writers = folder.group == 0 ? "every user" : "every member of group ";
        EXPECT_TRUE(zrtest::contains(out.text(), "a sticky folder that " + writers)) << out.text();
        // The kernel's own rule for links covers only folders every user
        // may write: the line names it as what it is in a group's.
        const std::string rule = folder.group == 0 ? "(the kernel's protected_symlinks rule)"
                                                   : "(as the kernel's protected_symlinks rule does in sticky "
                                                     "folders that every user may write)";
        EXPECT_TRUE(zrtest::contains(out.text(), "may have planted it " + rule + "; name the file")) << out.text();
    }
}

// A name in a folder the user may not search is refused as the kernel
// refuses it, "Permission denied", whether the folder holds the name or
// lies on its way; it is not taken for a name that holds nothing.
TEST(InputFileTest, ANameInAFolderTheUserMayNotSearchIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    zrtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("closed/bake.xml", "x");
    dir.write("closed/sub/bake.xml", "x");
    ASSERT_EQ(chmod(dir.file("closed").c_str(), 0700), 0);
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"in the folder", "closed/bake.xml"},
        {"below it", "closed/sub/bake.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.path);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                return 50;
            }
            const int kernel = open(path.c_str(), O_RDONLY);
            if (kernel >= 0 || errno != EACCES) {
                return 51;
            }
            const int checked = zr::checkInput(path);
            const std::string read = readThroughLayer(path);
            return checked == EACCES && read == "error " + std::to_string(EACCES) ? 0 : 60;
        });
        ASSERT_NE(end.status, 50) << "no change of user here";
        EXPECT_EQ(end.status, 0);
    }
}

// Inputs in a folder another user made in a sticky folder that every user
// may write (/tmp/alice, 0755 and alice's) are read, by root and by a third
// user alike, however the path is spelled and from wherever the run
// starts: the outputs' rule that enters no such folder is not the inputs'.
// A link another user planted in the sticky folder itself is still not
// followed, with a line that says what was refused, whose it is, where
// and which rule; and no output goes into alice's folder, with its line.
TEST(InputFileTest, InputsInAnotherUsersFolderInAStickyFolderAreRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folder needs root";
    }
    zrtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(dir.file("tmp/alice").c_str(), 0755), 0);
    const std::string room = dir.write("tmp/alice/room.xml", "room");
    ASSERT_EQ(chmod(room.c_str(), 0644), 0);
    ASSERT_EQ(symlink("room.xml", dir.file("tmp/alice/mesh").c_str()), 0);
    ASSERT_EQ(symlink("alice/room.xml", dir.file("tmp/planted").c_str()), 0);
    ASSERT_EQ(symlink("tmp/alice", dir.file("own").c_str()), 0);
    for (const char* name : {"tmp/alice", "tmp/alice/room.xml", "tmp/alice/mesh", "tmp/planted"}) {
        ASSERT_EQ(lchown(dir.file(name).c_str(), 65534, 65534), 0) << name;
    }
    const struct {
        const char* name;
        const char* cwd; // in the fixture
        const char* path;
        bool read;
        // What the line that refuses it names, in the fixture.
        const char* refused;
    } cases[] = {
        {"by its whole path", "", "tmp/alice/room.xml", true, nullptr},
        {"from the sticky folder", "tmp", "alice/room.xml", true, nullptr},
        {"from inside the folder", "tmp/alice", "room.xml", true, nullptr},
        {"from inside, spelled with ./ and //", "tmp/alice", ".//./room.xml", true, nullptr},
        {"through ..", "tmp/alice", "../alice/room.xml", true, nullptr},
        {"through a link of the folder's owner inside it", "tmp/alice", "mesh", true, nullptr},
        {"through a link of the running user's own", "", "own/room.xml", true, nullptr},
        {"through a link another user planted in the sticky folder", "", "tmp/planted", false, "the link tmp/planted"},
    };
    const uid_t readers[] = {0, 65533};
    for (const uid_t reader : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reader == 0 ? ", as root" : ", as a third user"));
            const std::string path = *c.cwd ? c.path : dir.file(c.path);
            zrtest::StdoutCapture out;
            const zrtest::ChildEnd end = zrtest::runInChild([&] {
                if (reader != 0 && (setgroups(0, nullptr) != 0 || setgid(reader) != 0 || setuid(reader) != 0)) {
                    return 50;
                }
                if (*c.cwd && chdir(dir.file(c.cwd).c_str()) != 0) {
                    return 51;
                }
                const int checked = zr::checkInput(path);
                const std::string read = readThroughLayer(path);
                if (c.read) {
                    return checked == 0 && read == "room" ? 0 : 60;
                }
                return checked == EACCES && read == "error " + std::to_string(EACCES) ? 0 : 61;
            });
            const std::string text = out.text();
            ASSERT_NE(end.status, 50) << "no change of user here";
            EXPECT_EQ(end.status, 0) << text;
            if (c.refused) {
                const std::string refused = std::string(c.refused);
                const size_t space = refused.find(' ', 4);
                const std::string line = "[ERROR]    Cannot read " + path + ": " + refused.substr(0, space + 1)
                                         + dir.file(refused.substr(space + 1)) + " belongs to ";
                EXPECT_TRUE(zrtest::contains(text, line)) << text;
                EXPECT_TRUE(zrtest::contains(text, "(uid 65534) and is in " + dir.file("tmp")
                                                       + ", a sticky folder that every user may write"))
                    << text;
                EXPECT_TRUE(zrtest::contains(text, "protected_symlinks")) << text;
                // Once, however often it is read.
                EXPECT_EQ(zrtest::occurrences(text, "[ERROR]"), 1u) << text;
            } else {
                EXPECT_EQ(text, "");
            }
        }
    }
    // Root writes no output there, and says why.
    for (const char* cwd : {"", "tmp/alice"}) {
        SCOPED_TRACE(*cwd ? "from inside the folder" : "by its whole path");
        const std::string path = *cwd ? "out.tga" : dir.file("tmp/alice/out.tga");
        zrtest::StdoutCapture out;
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (*cwd && chdir(dir.file(cwd).c_str()) != 0) {
                return 51;
            }
            errno = 0;
            return zr::resolveOutputTarget(path).path.empty() && errno == EACCES ? 0 : 60;
        });
        const std::string text = out.text();
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(zrtest::contains(text, "[ERROR]    Cannot write " + path + ": the folder "
                                               + dir.file("tmp/alice") + " belongs to "))
            << text;
        EXPECT_TRUE(zrtest::contains(text, "write into a folder of your own")) << text;
    }
}

// A file made anew at the name of a checked input is another file even
// where the file system gives it the number the checked one had (as ext4
// does at once for a number just freed): it is not read. The checked file
// written again in place, given another mode or renamed away and back is
// the same file still.
// The check of a file in `folder`: what a read finds after each change.
// "skip" where the file system gives no freed number again.
std::string madeAnewAtTheCheckedNumber(const std::string& folder)
{
    const std::string path = folder + "/cache";
    const auto write = [](const std::string& at, const char* bytes) {
        std::FILE* file = std::fopen(at.c_str(), "w");
        if (!file) {
            return false;
        }
        std::fputs(bytes, file);
        return std::fclose(file) == 0;
    };
    struct stat before;
    if (!write(path, "checked") || stat(path.c_str(), &before) != 0 || zr::checkInput(path) != 0) {
        return "no set-up";
    }
    const std::string aside = folder + "/aside";
    if (chmod(path.c_str(), 0600) != 0 || rename(path.c_str(), aside.c_str()) != 0
        || rename(aside.c_str(), path.c_str()) != 0) {
        return "no set-up";
    }
    std::FILE* file = std::fopen(path.c_str(), "r+");
    if (!file) {
        return "no set-up";
    }
    std::fputs("CHECKED", file);
    std::fclose(file);
    std::string result = readThroughLayer(path);
    // Made anew until the file system gives the freed number again; the
    // files that get another are kept, so that each try frees no number
    // but the checked one's.
    if (unlink(path.c_str()) != 0) {
        return "no set-up";
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat made;
        if (!write(path, "another") || stat(path.c_str(), &made) != 0) {
            return "no set-up";
        }
        if (made.st_ino == before.st_ino && made.st_dev == before.st_dev) {
            return result + ", then " + readThroughLayer(path) + (zr::inputReplaced(path) ? ", replaced" : "");
        }
        if (rename(path.c_str(), (folder + "/spare" + std::to_string(attempt)).c_str()) != 0) {
            return "no set-up";
        }
    }
    return "skip";
}

// A file made anew at the name of a checked input is another file even
// where the file system gives it the number the checked one had (ext4 at
// once for a number just freed, and overlayfs over it, the usual container
// root, which gives no file handles): it is not read. The checked file
// written again in place, given another mode or renamed away and back is
// the same file still.
TEST(InputFileTest, AFileMadeAnewAtTheCheckedNumberIsAnotherFile)
{
    const std::string expected = "CHECKED, then error " + std::to_string(zr::INPUT_REPLACED) + ", replaced";
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    const std::string plain = madeAnewAtTheCheckedNumber(dir.file("plain"));
    if (plain != "skip") {
        EXPECT_EQ(plain, expected) << "the test's own file system";
    }
    for (const char* name : {"lower", "upper", "work", "merged"}) {
        ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    }
    const std::string options =
        "lowerdir=" + dir.file("lower") + ",upperdir=" + dir.file("upper") + ",workdir=" + dir.file("work");
    // The result goes back through a pipe: the child's memory is its own.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        close(result[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("overlay", dir.file("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
            return 77;
        }
        const std::string text = madeAnewAtTheCheckedNumber(dir.file("merged"));
        return write(result[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
    });
    close(result[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(result[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, size_t(got));
    }
    close(result[0]);
    if (end.status == 77) {
        GTEST_SKIP() << "overlayfs cannot be mounted here";
    }
    ASSERT_EQ(end.status, 0);
    if (text == "skip") {
        GTEST_SKIP() << "overlayfs gives no freed file number again here";
    }
    EXPECT_EQ(text, expected) << "overlayfs";
}

// A chain of relative links is followed as the kernel follows it, one link
// at a time from the folder each is in, however long the texts together:
// the input reads, and an output's name resolves, where the kernel opens it.
TEST(InputFileTest, AChainOfRelativeLinksIsFollowedAsTheKernelFollowsIt)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("d/x").c_str(), 0755), 0);
    dir.write("d/end", "end");
    // Eight links of about 1,000 bytes each, "x/../" over and over.
    std::string detour;
    while (detour.size() < 1000) {
        detour += "x/../";
    }
    const int links = 8;
    for (int i = 0; i < links; ++i) {
        const std::string next = i + 1 == links ? "end" : "l" + std::to_string(i + 1);
        ASSERT_EQ(symlink((detour + next).c_str(), dir.file("d/l" + std::to_string(i)).c_str()), 0);
    }
    const std::string path = dir.file("d/l0");
    ASSERT_EQ(zrtest::readFile(path), "end") << "the kernel follows the chain";
    EXPECT_EQ(zr::checkInput(path), 0);
    EXPECT_EQ(readThroughLayer(path), "end");
    EXPECT_FALSE(zr::resolveOutputTarget(path).path.empty());
    {
        zrtest::ScopedCwd cwd(dir.file("d"));
        EXPECT_EQ(readThroughLayer("l0"), "end");
    }
}

} // namespace
