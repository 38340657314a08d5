#include "platform/foldercache.h"

#include "platform/filesystem.h"
#include "platform/inputfile.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

std::string kindOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return "file";
    if (S_ISDIR(info.st_mode))
        return "folder";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    return "other";
}

// What a read of `path` through the one guard of every input finds.
std::string byOpenInput(const std::string& path)
{
    const int fd = zr::openInput(path);
    if (fd < 0)
        return "error " + std::to_string(errno);
    struct stat info;
    const std::string kind = fstat(fd, &info) == 0 ? kindOf(info) : "unknown";
    close(fd);
    return "open " + kind;
}

std::string byCache(zr::FolderCache& cache, const std::string& path)
{
    const zr::FolderCache::Opened opened = cache.open(path);
    if (opened.fd < 0)
        return "error " + std::to_string(opened.error);
    close(opened.fd);
    return "open " + kindOf(opened.info);
}

// A name opened through the folder cache finds what every input's read
// finds under the same rules (the reference is openInput, which walks each
// name whole): the user's own links followed, 40 at a name and no more,
// links and folders another user planted in a sticky folder refused, a FIFO
// opened without a wait. Files on the kernel's own file systems are refused
// beside that.
TEST(FolderCacheTest, ANameOpensAsEveryInputReadsIt)
{
    zrtest::TempDir dir;
    dir.write("t.txt", "x");
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    dir.write("real/t.txt", "y");
    ASSERT_EQ(symlink("t.txt", dir.file("own").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("real", dir.file("folderlink").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // a1 -> ... -> a40 -> t.txt, b1 -> ... -> b41 -> t.txt
    for (int i = 1; i <= 41; ++i) {
        if (i <= 40) {
            ASSERT_EQ(symlink((i < 40 ? "a" + std::to_string(i + 1) : std::string("t.txt")).c_str(),
                          dir.file("a" + std::to_string(i)).c_str()),
                0);
        }
        ASSERT_EQ(symlink((i < 41 ? "b" + std::to_string(i + 1) : std::string("t.txt")).c_str(),
                      dir.file("b" + std::to_string(i)).c_str()),
            0);
    }
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
        ASSERT_EQ(symlink("../t.txt", dir.file("shared/planted").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("shared/planted").c_str(), 65534, 65534), 0);
        ASSERT_EQ(symlink("../real", dir.file("shared/plantedfolder").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("shared/plantedfolder").c_str(), 65534, 65534), 0);
        ASSERT_EQ(symlink("../t.txt", dir.file("shared/mine").c_str()), 0);
        // Another user's own folder there holds files to read, as inputs do.
        ASSERT_EQ(mkdir(dir.file("shared/alice").c_str(), 0755), 0);
        dir.write("shared/alice/t.txt", "z");
        ASSERT_EQ(chown(dir.file("shared/alice/t.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.file("shared/alice").c_str(), 65534, 65534), 0);
        // Sticky folders a group shares (root's, group 65534's), where a
        // member planted a link.
        for (const auto& group : {std::make_pair("group3775", 03775), std::make_pair("group1770", 01770)}) {
            ASSERT_EQ(mkdir(dir.file(group.first).c_str(), 0700), 0);
            ASSERT_EQ(chown(dir.file(group.first).c_str(), 0, 65534), 0);
            ASSERT_EQ(chmod(dir.file(group.first).c_str(), mode_t(group.second)), 0);
            const std::string planted = dir.file(std::string(group.first) + "/planted");
            ASSERT_EQ(symlink("../t.txt", planted.c_str()), 0);
            ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
        }
    }
    struct Case {
        const char* name;
        std::string path;
        std::string found;
        bool needsRoot;
    };
    const std::string noEntry = "error " + std::to_string(ENOENT);
    const Case cases[] = {
        {"a file", dir.file("t.txt"), "open file", false},
        {"a file from the current folder", "t.txt", "open file", false},
        {"a missing name", dir.file("none.txt"), noEntry, false},
        {"a missing folder", dir.file("none/t.txt"), noEntry, false},
        {"the user's own link", dir.file("own"), "open file", false},
        {"a link to nothing", dir.file("dangling"), noEntry, false},
        {"a linked folder on the way", dir.file("folderlink/t.txt"), "open file", false},
        {"a folder", dir.file("real"), "open folder", false},
        {"a FIFO, without a wait", dir.file("pipe"), "open fifo", false},
        {"40 links at a name", dir.file("a1"), "open file", false},
        {"41 links at a name", dir.file("b1"), "error " + std::to_string(ELOOP), false},
        {"a link another user planted", dir.file("shared/planted"), "error " + std::to_string(EACCES), true},
        {"a folder link another user planted", dir.file("shared/plantedfolder/t.txt"),
         "error " + std::to_string(EACCES), true},
        {"the user's own link in a sticky folder", dir.file("shared/mine"), "open file", true},
        {"a file in another user's folder in a sticky folder", dir.file("shared/alice/t.txt"), "open file", true},
        {"a link a member planted in a sticky folder its group shares (3775)", dir.file("group3775/planted"),
         "error " + std::to_string(EACCES), true},
        {"a link a member planted in a sticky folder its group shares (1770)", dir.file("group1770/planted"),
         "error " + std::to_string(EACCES), true},
        {"a file named with a closing slash", dir.file("t.txt") + "/", "open file", false},
        {"a file's \".\"", dir.file("t.txt") + "/.", "error " + std::to_string(ENOTDIR), false},
        {"a folder's \".\"", dir.file("real") + "/.", "open folder", false},
    };
    zrtest::ScopedCwd cwd(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::printf("skipped \"%s\": another user's link needs root\n", c.name);
            continue;
        }
        zr::FolderCache cache;
        EXPECT_EQ(byCache(cache, c.path), c.found);
        EXPECT_EQ(byOpenInput(c.path), c.found);
        // Opened again from what the cache holds, the same.
        EXPECT_EQ(byCache(cache, c.path), c.found);
    }
    zr::FolderCache cache;
    const zr::FolderCache::Opened kernel = cache.open("/proc/self/status");
    EXPECT_EQ(kernel.fd, -1);
    EXPECT_EQ(kernel.error, EPERM);
    ASSERT_NE(kernel.system, nullptr);
    EXPECT_EQ(std::string(kernel.system), "proc");
}

// Many names in one folder cost one walk of it; the links at a name are
// followed once however often it is opened.
TEST(FolderCacheTest, EachFolderIsWalkedOnceAndEachNamesLinksOnce)
{
    zrtest::TempDir temporary;
    // Named where it lies: a link's text is followed from there, so that a
    // folder the temporary folder's path reaches through a link would be
    // another spelling of it.
    char* real = realpath(temporary.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string place = real;
    std::free(real);
    struct {
        std::string at;
        std::string path() const { return at; }
        std::string file(const std::string& name) const { return at + "/" + name; }
    } dir{place};
    for (int i = 0; i < 50; ++i)
        temporary.write("f" + std::to_string(i), "x");
    ASSERT_EQ(symlink("f0", dir.file("l2").c_str()), 0);
    ASSERT_EQ(symlink("l2", dir.file("l1").c_str()), 0);
    zr::FolderCache cache;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            const zr::FolderCache::Opened opened = cache.open(dir.file("f" + std::to_string(i)));
            ASSERT_GE(opened.fd, 0);
            close(opened.fd);
        }
        const zr::FolderCache::Opened linked = cache.open(dir.file("l1"));
        ASSERT_GE(linked.fd, 0);
        close(linked.fd);
    }
    EXPECT_EQ(cache.walks(), 1u);
    EXPECT_EQ(cache.links(), 2u);
    // Another spelling of the folder is another walk.
    const std::string last = dir.path().substr(dir.path().rfind('/') + 1);
    const zr::FolderCache::Opened opened = cache.open(dir.path() + "/../" + last + "/f0");
    ASSERT_GE(opened.fd, 0);
    close(opened.fd);
    EXPECT_EQ(cache.walks(), 2u);
    // Folders that are not there are not counted.
    for (int i = 0; i < 9; ++i) {
        const zr::FolderCache::Opened missing = cache.open(dir.file("gone" + std::to_string(i) + "/f0"));
        EXPECT_EQ(missing.error, ENOENT);
    }
    EXPECT_EQ(cache.walks(), 2u);
}

// A file of one of the kernel's own file systems is read by no reader: the
// folder cache and the file layer both refuse it, without waiting, on
// every such file system mounted here in a namespace of the test's own
// (tracefs' trace_pipe would wait for ever for a trace).
TEST(FolderCacheTest, NoReaderOpensAFileOfTheKernelsOwnFileSystems)
{
    const struct {
        const char* type;
        const char* file;
    } systems[] = {
        {"tracefs", "trace_pipe"},
        {"cgroup2", "cgroup.procs"},
        {"debugfs", "."},
        {"proc", "self/status"},
        {"sysfs", "kernel/uevent_seqnum"},
    };
    for (const auto& system : systems) {
        SCOPED_TRACE(system.type);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("m").c_str(), 0755), 0);
        zrtest::StdoutCapture out;
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("none", dir.file("m").c_str(), system.type, 0, nullptr) != 0) {
                return 77;
            }
            // A file of it, or (debugfs) the first regular file found.
            std::string file = dir.file("m/") + system.file;
            if (std::string(system.file) == ".") {
                file.clear();
                for (const auto& entry : std::filesystem::directory_iterator(dir.file("m"))) {
                    if (entry.is_regular_file()) {
                        file = entry.path().string();
                        break;
                    }
                }
                if (file.empty()) {
                    return 77;
                }
            }
            const std::string link = dir.file("link");
            if (symlink(file.c_str(), link.c_str()) != 0) {
                return 40;
            }
            zr::FolderCache cache;
            const zr::FolderCache::Opened opened = cache.open(link);
            if (opened.fd >= 0 || opened.error != EPERM || !opened.system
                || std::string(opened.system) != system.type) {
                return 41;
            }
            errno = 0;
            std::FILE* stream = zr::FileSystemUtilities::instance()->openFile(link, false, true);
            if (stream) {
                std::fclose(stream);
                return 42;
            }
            return errno == EACCES ? 0 : 43;
        });
        if (end.status == 77) {
            std::cout << "[ SKIPPED  ] " << system.type << ": cannot be mounted here\n";
            continue;
        }
        EXPECT_EQ(end.status, 0) << out.text();
        EXPECT_TRUE(zrtest::contains(out.text(), "Cannot load " + dir.file("link") + ": not a regular file"))
            << out.text();
    }
}

} // namespace
