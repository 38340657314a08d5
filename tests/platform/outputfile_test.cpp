#include "platform/outputfile.h"

#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/process.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <new>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::listNames;

void put(zr::OutputFile& file, const std::string& bytes)
{
    std::FILE* stream = file.takeStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
}

TEST(OutputFileTest, TheFinalNameChangesOnlyAtTheCommit)
{
    // With and without an earlier file of the name.
    for (const bool earlier : {false, true}) {
        zrtest::TempDir dir;
        const std::string path = dir.file("map.exr");
        if (earlier) {
            dir.write("map.exr", "earlier");
        }
        zr::OutputFile file(path);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.path(), path);
        // A name beside the target that says what it is.
        const std::string temporary = file.writePath();
        const std::string prefix = dir.path() + "/.ZRR" + std::to_string(getpid()) + "-";
        EXPECT_EQ(temporary.rfind(prefix, 0), 0u) << temporary;
        EXPECT_EQ(temporary.substr(temporary.size() - 8), "-map.exr") << temporary;
        EXPECT_EQ(zr::openOutputFileCount(), 1);
        put(file, "new bytes");
        EXPECT_EQ(std::filesystem::exists(path), earlier);
        if (earlier) {
            EXPECT_EQ(zrtest::readFile(path), "earlier");
        }
        EXPECT_TRUE(file.commit());
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(zr::openOutputFileCount(), 0);
        EXPECT_EQ(zrtest::readFile(path), "new bytes");
        EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"map.exr"});
        EXPECT_FALSE(file.commit()); // once only
    }
}

TEST(OutputFileTest, ADroppedFileLeavesTheEarlierOneAsItWas)
{
    struct Case {
        const char* what;
        bool earlier;
        void (*drop)(zr::OutputFile&);
    };
    const Case cases[] = {
        {"destroyed, no earlier file", false, [](zr::OutputFile&) {}},
        {"destroyed", true, [](zr::OutputFile&) {}},
        {"discarded", true, [](zr::OutputFile& f) { f.discard(); }},
        {"discarded twice", true, [](zr::OutputFile& f) { f.discard(); f.discard(); }},
    };
    for (const Case& c : cases) {
        zrtest::TempDir dir;
        const std::string path = dir.file("cloud.pc");
        if (c.earlier) {
            dir.write("cloud.pc", "earlier");
        }
        {
            zr::OutputFile file(path);
            ASSERT_TRUE(file.isOpen()) << c.what;
            put(file, "partial");
            c.drop(file);
        }
        EXPECT_EQ(zr::openOutputFileCount(), 0) << c.what;
        if (c.earlier) {
            EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"cloud.pc"}) << c.what;
            EXPECT_EQ(zrtest::readFile(path), "earlier") << c.what;
        } else {
            EXPECT_TRUE(listNames(dir.path()).empty()) << c.what;
        }
    }
}

TEST(OutputFileTest, FailuresLeaveNoFileBehind)
{
    zrtest::TempDir dir;
    {
        // No folder to make the file in.
        zr::OutputFile file(dir.file("missing/x.xml"));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(file.takeStream(), nullptr);
        EXPECT_FALSE(file.commit());
    }
    {
        // The folder goes while the file is written: the commit fails.
        std::filesystem::create_directory(dir.file("going"));
        zr::OutputFile file(dir.file("going/x.xml"));
        ASSERT_TRUE(file.isOpen());
        std::filesystem::remove_all(dir.file("going"));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(zr::openOutputFileCount(), 0);
    }
    {
        // A folder of the final name is not replaced.
        std::filesystem::create_directory(dir.file("folder.xml"));
        dir.write("folder.xml/inside", "kept");
        zr::OutputFile file(dir.file("folder.xml"));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(errno, EISDIR);
        EXPECT_EQ(zrtest::readFile(dir.file("folder.xml/inside")), "kept");
    }
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"folder.xml"});
}

TEST(OutputFileTest, FollowsLinksKeepsPermissionsAndWritesDevicesInPlace)
{
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.write("real/lightmap.tga", "earlier");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("real/lightmap.tga", dir.file("link.tga"));
    {
        zr::OutputFile file(dir.file("link.tga"));
        ASSERT_TRUE(file.isOpen());
        // The temporary file lies beside the file the link names.
        EXPECT_EQ(file.writePath().rfind(dir.path() + "/real/.ZRR", 0), 0u) << file.writePath();
        put(file, "new");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.tga")));
    EXPECT_EQ(zrtest::readFile(target), "new");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(listNames(dir.file("real")), std::vector<std::string>{"lightmap.tga"});

    // A device is no file to replace: written as it is.
    zr::OutputFile null("/dev/null");
    ASSERT_TRUE(null.isOpen());
    EXPECT_EQ(null.writePath(), "/dev/null");
    put(null, "gone");
    EXPECT_TRUE(null.commit());
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The file an output path replaces: links followed to names that do not
// exist yet, the kernel's own links of pipes left as they are.
TEST(OutputFileTest, ResolvesTheFileAPathWillReplace)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    std::filesystem::create_directory("sub");
    std::filesystem::create_symlink("target.exr", "dangling.exr");
    std::filesystem::create_symlink("dangling.exr", "chain.exr");
    std::filesystem::create_symlink("../up.exr", "sub/up.exr");
    std::filesystem::create_symlink("loop.exr", "loop.exr");
    dir.write("there.exr", "there");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[1]);
    const struct {
        std::string path;
        std::string resolved; // "" for a chain that does not end
        bool exists;
        bool regular;
    } cases[] = {
        {"new.exr", "new.exr", false, false},
        {"there.exr", "there.exr", true, true},
        {"dangling.exr", "target.exr", false, false},
        {"chain.exr", "target.exr", false, false},
        {"sub/up.exr", "sub/../up.exr", false, false},
        {"loop.exr", "", false, false},
        {pipePath, pipePath, true, false},
    };
    for (const auto& c : cases) {
        const zr::OutputTarget target = zr::resolveOutputTarget(c.path);
        EXPECT_EQ(target.path, c.resolved) << c.path;
        EXPECT_EQ(target.exists, c.exists) << c.path;
        EXPECT_EQ(target.regular, c.regular) << c.path;
    }
    // A file not made yet is known by its folder and name, whatever path
    // leads there.
    const zr::OutputTarget up = zr::resolveOutputTarget("sub/up.exr");
    const zr::OutputTarget direct = zr::resolveOutputTarget("up.exr");
    EXPECT_TRUE(up.folderExists && direct.folderExists);
    EXPECT_EQ(up.folderIdentity, direct.folderIdentity);
    EXPECT_EQ(up.name, direct.name);
    close(ends[0]);
    close(ends[1]);
}

// Run by root, a replaced file keeps its owner, group and mode (set-id bits
// too); run by a user, a file that user may not write is refused untouched,
// and one whose folder takes no new file is written through.
TEST(OutputFileTest, ReplacedFilesStayTheirUsers)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    zrtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string owned = dir.write("owned.exr", "earlier");
    ASSERT_EQ(chown(owned.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(owned.c_str(), 02640), 0);
    {
        zr::OutputFile file(owned);
        put(file, "new");
        ASSERT_TRUE(file.commit());
    }
    struct stat info;
    ASSERT_EQ(stat(owned.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_EQ(zrtest::readFile(owned), "new");

    const std::string readOnly = dir.write("readonly.exr", "earlier");
    ASSERT_EQ(chown(readOnly.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    std::filesystem::create_directory(dir.file("closed"));
    const std::string inClosed = dir.write("closed/map.exr", "earlier");
    ASSERT_EQ(chmod(inClosed.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.file("closed").c_str(), 0555), 0);
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return 50;
        }
        zr::OutputFile refused(readOnly);
        if (refused.isOpen() || errno != EACCES) {
            return 51;
        }
        zr::OutputFile through(inClosed);
        if (!through.isOpen()) {
            return 52;
        }
        put(through, "new");
        return through.commit() ? 0 : 53;
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(zrtest::readFile(readOnly), "earlier");
    EXPECT_EQ(zrtest::readFile(inClosed), "new");
    EXPECT_EQ(listNames(dir.file("closed")), std::vector<std::string>{"map.exr"});
}

// A file mounted over an output's name cannot be renamed over: its bytes are
// copied into it. In a mount namespace of the child's own.
TEST(OutputFileTest, AFileMountedOverTheNameIsWrittenThrough)
{
    zrtest::TempDir dir;
    const std::string mounted = dir.write("mounted.exr", "earlier");
    const std::string source = dir.write("source.exr", "the mounted file");
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return 50;
        }
        zr::OutputFile file(mounted);
        put(file, "new");
        return file.commit() ? 0 : 51;
    });
    if (end.status == 50) {
        GTEST_SKIP() << "no mount namespace of its own for this process";
    }
    EXPECT_EQ(end.status, 0);
    // The write went into the file mounted there.
    EXPECT_EQ(zrtest::readFile(source), "new");
    EXPECT_EQ(zrtest::readFile(mounted), "earlier");
    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"mounted.exr", "source.exr"}));
}

// A path a few bytes short of the longest still has room for its temporary
// file, which is made relative to the open folder.
TEST(OutputFileTest, APathNearTheLongestIsWritten)
{
    zrtest::TempDir dir;
    std::string folder = dir.path();
    const std::string part(200, 'f');
    while (folder.size() + 1 + part.size() + 1 < 4091 - 100) {
        folder += "/" + part;
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder.size();
    }
    const std::string path = folder + "/" + std::string(4091 - folder.size() - 1, 'n');
    ASSERT_EQ(path.size(), 4091u);
    zr::OutputFile file(path);
    ASSERT_TRUE(file.isOpen()) << std::strerror(errno);
    put(file, "deep");
    ASSERT_TRUE(file.commit()) << std::strerror(errno);
    EXPECT_EQ(zrtest::readFile(path), "deep");
    EXPECT_EQ(listNames(folder).size(), 1u);
}

TEST(OutputFileTest, ALongNameIsCutAtItsFront)
{
    zrtest::TempDir dir;
    const std::string name = std::string(240, 'n') + ".exr";
    zr::OutputFile file(dir.file(name));
    ASSERT_TRUE(file.isOpen());
    const std::string temporary = std::filesystem::path(file.writePath()).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary.substr(temporary.size() - 8), "nnnn.exr");
    put(file, "x");
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(zrtest::readFile(dir.file(name)), "x");
}

TEST(OutputFileTest, TheSignalPathRemovesEveryOpenTemporaryFile)
{
    zrtest::TempDir dir;
    dir.write("a.xml", "earlier");
    zr::OutputFile a(dir.file("a.xml"));
    zr::OutputFile b(dir.file("b.xml"));
    zr::OutputFile done(dir.file("c.xml"));
    ASSERT_TRUE(a.isOpen() && b.isOpen() && done.isOpen());
    ASSERT_TRUE(done.commit());
    EXPECT_EQ(listNames(dir.path()).size(), 4u);
    zr::removeOpenOutputFiles();
    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"a.xml", "c.xml"}));
    EXPECT_EQ(zrtest::readFile(dir.file("a.xml")), "earlier");
}

// The child writes part of a file, then gets the signal from inside the
// write: the handler removes the temporary file and the signal still ends
// the process.
TEST(OutputFileTest, AnInterruptInTheMiddleOfAWriteLeavesTheEarlierFile)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        zrtest::TempDir dir;
        const std::string earlier(5000, 'e');
        const std::string path = dir.write("lightmap.exr", earlier);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            zr::installProcessEnd();
            zr::ofstream out(path, true);
            const std::string block(1 << 20, 'n');
            for (int i = 0; i < 4; ++i) {
                out.write(block.data(), std::streamsize(block.size()));
            }
            out.flush();
            // The signal goes to the process, as a kill or a terminal's
            // interrupt sends it; the thread that takes it ends the process.
            kill(getpid(), signal);
            for (;;) {
                pause();
            }
            return 0;
        });
        EXPECT_EQ(end.signal, signal);
        EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"lightmap.exr"});
        EXPECT_EQ(zrtest::readFile(path), earlier);
    }
}

// Writer threads create, fill and commit files without pause while the
// signal comes to the process from outside after 2 to 4 ms: the thread that
// takes it removes every temporary file, whatever the writers are doing.
TEST(OutputFileTest, ASignalFromOutsideLeavesNoTemporaryFileWhileThreadsWrite)
{
    std::srand(7);
    int leftBehind = 0;
    for (int round = 0; round < 300; ++round) {
        zrtest::TempDir dir;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            zr::installProcessEnd();
            std::vector<std::thread> writers;
            for (int w = 0; w < 4; ++w) {
                writers.emplace_back([&dir, w] {
                    const std::string block(64 << 10, 'w');
                    for (unsigned n = 0;; ++n) {
                        zr::OutputFile file(dir.file("out" + std::to_string(w) + "-" + std::to_string(n % 3)));
                        if (std::FILE* stream = file.takeStream()) {
                            std::fwrite(block.data(), 1, block.size(), stream);
                            std::fclose(stream);
                        }
                        file.commit();
                    }
                });
            }
            for (;;) {
                pause();
            }
        }
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + std::rand() % 2000));
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round;
        for (const std::string& name : listNames(dir.path())) {
            leftBehind += name.rfind(".ZRR", 0) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(leftBehind, 0);
}

TEST(OutputFileTest, AnIgnoredInterruptStaysIgnored)
{
    const zrtest::ChildEnd end = zrtest::runInChild([] {
        signal(SIGINT, SIG_IGN);
        zr::installProcessEnd();
        kill(getpid(), SIGINT);
        // SIGTERM is taken by the thread; SIGINT, ignored, stays ignored.
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        struct sigaction current = {};
        sigaction(SIGINT, nullptr, &current);
        return sigismember(&blocked, SIGTERM) == 1 && sigismember(&blocked, SIGINT) == 0 &&
                       current.sa_handler == SIG_IGN
                   ? 3
                   : 4;
    });
    EXPECT_EQ(end.status, 3);
}

// A file that grows past the process's size limit (the signal of that limit
// ignored, so the write fails with EFBIG): nothing is put in place.
[[noreturn]] void throwOutOfMemory()
{
    throw std::bad_alloc();
}

void runOutOfMemoryWithoutExceptions() noexcept
{
    throwOutOfMemory();
}

// Every other way the process ends while a file is half written removes its
// temporary file and keeps the earlier one: a line logged into a pipe
// nobody reads (the log's; a write into any other such pipe fails as a
// write, and the process goes on), terminate (an abort, or status 5 under
// the crash handler), a crash under the crash handler, and memory that runs
// out where no exception may pass.
TEST(OutputFileTest, EveryEndOfTheProcessRemovesTheTemporaryFile)
{
    struct Case {
        const char* what;
        bool crashHandler;
        void (*end)();
        int status; // -1 when a signal ends the process
        int signal;
    };
    const Case cases[] = {
        {"a broken pipe", false,
            [] {
                int ends[2];
                if (pipe(ends) == 0) {
                    close(ends[0]);
                    (void)!write(ends[1], "x", 1);
                }
            },
            99, 0},
        {"the log's broken pipe", false,
            [] {
                int ends[2];
                if (pipe(ends) == 0) {
                    close(ends[0]);
                    dup2(ends[1], 1);
                    zr::logMessage(zr::LOG_INFO, 6, "a line nobody reads");
                }
            },
            -1, SIGPIPE},
        {"terminate", false, [] { std::terminate(); }, -1, SIGABRT},
        {"terminate under the crash handler", true, [] { std::terminate(); }, 5, 0},
        {"a crash under the crash handler", true, [] { raise(SIGSEGV); }, 5, 0},
        {"out of memory where no exception may pass", false, &runOutOfMemoryWithoutExceptions, 1, 0},
    };
    for (const Case& c : cases) {
        zrtest::TempDir dir;
        const std::string path = dir.write("lightmap.exr", "earlier");
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            // The end's own line must not show among the test's.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            zr::installProcessEnd();
            zr::installCrashHandler(c.crashHandler);
            zr::OutputFile file(path);
            put(file, "half a light map");
            c.end();
            return 99;
        });
        EXPECT_EQ(end.status, c.status) << c.what;
        EXPECT_EQ(end.signal, c.signal) << c.what;
        EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"lightmap.exr"}) << c.what;
        EXPECT_EQ(zrtest::readFile(path), "earlier") << c.what;
    }
}

TEST(OutputFileTest, AWriteThatFailsLeavesTheEarlierFile)
{
    zrtest::TempDir dir;
    const std::string path = dir.write("cloud.pc", "earlier");
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 2;
        }
        zr::ofstream out(path, true);
        const std::string block(10000, 'n');
        out.write(block.data(), std::streamsize(block.size()));
        return out.close() ? 1 : 0;
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"cloud.pc"});
    EXPECT_EQ(zrtest::readFile(path), "earlier");
}

// How a file is replaced: renamed over, or written through as the folder
// takes no new file, a file is mounted over its name, or it is another
// user's (0666) in a sticky folder. The last two and the folder need root:
// the child becomes the user "nobody" or mounts the file.
enum class Way { Renamed, ClosedFolder, Mounted, StickyFolder };

// The folder a replaced file is in, a file "earlier" there of `mode` and
// the file its bytes go to, which is another when one is mounted over it.
struct Replaced {
    std::string folder;
    std::string path;
    std::string written;
};

// Sets up the file in `dir`, which every user may enter; $TMPDIR will be
// dir/tmp.
Replaced prepareReplaced(const zrtest::TempDir& dir, Way way, unsigned mode)
{
    Replaced r;
    EXPECT_EQ(chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(mkdir(dir.file("tmp").c_str(), 0777), 0);
    EXPECT_EQ(chmod(dir.file("tmp").c_str(), 0777), 0);
    r.folder = dir.file(way == Way::ClosedFolder ? "closed" : way == Way::StickyFolder ? "sticky" : "open");
    EXPECT_EQ(mkdir(r.folder.c_str(), 0777), 0);
    r.path = dir.write(r.folder.substr(dir.path().size() + 1) + "/map.exr", "earlier");
    r.written = r.path;
    EXPECT_EQ(chmod(r.path.c_str(), mode), 0);
    switch (way) {
    case Way::Renamed:
        break;
    case Way::ClosedFolder:
        // nobody's own file, in a folder nobody may not add to.
        EXPECT_EQ(chown(r.path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(chmod(r.path.c_str(), mode), 0);
        EXPECT_EQ(chmod(r.folder.c_str(), 0555), 0);
        break;
    case Way::Mounted:
        r.written = dir.write("mounted.exr", "mounted");
        EXPECT_EQ(chmod(r.written.c_str(), mode), 0);
        break;
    case Way::StickyFolder:
        // root's file, which nobody may write but not replace.
        EXPECT_EQ(chmod(r.folder.c_str(), 01777), 0);
        break;
    }
    return r;
}

// In the child: the temporary folder, and the user or mount that `way`
// needs; false when it cannot be had.
bool enterReplaced(const zrtest::TempDir& dir, Way way, const Replaced& r)
{
    setenv("TMPDIR", dir.file("tmp").c_str(), 1);
    switch (way) {
    case Way::Renamed:
        return true;
    case Way::ClosedFolder:
    case Way::StickyFolder:
        return geteuid() == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
            && access(r.path.c_str(), W_OK) == 0
            && (access(r.folder.c_str(), W_OK) == 0) == (way == Way::StickyFolder);
    case Way::Mounted:
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mount(r.written.c_str(), r.path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    return false;
}

// The temporary files left in the replaced file's folder and in $TMPDIR.
std::vector<std::string> temporariesLeft(const zrtest::TempDir& dir, const Replaced& r)
{
    std::vector<std::string> left;
    for (const std::string& folder : {r.folder, dir.file("tmp")}) {
        for (const std::string& name : listNames(folder)) {
            if (name.rfind(".ZRR", 0) == 0) {
                left.push_back(name);
            }
        }
    }
    return left;
}

// Writes `bytes` through the file's stream; for a child, which has no
// assertions.
bool putBytes(zr::OutputFile& file, const std::string& bytes)
{
    std::FILE* stream = file.takeStream();
    return stream && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fclose(stream) == 0;
}

// A child's whole write of "new" to `path`: 0, or the errno of the step that
// failed (60, 61, 62 where there is none: open, write, commit).
int writeNewThrough(const std::string& path)
{
    errno = 0;
    zr::OutputFile output(path);
    if (!output.isOpen()) {
        return errno == 0 ? 60 : errno;
    }
    if (!putBytes(output, "new")) {
        return 61;
    }
    return output.commit() ? 0 : errno == 0 ? 62 : errno;
}

// The steps a temporary file went through and its mode at each.
std::string g_modesSeen;

void noteMode(zr::OutputFileStep step, int temporary)
{
    struct stat info;
    if (fstat(temporary, &info) != 0) {
        return;
    }
    static const char* const NAMES[] = {"created", "renaming", "copying"};
    char text[32];
    std::snprintf(text, sizeof(text), "%s %04o, ", NAMES[int(step)], unsigned(info.st_mode & 07777));
    g_modesSeen += text;
}

// A temporary file that replaces a file is 0600 from its creation until it
// is whole, and takes the file's mode just before the rename; one copied
// into the file stays 0600 until it is removed; a new file's takes the
// umask as before.
TEST(OutputFileTest, ATemporaryFileStaysPrivateUntilItIsWhole)
{
    const struct {
        const char* name;
        Way way;
        bool earlier;
        unsigned mode;
        const char* seen;
    } cases[] = {
        {"a new file", Way::Renamed, false, 0, "created 0644, renaming 0644, "},
        {"a private file", Way::Renamed, true, 0600, "created 0600, renaming 0600, "},
        {"a file of its group", Way::Renamed, true, 0640, "created 0600, renaming 0640, "},
        {"a set-group-id file", Way::Renamed, true, 02750, "created 0600, renaming 2750, "},
        {"a file in a folder that takes no new file", Way::ClosedFolder, true, 0600, "created 0600, copying 0600, "},
        {"a file mounted over the name", Way::Mounted, true, 0640,
            "created 0600, renaming 0640, copying 0600, "},
        {"another user's file in a sticky folder", Way::StickyFolder, true, 0666,
            "created 0600, renaming 0666, copying 0600, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Replaced r = prepareReplaced(dir, c.way, c.mode);
        if (!c.earlier) {
            ASSERT_EQ(unlink(r.path.c_str()), 0);
        }
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (!enterReplaced(dir, c.way, r)) {
                return 50;
            }
            umask(022);
            zr::setOutputFileStepHook(&noteMode);
            zr::OutputFile file(r.path);
            if (!putBytes(file, "new") || !file.commit()) {
                return 51;
            }
            if (g_modesSeen != c.seen) {
                std::fprintf(stderr, "seen: %s\n", g_modesSeen.c_str());
                return 52;
            }
            return 0;
        });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot become another user or mount here\n";
            continue;
        }
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(zrtest::readFile(r.written), "new");
        struct stat info;
        ASSERT_EQ(stat(r.written.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.earlier ? c.mode : 0644u);
        EXPECT_EQ(temporariesLeft(dir, r), std::vector<std::string>{});
    }
}

// Set for the child: how the process is ended while a file is copied into.
enum class End { Signal, OutOfMemory };
End g_endDuringCopy = End::Signal;

// Ends the process from another thread once the copy has emptied the file,
// then holds the copy: for good when the end goes on without waiting for it
// (the temporary file is removed under it), else for half a second, well
// within the end's wait, before it lets the copy finish.
void endDuringCopy(zr::OutputFileStep step, int temporary)
{
    if (step != zr::OutputFileStep::Copying) {
        return;
    }
    if (g_endDuringCopy == End::Signal) {
        kill(getpid(), SIGTERM);
    } else {
        std::thread([] { zr::endProcessForOutOfMemory(); }).detach();
    }
    for (int i = 0; i < 50; ++i) {
        struct stat info;
        if (fstat(temporary, &info) == 0 && info.st_nlink == 0) {
            for (;;) {
                pause();
            }
        }
        usleep(10000);
    }
}

// A signal or a worker out of memory while a file is copied into its place
// waits for the copy, as for a rename: the file holds the whole new bytes,
// and no temporary file is left.
TEST(OutputFileTest, AnEndOfTheProcessWaitsForACopyIntoTheFile)
{
    const struct {
        const char* name;
        Way way;
        End end;
        int status; // -1 when a signal ends the process
        int signal;
    } cases[] = {
        {"SIGTERM, a folder that takes no new file", Way::ClosedFolder, End::Signal, -1, SIGTERM},
        {"SIGTERM, a file mounted over the name", Way::Mounted, End::Signal, -1, SIGTERM},
        {"SIGTERM, another user's file in a sticky folder", Way::StickyFolder, End::Signal, -1, SIGTERM},
        {"out of memory, a folder that takes no new file", Way::ClosedFolder, End::OutOfMemory, 1, 0},
    };
    const std::string bytes(3 << 20, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const Replaced r = prepareReplaced(dir, c.way, 0666);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (!enterReplaced(dir, c.way, r)) {
                return 50;
            }
            // The end's own line must not show among the test's.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            zr::installProcessEnd();
            g_endDuringCopy = c.end;
            zr::setOutputFileStepHook(&endDuringCopy);
            zr::OutputFile file(r.path);
            if (!putBytes(file, bytes) || !file.commit()) {
                return 51;
            }
            // The thread that ends the process does so now.
            for (;;) {
                pause();
            }
            return 0;
        });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot become another user or mount here\n";
            continue;
        }
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.signal, c.signal);
        EXPECT_TRUE(zrtest::readFile(r.written) == bytes) << zrtest::readFile(r.written).size() << " bytes";
        EXPECT_EQ(temporariesLeft(dir, r), std::vector<std::string>{});
    }
}

// A folder the user may write and enter but not list takes outputs, new or
// replacing a file; so does a file of another user in a sticky folder that
// this user may write (written through). A link in a sticky folder that
// every user may write is followed only when it is the running user's or
// the folder owner's, whatever the system's protected_symlinks says: one
// planted by another user is refused before anything is written.
TEST(OutputFileTest, WritesWhatTheUserMayAndFollowsNoPlantedLink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files and links need root";
    }
    const struct {
        const char* name;
        // Prepares the folder (every user may enter it), the path to write
        // and the file that names; whether the child is "nobody".
        std::function<void(const zrtest::TempDir&, std::string& path, std::string& file)> setUp;
        bool asNobody;
        int error; // 0 when the file is written
    } cases[] = {
        {"a new file in a folder of mode 0333",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                ASSERT_EQ(mkdir(dir.file("hidden").c_str(), 0333), 0);
                ASSERT_EQ(chmod(dir.file("hidden").c_str(), 0333), 0);
                path = file = dir.file("hidden/map.exr");
            },
            true, 0},
        {"a file replaced in a folder of mode 0333",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                path = file = dir.write("hidden/map.exr", "earlier");
                ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                ASSERT_EQ(chmod(dir.file("hidden").c_str(), 0333), 0);
            },
            true, 0},
        {"another user's file of mode 0666 in a sticky folder",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                path = file = dir.write("sticky/map.exr", "earlier");
                ASSERT_EQ(chmod(file.c_str(), 0666), 0);
                ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
            },
            true, 0},
        {"a link another user planted in a sticky folder",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.write("victim.exr", "earlier");
                ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
                ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
                path = dir.file("sticky/map.exr");
                ASSERT_EQ(symlink("../victim.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, EACCES},
        {"a link another user planted in a sticky folder, with a dangling link",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.file("new.exr");
                ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
                ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
                path = dir.file("sticky/map.exr");
                ASSERT_EQ(symlink("../new.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, EACCES},
        {"a link of the sticky folder's owner",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.write("target.exr", "earlier");
                ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
                ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
                ASSERT_EQ(chown(dir.file("sticky").c_str(), 65534, 65534), 0);
                path = dir.file("sticky/map.exr");
                ASSERT_EQ(symlink("../target.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, 0},
        // A sticky folder a group shares (root's, of group 65534) is one
        // that others may write too, as the kernel's protected_regular=2
        // counts it: a member's link or file there chooses nothing.
        {"a link a member planted in a sticky folder its group shares (3775)",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.write("victim.exr", "earlier");
                ASSERT_EQ(chmod(file.c_str(), 0600), 0);
                ASSERT_EQ(mkdir(dir.file("group").c_str(), 0700), 0);
                ASSERT_EQ(chown(dir.file("group").c_str(), 0, 65534), 0);
                ASSERT_EQ(chmod(dir.file("group").c_str(), 03775), 0);
                path = dir.file("group/map.exr");
                ASSERT_EQ(symlink("../victim.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, EACCES},
        {"a link a member planted in a sticky folder its group shares (1770)",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.write("victim.exr", "earlier");
                ASSERT_EQ(chmod(file.c_str(), 0600), 0);
                ASSERT_EQ(mkdir(dir.file("group").c_str(), 0700), 0);
                ASSERT_EQ(chown(dir.file("group").c_str(), 0, 65534), 0);
                ASSERT_EQ(chmod(dir.file("group").c_str(), 01770), 0);
                path = dir.file("group/map.exr");
                ASSERT_EQ(symlink("../victim.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, EACCES},
        {"a member's file of mode 0666 in a sticky folder its group shares (3775)",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                path = file = dir.write("group/map.exr", "earlier");
                ASSERT_EQ(chmod(file.c_str(), 0666), 0);
                ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                ASSERT_EQ(chown(dir.file("group").c_str(), 0, 65534), 0);
                ASSERT_EQ(chmod(dir.file("group").c_str(), 03775), 0);
            },
            false, EACCES},
        {"another user's link in a folder that is not sticky",
            [](const zrtest::TempDir& dir, std::string& path, std::string& file) {
                file = dir.write("target.exr", "earlier");
                ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0777), 0);
                ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
                path = dir.file("shared/map.exr");
                ASSERT_EQ(symlink("../target.exr", path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
            },
            false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        std::string path, file;
        c.setUp(dir, path, file);
        const bool existed = std::filesystem::exists(file);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (c.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                return 50;
            }
            zr::OutputFile output(path);
            if (!output.isOpen()) {
                return errno == 0 ? 60 : errno;
            }
            return putBytes(output, "new") && output.commit() ? 0 : 61;
        });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot become another user here\n";
            continue;
        }
        EXPECT_EQ(end.status, c.error);
        if (c.error == 0) {
            EXPECT_EQ(zrtest::readFile(file), "new");
        } else if (existed) {
            EXPECT_EQ(zrtest::readFile(file), "earlier");
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
        }
    }
}

// A rename that fails for a reason no copy mends says so: a folder made at
// the final name while the file was written.
TEST(OutputFileTest, AFailedRenameIsLoggedWithItsReason)
{
    zrtest::TempDir dir;
    zr::OutputFile file(dir.file("map.exr"));
    ASSERT_TRUE(file.isOpen());
    put(file, "new");
    dir.write("map.exr/inside", "kept");
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(errno, EISDIR);
    const std::string log = capture.text();
    EXPECT_TRUE(zrtest::contains(log, "[ERROR]    Could not rename " + dir.path() + "/.ZRR")) << log;
    EXPECT_TRUE(zrtest::contains(log, " to " + dir.path() + "/map.exr: Is a directory\n")) << log;
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"map.exr"});
}

// Puts something else at `name`, as another process that may rename entries
// in its folder would: the file there is moved aside, and a link to
// `victim` or a file of other bytes takes its place.
void swapName(const std::string& name, bool link, const std::string& victim)
{
    ASSERT_EQ(rename(name.c_str(), (name + ".moved").c_str()), 0);
    if (link) {
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    } else {
        std::FILE* other = std::fopen(name.c_str(), "wb");
        ASSERT_NE(other, nullptr);
        ASSERT_GE(std::fputs("other", other), 0);
        ASSERT_EQ(std::fclose(other), 0);
    }
}

// Set for the hook below: the temporary file's name to swap as it is about
// to be renamed, and with what.
std::string g_swapAtRename;
bool g_swapWithLink = false;
std::string g_swapVictim;

void swapAtRename(zr::OutputFileStep step, int)
{
    if (step == zr::OutputFileStep::Renaming && !g_swapAtRename.empty()) {
        swapName(g_swapAtRename, g_swapWithLink, g_swapVictim);
    }
}

// The temporary file is given its mode, synced and renamed through the
// descriptor it was made with: a link or another file that another process
// put at its name while the output was written, or as it is renamed, fails
// the write ("it was replaced while it was written"), and neither the file a
// link names nor what was put there is changed or removed; the final name
// keeps its earlier file.
TEST(OutputFileTest, ATemporaryNameSwappedWhileTheFileIsWrittenFailsItsWrite)
{
    const struct {
        const char* name;
        bool atRename; // else after the bytes are written, before the commit
        bool link;     // else another file
    } cases[] = {
        {"a link, before the commit", false, true},
        {"another file, before the commit", false, false},
        {"a link, as it is renamed", true, true},
        {"another file, as it is renamed", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string path = dir.write("map.exr", "earlier");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        const std::string victim = dir.write("secret", "secret");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        zr::OutputFile file(path);
        ASSERT_TRUE(file.isOpen());
        const std::string temporary = file.writePath();
        put(file, "new");
        if (c.atRename) {
            g_swapAtRename = temporary;
            g_swapWithLink = c.link;
            g_swapVictim = victim;
            zr::setOutputFileStepHook(&swapAtRename);
        } else {
            swapName(temporary, c.link, victim);
        }
        zrtest::StdoutCapture capture;
        errno = 0;
        const bool committed = file.commit();
        const int error = errno;
        const std::string log = capture.text();
        zr::setOutputFileStepHook(nullptr);
        g_swapAtRename.clear();
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, zr::OUTPUT_REPLACED);
        char buffer[64];
        EXPECT_STREQ(zr::describeWriteError(error, buffer, sizeof(buffer)), "it was replaced while it was written");
        EXPECT_EQ(log, "");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(zrtest::readFile(path), "earlier");
        EXPECT_EQ(zrtest::readFile(victim), "secret");
        struct stat info;
        ASSERT_EQ(stat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // What the other process put at the name stays.
        EXPECT_EQ(std::filesystem::is_symlink(temporary), c.link);
        EXPECT_EQ(zrtest::readFile(temporary), c.link ? "secret" : "other");
        EXPECT_EQ(zr::openOutputFileCount(), 0);
    }
}

// Runs `body` in a child of this process that calls `hold` once; while the
// child waits there, `change` runs in this process. The child's status, or
// 50 and no change when the child ended before it came to `hold`.
zrtest::ChildEnd runWithChangeWhileHeld(const std::function<int(const std::function<void()>& hold)>& body,
    const std::function<void()>& change)
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        return zrtest::ChildEnd{};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        const int status = body([&] {
            char byte = 'r';
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) {
                _exit(49);
            }
        });
        _exit(status);
    }
    close(ready[1]);
    close(go[0]);
    char byte;
    if (child > 0 && read(ready[0], &byte, 1) == 1) {
        change();
        byte = 'g';
        EXPECT_EQ(write(go[1], &byte, 1), 1);
    }
    close(ready[0]);
    close(go[1]);
    zrtest::ChildEnd end;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
}

// A file written through (its folder takes no new file; another user's file
// in a sticky folder) is copied into only when the final name still holds
// the file that was resolved and checked: a link, a hard link to another
// file or a pipe put there meanwhile fails the write ("it was replaced
// while it was written") and is left as it is, as is the file it leads to.
TEST(OutputFileTest, ACopyThroughWritesOnlyTheFileItResolved)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files need root";
    }
    enum class Put { Link, HardLink, Pipe };
    const struct {
        const char* name;
        Way way;
        Put put;
    } cases[] = {
        {"a link, a folder that takes no new file", Way::ClosedFolder, Put::Link},
        {"a hard link, a folder that takes no new file", Way::ClosedFolder, Put::HardLink},
        {"a pipe with a reader, a folder that takes no new file", Way::ClosedFolder, Put::Pipe},
        // The folder owner's link: the user may not rename over it.
        {"a link, another user's file in a sticky folder", Way::StickyFolder, Put::Link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const Replaced r = prepareReplaced(dir, c.way, 0666);
        // The running user's own file, which a link would lead the copy to.
        const std::string victim = dir.write("scene.xml", "scene");
        ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
        int reader = -1;
        const zrtest::ChildEnd end = runWithChangeWhileHeld(
            [&](const std::function<void()>& hold) {
                if (!enterReplaced(dir, c.way, r)) {
                    return 50;
                }
                zr::OutputFile file(r.path);
                if (!putBytes(file, "new")) {
                    return 51;
                }
                hold();
                errno = 0;
                if (file.commit()) {
                    return 52;
                }
                if (errno != zr::OUTPUT_REPLACED) {
                    std::fprintf(stderr, "commit: %s\n", std::strerror(errno));
                    return 53;
                }
                return 0;
            },
            [&] {
                ASSERT_EQ(unlink(r.path.c_str()), 0);
                switch (c.put) {
                case Put::Link:
                    ASSERT_EQ(symlink(victim.c_str(), r.path.c_str()), 0);
                    break;
                case Put::HardLink:
                    ASSERT_EQ(link(victim.c_str(), r.path.c_str()), 0);
                    break;
                case Put::Pipe:
                    ASSERT_EQ(mkfifo(r.path.c_str(), 0666), 0);
                    reader = open(r.path.c_str(), O_RDONLY | O_NONBLOCK);
                    ASSERT_GE(reader, 0);
                    break;
                }
                const uid_t owner = c.way == Way::StickyFolder ? 0 : 65534;
                ASSERT_EQ(lchown(r.path.c_str(), owner, owner), 0);
            });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot become another user here\n";
            continue;
        }
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(zrtest::readFile(victim), "scene");
        if (c.put == Put::Link) {
            EXPECT_TRUE(std::filesystem::is_symlink(r.path));
        } else if (c.put == Put::HardLink) {
            EXPECT_EQ(zrtest::readFile(r.path), "scene");
        } else {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the pipe's reader got the bytes";
            close(reader);
        }
        EXPECT_EQ(temporariesLeft(dir, r), std::vector<std::string>{});
    }
}

// The kernel's rules for sticky folders that every user may write, kept
// whatever the system's settings: a link another user planted on the way
// to an output (an output folder, a folder below it) is not followed, nor
// is a pipe, device or regular file of theirs at an output's name written
// (EACCES: the file would keep its owner, who reads the bytes), each with
// a line that names what was refused, whose it is and where; the running
// user's own are.
TEST(OutputFileTest, FollowsNoFolderAndWritesNoPipeThatAnotherUserPlanted)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's files and links need root";
    }
    struct Fixture {
        std::string path;  // the output's path
        std::string file;  // where its bytes would go
        int reader = -1;   // a pipe's reader
        ino_t inode = 0;   // the file's before the write
    };
    // Planted by uid 65534 in dir/sticky, of mode 1777 and root's.
    const auto plant = [](const zrtest::TempDir& dir, const std::string& name) {
        const std::string path = dir.file("sticky/" + name);
        EXPECT_EQ(lchown(path.c_str(), 65534, 65534), 0);
        return path;
    };
    const auto pipeWithReader = [](Fixture& f) {
        EXPECT_EQ(mkfifo(f.file.c_str(), 0666), 0);
        f.reader = open(f.file.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(f.reader, 0);
    };
    const struct {
        const char* name;
        std::function<bool(const zrtest::TempDir&, Fixture&)> setUp; // false: skip
        int error; // 0 when the file is written
        std::function<void(const Fixture&)> check;
        // What the refusal's line names: its kind and its path in the
        // fixture.
        const char* refused = "";
        const char* at = "";
    } cases[] = {
        {"an output folder that another user linked",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                EXPECT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
                EXPECT_EQ(symlink("../real", dir.file("sticky/od").c_str()), 0);
                f.path = plant(dir, "od") + "/map.exr";
                f.file = dir.file("real/map.exr");
                return true;
            },
            EACCES, [](const Fixture& f) { EXPECT_FALSE(std::filesystem::exists(f.file)); }, "the link ", "sticky/od"},
        {"a folder below it that another user linked",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                EXPECT_EQ(mkdir(dir.file("sticky/od").c_str(), 0755), 0);
                dir.write("elsewhere/fgMaps/cache.fg", "earlier");
                EXPECT_EQ(symlink("../../elsewhere", dir.file("sticky/od/GI").c_str()), 0);
                EXPECT_EQ(chmod(dir.file("sticky/od").c_str(), 01777), 0);
                EXPECT_EQ(lchown(dir.file("sticky/od/GI").c_str(), 65534, 65534), 0);
                f.path = dir.file("sticky/od/GI/fgMaps/cache.fg");
                f.file = dir.file("elsewhere/fgMaps/cache.fg");
                return true;
            },
            EACCES, [](const Fixture& f) { EXPECT_EQ(zrtest::readFile(f.file), "earlier"); }, "the link ",
            "sticky/od/GI"},
        {"a folder on the way that the running user linked",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                EXPECT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
                EXPECT_EQ(symlink("../real", dir.file("sticky/od").c_str()), 0);
                f.path = dir.file("sticky/od/map.exr");
                f.file = dir.file("real/map.exr");
                return true;
            },
            0, [](const Fixture& f) { EXPECT_EQ(zrtest::readFile(f.file), "new"); }},
        {"a pipe that another user planted",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                f.file = dir.file("sticky/map.exr");
                pipeWithReader(f);
                f.path = plant(dir, "map.exr");
                return true;
            },
            EACCES,
            [](const Fixture& f) {
                char byte;
                EXPECT_LE(read(f.reader, &byte, 1), 0) << "the pipe's reader got the bytes";
            },
            "the pipe ", "sticky/map.exr"},
        {"a device that another user planted",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                f.file = dir.file("sticky/map.exr");
                if (mknod(f.file.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                    return false;
                }
                f.path = plant(dir, "map.exr");
                return true;
            },
            EACCES, [](const Fixture&) {}, "the device ", "sticky/map.exr"},
        {"the running user's own pipe",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                f.path = f.file = dir.file("sticky/map.exr");
                pipeWithReader(f);
                return true;
            },
            0,
            [](const Fixture& f) {
                char bytes[8] = {};
                EXPECT_EQ(read(f.reader, bytes, sizeof(bytes)), 3);
                EXPECT_STREQ(bytes, "new");
            }},
        {"a regular file that another user planted",
            [&](const zrtest::TempDir& dir, Fixture& f) {
                f.file = dir.write("sticky/map.exr", "planted");
                EXPECT_EQ(chmod(f.file.c_str(), 0666), 0);
                f.path = plant(dir, "map.exr");
                struct stat info;
                EXPECT_EQ(stat(f.file.c_str(), &info), 0);
                f.inode = info.st_ino;
                return true;
            },
            // Refused whatever the kernel's rule for such files says.
            EACCES,
            [&](const Fixture& f) {
                struct stat info;
                ASSERT_EQ(stat(f.file.c_str(), &info), 0);
                EXPECT_EQ(info.st_ino, f.inode) << "renamed over";
                EXPECT_EQ(info.st_uid, 65534u);
                EXPECT_EQ(zrtest::readFile(f.file), "planted");
            },
            "the file ", "sticky/map.exr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
        Fixture f;
        if (!c.setUp(dir, f)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no device can be made here\n";
            continue;
        }
        zrtest::StdoutCapture out;
        const zrtest::ChildEnd end = zrtest::runInChild([&] { return writeNewThrough(f.path); });
        const std::string text = out.text();
        EXPECT_EQ(end.status, c.error);
        c.check(f);
        if (c.error != 0) {
            EXPECT_TRUE(zrtest::contains(text, "Cannot write " + f.path + ": " + c.refused + dir.file(c.at)
                                                   + " belongs to "))
                << text;
            EXPECT_TRUE(zrtest::contains(text, "(uid 65534) and is in ")) << text;
        } else {
            EXPECT_EQ(text, "");
        }
        if (f.reader >= 0) {
            close(f.reader);
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
        }
    }
}

// The folders the program makes for outputs are made through no link that
// another user planted in a sticky folder every user may write; through the
// running user's own, and where there is none, they are made.
TEST(OutputFileTest, MakesOutputFoldersThroughNoLinkAnotherUserPlanted)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's links need root";
    }
    const struct {
        const char* name;
        uid_t linkOwner; // of sticky/GI; 0 for a folder there, no link
        bool made;
    } cases[] = {
        {"no link", 0, true},
        {"the running user's link", 1, true},
        {"another user's link", 65534, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
        if (c.linkOwner != 0) {
            ASSERT_EQ(symlink("../elsewhere", dir.file("sticky/GI").c_str()), 0);
            ASSERT_EQ(lchown(dir.file("sticky/GI").c_str(), c.linkOwner == 1 ? 0 : c.linkOwner, 0), 0);
        }
        errno = 0;
        EXPECT_EQ(zr::createOutputFolder(dir.file("sticky/GI")), c.made);
        EXPECT_EQ(zr::createOutputFolder(dir.file("sticky/GI/fgMaps/")), c.made);
        if (!c.made) {
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_EQ(std::filesystem::is_directory(dir.file("elsewhere/fgMaps")), c.made && c.linkOwner != 0);
        EXPECT_EQ(std::filesystem::is_directory(dir.file("sticky/GI/fgMaps")), c.made);
    }
}

// A folder made for outputs gets no write bit for group or others, whatever
// the umask leaves; in a sticky folder others may write it is made sticky,
// with the write bits that folder and the umask both give; in a folder its
// group may write that is not sticky (a team's setgid folder) it keeps the
// group write the umask gives; one found made keeps its mode.
TEST(OutputFileTest, MadeOutputFoldersAreWritableByOthersOnlyWhereTheirFolderIsShared)
{
    const struct {
        const char* name;
        mode_t parent;
        mode_t mask;
        mode_t made;
        bool foundMade = false;
    } cases[] = {
        {"a private folder, umask 022", 0755, 022, 0755},
        {"a private folder, umask 002", 0755, 002, 0755},
        {"a private folder, umask 000", 0755, 0, 0755},
        {"a folder every user may write, not sticky, umask 000", 0777, 0, 0775},
        {"a folder a group may write, not sticky, umask 002", 0775, 002, 0775},
        {"a team's setgid folder, umask 002", 02775, 002, 02775},
        {"a sticky folder a group shares, umask 002", 01775, 002, 01775},
        {"a sticky folder a group shares, umask 022", 01775, 022, 01755},
        {"a sticky folder every user may write, umask 000", 01777, 0, 01777},
        {"a sticky folder every user may write, umask 002", 01777, 002, 01775},
        {"a sticky folder a group shares, the folder found made", 01775, 002, 0777, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string folder = dir.file("od/GI");
        ASSERT_EQ(mkdir(dir.file("od").c_str(), 0700), 0);
        if (c.foundMade) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        }
        ASSERT_EQ(chmod(dir.file("od").c_str(), c.parent), 0);
        const mode_t before = umask(c.mask);
        const bool made = zr::createOutputFolder(folder);
        umask(before);
        EXPECT_TRUE(made);
        struct stat info;
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.made);
    }
}

// The folders set to be made on write (the GI cache folders) are made by
// the first file written into them, those above it first, and by nothing
// else: a file elsewhere makes none. Before the write, the check sees what
// the writer would meet: the folder that exists and the name below it, and
// whether the folders can be made.
TEST(OutputFileTest, FoldersMadeOnWriteAreMadeByTheFirstFileWrittenIntoThem)
{
    const struct {
        const char* name;
        const char* output;
        bool applies;
        const char* below; // from the deepest folder that exists
        bool written;
        std::vector<std::string> made;
    } cases[] = {
        {"a cache in a folder below GI", "od/GI/fgMaps/fg", true, "GI/fgMaps/fg", true, {"fgMaps"}},
        {"a file in GI itself", "od/GI/x", true, "GI/x", true, {}},
        {"a file in the output folder", "od/x", false, "", true, {}},
        {"a file in a folder below a cache folder", "od/GI/fgMaps/sub/x", false, "", false, {}},
        {"a file in a missing folder of another name", "od/other/x", false, "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("od").c_str(), 0755), 0);
        std::vector<std::string> folders;
        for (const char* folder : {"od/GI", "od/GI/fgMaps", "od/GI/ptMaps"}) {
            folders.push_back(dir.file(folder));
        }
        zr::setFoldersMadeOnWrite(folders);
        const zr::MadeFolders made = zr::foldersMadeFor(dir.file(c.output));
        EXPECT_EQ(made.applies, c.applies);
        EXPECT_EQ(made.refusal, 0);
        EXPECT_EQ(made.below, c.below);
        if (c.applies) {
            struct stat od;
            ASSERT_EQ(stat(dir.file("od").c_str(), &od), 0);
            EXPECT_EQ(made.existing.inode, uint64_t(od.st_ino));
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("od/GI")));
        {
            zr::OutputFile file(dir.file(c.output));
            EXPECT_EQ(file.isOpen(), c.written);
            if (file.isOpen()) {
                put(file, "bytes");
                EXPECT_TRUE(file.commit());
            }
        }
        EXPECT_EQ(std::filesystem::is_regular_file(dir.file(c.output)), c.written);
        const bool giMade = c.written && std::string(c.output).rfind("od/GI/", 0) == 0;
        EXPECT_EQ(std::filesystem::is_directory(dir.file("od/GI")), giMade);
        if (giMade) {
            std::vector<std::string> inside;
            for (const auto& entry : std::filesystem::directory_iterator(dir.file("od/GI"))) {
                if (entry.is_directory()) {
                    inside.push_back(entry.path().filename().string());
                }
            }
            EXPECT_EQ(inside, c.made);
        }
        zr::setFoldersMadeOnWrite({});
    }
}

// A folder made for outputs (GI and the folders below it) that another
// user made first in a sticky folder that every user may write is entered
// by no output, as a link planted there is followed by none: making it is
// refused (EACCES) and makes nothing in it, and an output whose path passes
// it is refused before anything is written, also through a link of that
// user's inside it, which would count as the folder owner's there. The
// running user's own folder, one the sticky folder's owner made, and one
// in a folder that is not sticky are entered as before.
TEST(OutputFileTest, EntersNoOutputFolderAnotherUserMadeFirstInAStickyFolder)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folders need root";
    }
    // What the maker of od/GI put in it.
    enum class Inside { Nothing, LinkedMaps, LinkedCache };
    const struct {
        const char* name;
        mode_t folderMode; // of od
        uid_t folderOwner;
        uid_t giOwner;
        Inside inside;
        bool entered;
    } cases[] = {
        {"another user's GI, a link of theirs at fgMaps", 01777, 0, 65534, Inside::LinkedMaps, false},
        {"another user's GI, a link of theirs at the cache's name", 01777, 0, 65534, Inside::LinkedCache, false},
        {"another user's GI, empty", 01777, 0, 65534, Inside::Nothing, false},
        {"a GI the sticky folder's owner made", 01777, 65534, 65534, Inside::Nothing, true},
        {"the running user's own GI", 01777, 0, 0, Inside::Nothing, true},
        {"another user's GI in a folder that is not sticky", 0777, 0, 65534, Inside::Nothing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        // The running user's private file, which a link would lead to.
        const std::string victim = dir.write("elsewhere/fg.irradiance", "private");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(dir.file("od").c_str(), c.folderMode), 0);
        ASSERT_EQ(chmod(dir.file("od").c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(dir.file("od").c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(mkdir(dir.file("od/GI").c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.file("od/GI").c_str(), c.giOwner, c.giOwner), 0);
        const std::string maps = dir.file("od/GI/fgMaps");
        if (c.inside == Inside::LinkedMaps) {
            ASSERT_EQ(symlink("../../elsewhere", maps.c_str()), 0);
            ASSERT_EQ(lchown(maps.c_str(), c.giOwner, c.giOwner), 0);
        } else if (c.inside == Inside::LinkedCache) {
            ASSERT_EQ(mkdir(maps.c_str(), 0755), 0);
            ASSERT_EQ(chown(maps.c_str(), c.giOwner, c.giOwner), 0);
            ASSERT_EQ(symlink("../../../elsewhere/fg.irradiance", (maps + "/fg.irradiance").c_str()), 0);
            ASSERT_EQ(lchown((maps + "/fg.irradiance").c_str(), c.giOwner, c.giOwner), 0);
        }
        for (const char* made : {"od/GI", "od/GI/fgMaps/"}) {
            errno = 0;
            EXPECT_EQ(zr::createOutputFolder(dir.file(made)), c.entered) << made;
            if (!c.entered) {
                EXPECT_EQ(errno, EACCES) << made;
            }
        }
        if (c.inside == Inside::Nothing) {
            EXPECT_EQ(std::filesystem::exists(maps), c.entered);
        }
        errno = 0;
        zr::OutputFile cache(maps + "/fg.irradiance");
        EXPECT_EQ(cache.isOpen(), c.entered);
        if (c.entered) {
            put(cache, "new");
            EXPECT_TRUE(cache.commit());
            EXPECT_EQ(zrtest::readFile(maps + "/fg.irradiance"), "new");
        } else {
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_EQ(zrtest::readFile(victim), "private");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
        }
    }
}

// Set for the hook below: the name to exchange with `g_putInPlace` once
// the output reaches the step `g_exchangeAt` (its final name looked up, a
// pipe at it judged).
zr::OutputFileStep g_exchangeAt = zr::OutputFileStep::Resolved;
std::string g_lookedUp;
std::string g_putInPlace;

void exchangeAtTheStep(zr::OutputFileStep step, int)
{
    if (step == g_exchangeAt && !g_lookedUp.empty()) {
        if (renameat2(AT_FDCWD, g_putInPlace.c_str(), AT_FDCWD, g_lookedUp.c_str(), RENAME_EXCHANGE) != 0) {
            _exit(48);
        }
        g_lookedUp.clear();
    }
}

// The one setting of /proc/sys/fs named, 0 when it cannot be read.
int kernelProtection(const char* name)
{
    int value = 0;
    if (std::FILE* setting = std::fopen((std::string("/proc/sys/fs/") + name).c_str(), "r")) {
        if (std::fscanf(setting, "%d", &value) != 1) {
            value = 0;
        }
        std::fclose(setting);
    }
    return value;
}

// What the final name holds is judged from the one lookup that found it,
// and what is opened there in place is opened without waiting for a pipe
// and kept only when it is what that lookup found: a pipe without a reader
// put at the name once it was looked up (by a process that may rename
// entries in the folder) fails the write at once as another file, in place
// of a pipe of the user's own and in place of debug.out in a sticky
// folder, and a link to an input put in place of another user's
// pipe there is not followed: the pipe is refused as it was found
// ("Permission denied"), not taken for the input the link names.
TEST(OutputFileTest, ANameExchangedAfterItsLookupIsNeitherFollowedNorWaitedFor)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's pipes and links need root";
    }
    enum class Open { InPlace, Appending, Resolving };
    // The kernel's rule, when the system sets it, refuses the open of
    // another user's pipe for creating itself.
    const bool fifosRule = kernelProtection("protected_fifos") >= 1;
    const struct {
        const char* name;
        const char* folder;
        // Sets up dir/<folder>/name and dir/<folder>/other, which are
        // exchanged once the name was looked up.
        std::function<void(const zrtest::TempDir&, int& reader)> setUp;
        Open open;
        int error;     // the errno of the failure
        bool replaced; // openOutputForAppending tells a replaced name
    } cases[] = {
        {"a pipe without a reader in place of the user's own pipe", "open",
            [](const zrtest::TempDir& dir, int& reader) {
                ASSERT_EQ(mkfifo(dir.file("open/name").c_str(), 0666), 0);
                reader = open(dir.file("open/name").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                ASSERT_EQ(mkfifo(dir.file("open/other").c_str(), 0666), 0);
            },
            Open::InPlace, zr::OUTPUT_REPLACED, false},
        // (Another user's own debug.out there is refused as it is looked
        // up: see FollowsNoFolderAndWritesNoPipeThatAnotherUserPlanted.)
        {"another user's pipe without a reader in place of debug.out in a sticky folder", "sticky",
            [](const zrtest::TempDir& dir, int&) {
                const std::string name = dir.write("sticky/name", "earlier\n");
                ASSERT_EQ(chmod(name.c_str(), 0666), 0);
                ASSERT_EQ(mkfifo(dir.file("sticky/other").c_str(), 0666), 0);
                ASSERT_EQ(chown(dir.file("sticky/other").c_str(), 65534, 65534), 0);
            },
            Open::Appending, fifosRule ? EACCES : EEXIST, !fifosRule},
        {"a link to an input in place of another user's pipe", "sticky",
            [](const zrtest::TempDir& dir, int&) {
                ASSERT_EQ(mkfifo(dir.file("sticky/name").c_str(), 0666), 0);
                ASSERT_EQ(chown(dir.file("sticky/name").c_str(), 65534, 65534), 0);
                ASSERT_EQ(symlink("../scene.xml", dir.file("sticky/other").c_str()), 0);
                ASSERT_EQ(lchown(dir.file("sticky/other").c_str(), 65534, 65534), 0);
            },
            Open::Resolving, EACCES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string scene = dir.write("scene.xml", "scene");
        const std::string folder = dir.file(c.folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (std::string(c.folder) == "sticky") {
            ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        }
        int reader = -1;
        c.setUp(dir, reader);
        const std::string path = folder + "/name";
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            // A run that waits for a pipe is ended here, not by the test's
            // own limit.
            alarm(60);
            g_lookedUp = path;
            g_putInPlace = folder + "/other";
            zr::setOutputFileStepHook(&exchangeAtTheStep);
            errno = 0;
            switch (c.open) {
            case Open::InPlace: {
                zr::OutputFile output(path);
                if (output.isOpen()) {
                    return putBytes(output, "new") && output.commit() ? 60 : 61;
                }
                return errno == c.error ? 0 : 62;
            }
            case Open::Appending: {
                bool replaced = false;
                const int fd = zr::openOutputForAppending(path, replaced);
                if (fd >= 0) {
                    return 60;
                }
                return errno == c.error && replaced == c.replaced ? 0 : 62;
            }
            case Open::Resolving: {
                const zr::OutputTarget target = zr::resolveOutputTarget(path);
                if (!target.path.empty()) {
                    return target.file == zr::FileIdentity() ? 63 : 64;
                }
                return errno == c.error ? 0 : 62;
            }
            }
            return 65;
        });
        EXPECT_EQ(end.signal, 0) << "the run waited for a pipe";
        EXPECT_EQ(end.status, 0);
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the pipe's reader got bytes";
            close(reader);
        }
        EXPECT_EQ(zrtest::readFile(scene), "scene");
        if (c.open == Open::Appending) {
            // debug.out, moved aside, stays as it was.
            EXPECT_EQ(zrtest::readFile(folder + "/other"), "earlier\n");
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
        }
    }
}

// Refuses to this process, with EPERM, every open for writing that is not
// exclusive (O_EXCL) and lacks one of `flags`.
bool refuseWritingOpensWithout(int flags)
{
    const unsigned flagsAt = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t); // openat's, low half
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsAt),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_RDONLY, 6, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsAt),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_EXCL),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_EXCL, 3, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsAt),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, unsigned(flags)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(flags), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every open of a file written in place goes through one function, with
// its flags: non-blocking until what was opened is judged (no pipe put at
// the name is waited for), and an existing regular file, debug.out as much
// as a file written through, opened for creating, without O_EXCL, so that
// the kernel's rule for other users' files in sticky folders
// (fs.protected_regular) decides for each as it does for every output. The
// rows run under a filter that refuses an open lacking those flags. A pipe
// of the user's is judged before it is opened and then waits for its
// reader (see below): its rows ask for no flag.
TEST(OutputFileTest, AFileOpenedInPlaceWaitsForNoPipeAndAnExistingFileIsOpenedForCreating)
{
    enum class Open { InPlace, Appending };
    const struct {
        const char* name;
        // Prepares dir/name; a pipe's reader.
        std::function<void(const zrtest::TempDir&, int& reader)> setUp;
        Open open;
        int flags; // the open must carry
        bool needsRoot = false;
    } cases[] = {
        {"an existing debug.out",
            [](const zrtest::TempDir& dir, int&) { dir.write("name", "earlier\n"); }, Open::Appending,
            O_CREAT | O_NONBLOCK},
        {"debug.out a pipe of the user's",
            [](const zrtest::TempDir& dir, int& reader) {
                ASSERT_EQ(mkfifo(dir.file("name").c_str(), 0600), 0);
                reader = open(dir.file("name").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            },
            Open::Appending, 0},
        {"a pipe of the user's written in place",
            [](const zrtest::TempDir& dir, int& reader) {
                ASSERT_EQ(mkfifo(dir.file("name").c_str(), 0600), 0);
                reader = open(dir.file("name").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            },
            Open::InPlace, 0},
        // Another user's file there is refused (see above); the folder
        // owner's, which the sticky folder lets no other user rename over,
        // is written through.
        {"the sticky folder owner's file, written through by another user",
            [](const zrtest::TempDir& dir, int&) {
                const std::string name = dir.write("name", "earlier\n");
                ASSERT_EQ(chmod(name.c_str(), 0666), 0);
                ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
            },
            Open::InPlace, O_CREAT | O_NONBLOCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another user's file needs root\n";
            continue;
        }
        zrtest::TempDir dir;
        int reader = -1;
        c.setUp(dir, reader);
        const std::string path = dir.file("name");
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (c.needsRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                return 51;
            }
            if (!refuseWritingOpensWithout(c.flags)) {
                return 50;
            }
            errno = 0;
            if (c.open == Open::Appending) {
                bool replaced = false;
                const int fd = zr::openOutputForAppending(path, replaced);
                if (fd < 0) {
                    return errno == 0 ? 60 : errno;
                }
                return write(fd, "new\n", 4) == 4 && close(fd) == 0 ? 0 : 61;
            }
            zr::OutputFile output(path);
            if (!output.isOpen()) {
                return errno == 0 ? 60 : errno;
            }
            return putBytes(output, "new\n") && output.commit() ? 0 : errno == 0 ? 61 : errno;
        });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no seccomp filter for a process here\n";
            continue;
        }
        EXPECT_EQ(end.status, 0) << std::strerror(end.status);
        if (reader >= 0) {
            char bytes[8] = {};
            EXPECT_EQ(read(reader, bytes, sizeof(bytes)), 4);
            EXPECT_STREQ(bytes, "new\n");
            close(reader);
        } else {
            EXPECT_EQ(zrtest::readFile(path), c.open == Open::Appending ? "earlier\nnew\n" : "new\n");
        }
    }
}

// Set for the hook below: the link to re-point once the lookup has read its
// text, what it names then and whose the new link is.
std::string g_repoint;
std::string g_repointTo;
uid_t g_repointOwner = 0;

void repointOnceRead(zr::OutputFileStep step, int)
{
    if (step == zr::OutputFileStep::LinkRead && !g_repoint.empty()) {
        const std::string aside = g_repoint + ".new";
        if (symlink(g_repointTo.c_str(), aside.c_str()) != 0
            || lchown(aside.c_str(), g_repointOwner, g_repointOwner) != 0
            || rename(aside.c_str(), g_repoint.c_str()) != 0) {
            _exit(48);
        }
        g_repoint.clear();
    }
}

// A name's type, owner and identity come from one lookup of that name, and
// a link is judged by it before anything is read through it: another
// user's link in a sticky folder, re-pointed once its text would have been
// read (from an input of the run to a private file, or between two files of
// mode 0666), is refused as it was found ("Permission denied"), and a link
// of the running user's, re-pointed so, is followed by the text that was
// read, never taken for a link of the kernel's because a second lookup
// through it disagrees. A link of the process's open files is known by
// where it is: /proc/self/fd/N and /dev/fd/N of a pipe take the bytes; of
// a file, the file is replaced whole.
TEST(OutputFileTest, ALinkIsJudgedByOneLookupOfItsNameAndAKernelLinkByWhereItIs)
{
    struct Fixture {
        std::string path; // the output's path
        int ends[2] = {-1, -1};
    };
    // dir/sticky/map.exr, a link of `owner`'s to `first`, re-pointed to
    // `then` once read.
    const auto repointed = [](const zrtest::TempDir& dir, Fixture& f, uid_t owner, const char* first,
                               const char* then) {
        f.path = dir.file("sticky/map.exr");
        ASSERT_EQ(symlink(first, f.path.c_str()), 0);
        ASSERT_EQ(lchown(f.path.c_str(), owner, owner), 0);
        g_repoint = f.path;
        g_repointTo = then;
        g_repointOwner = owner;
    };
    const auto pipeAt = [](const char* folder) {
        return [folder](const zrtest::TempDir&, Fixture& f) {
            ASSERT_EQ(pipe(f.ends), 0);
            f.path = std::string(folder) + std::to_string(f.ends[1]);
        };
    };
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const zrtest::TempDir&, Fixture&)> setUp;
        int error; // 0 when written
        std::function<void(const zrtest::TempDir&, const Fixture&)> check;
    } cases[] = {
        {"another user's link, re-pointed from an input to a private file once read", true,
            [&](const zrtest::TempDir& dir, Fixture& f) {
                repointed(dir, f, 65534, "../room.xml", "../private/secret");
            },
            EACCES,
            [](const zrtest::TempDir& dir, const Fixture& f) {
                EXPECT_TRUE(std::filesystem::is_symlink(f.path));
                EXPECT_EQ(zrtest::readFile(dir.file("room.xml")), "scene");
            }},
        {"another user's link, re-pointed between two files of mode 0666 once read", true,
            [&](const zrtest::TempDir& dir, Fixture& f) { repointed(dir, f, 65534, "../a", "../b"); }, EACCES,
            [](const zrtest::TempDir& dir, const Fixture& f) {
                EXPECT_TRUE(std::filesystem::is_symlink(f.path));
                EXPECT_EQ(zrtest::readFile(dir.file("a")), "a");
                EXPECT_EQ(zrtest::readFile(dir.file("b")), "b");
            }},
        {"the running user's link, re-pointed once read", false,
            [&](const zrtest::TempDir& dir, Fixture& f) { repointed(dir, f, geteuid(), "../a", "../b"); }, 0,
            [](const zrtest::TempDir& dir, const Fixture& f) {
                EXPECT_TRUE(std::filesystem::is_symlink(f.path));
                EXPECT_EQ(zrtest::readFile(dir.file("a")), "new");
                EXPECT_EQ(zrtest::readFile(dir.file("b")), "b");
            }},
        {"/proc/self/fd/N of a pipe", false, pipeAt("/proc/self/fd/"), 0, [](const zrtest::TempDir&, const Fixture&) {}},
        {"/dev/fd/N of a pipe", false, pipeAt("/dev/fd/"), 0, [](const zrtest::TempDir&, const Fixture&) {}},
        {"/proc/self/fd/N of a file", false,
            [](const zrtest::TempDir& dir, Fixture& f) {
                f.ends[1] = open(dir.file("a").c_str(), O_RDONLY);
                ASSERT_GE(f.ends[1], 0);
                f.path = "/proc/self/fd/" + std::to_string(f.ends[1]);
            },
            0,
            [](const zrtest::TempDir& dir, const Fixture&) {
                EXPECT_EQ(zrtest::readFile(dir.file("a")), "new");
                EXPECT_EQ(zrtest::listNames(dir.path()),
                    (std::vector<std::string>{"a", "b", "private", "room.xml", "sticky"}));
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another user's links need root\n";
            continue;
        }
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
        dir.write("room.xml", "scene");
        for (const char* name : {"a", "b"}) {
            ASSERT_EQ(chmod(dir.write(name, name).c_str(), 0666), 0);
        }
        const std::string secret = dir.write("private/secret", "secret");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(chmod(dir.file("private").c_str(), 0700), 0);
        Fixture f;
        c.setUp(dir, f);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            zr::setOutputFileStepHook(&repointOnceRead);
            return writeNewThrough(f.path);
        });
        g_repoint.clear();
        EXPECT_EQ(end.status, c.error) << std::strerror(end.status);
        c.check(dir, f);
        if (f.ends[0] >= 0) {
            char bytes[8] = {};
            ASSERT_EQ(fcntl(f.ends[0], F_SETFL, O_NONBLOCK), 0);
            EXPECT_EQ(read(f.ends[0], bytes, sizeof(bytes)), 3);
            EXPECT_STREQ(bytes, "new");
            close(f.ends[0]);
        }
        if (f.ends[1] >= 0) {
            close(f.ends[1]);
        }
        EXPECT_EQ(zrtest::readFile(secret), "secret");
        struct stat info;
        ASSERT_EQ(stat(secret.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
        }
    }
}

// A folder another user made in a sticky folder that every user may write
// (a GI folder made before the run, holding that user's link to a private
// file of the running user's) is judged as it is opened, by its owner, not
// by how a path spells it: every spelling of an output or a cache folder
// below it is refused ("Permission denied"), absolute or relative, with
// "./", "..", "//", through a link of the running user's to the sticky
// folder, or from a current folder inside it; nothing is written through
// the link and no folder is made in it.
TEST(OutputFileTest, NoSpellingReachesAFolderAnotherUserMadeInAStickyFolder)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folders need root";
    }
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("D").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("D").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(dir.file("D/GI").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("D/GI").c_str(), 0777), 0);
    ASSERT_EQ(chown(dir.file("D/GI").c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(dir.file("D/GI/sub").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.file("D/GI/sub").c_str(), 65534, 65534), 0);
    const std::string secret = dir.write("private/secret", "secret");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.file("private").c_str(), 0700), 0);
    ASSERT_EQ(symlink("../../private/secret", dir.file("D/GI/x.exr").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("D/GI/x.exr").c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
    ASSERT_EQ(symlink("D", dir.file("h").c_str()), 0);
    // As the start of a run makes its cache folders.
    EXPECT_FALSE(zr::createOutputFolder(dir.file("D/GI")));
    const struct {
        const char* workingFolder;
        std::string path;
    } cases[] = {
        {"", dir.file("D/GI/x.exr")},
        {"", "D/GI/x.exr"},
        {"", dir.file("D/./GI/x.exr")},
        {"", dir.file("D/GI/../GI/x.exr")},
        {"", dir.file("D//GI/x.exr")},
        {"D", "GI/x.exr"},
        {"D", "./GI/x.exr"},
        {"other", "../D/GI/x.exr"},
        {"", "h/GI/x.exr"},
        {"D/GI", "x.exr"},
        {"D/GI/sub", "../x.exr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.workingFolder) + ": " + c.path);
        zrtest::ScopedCwd cwd(dir.file(c.workingFolder));
        errno = 0;
        {
            zr::OutputFile output(c.path);
            EXPECT_FALSE(output.isOpen());
            EXPECT_EQ(errno, EACCES);
        }
        errno = 0;
        const std::string maps = c.path.substr(0, c.path.size() - std::string("x.exr").size()) + "fgMaps";
        EXPECT_FALSE(zr::createOutputFolder(maps)) << maps;
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(zrtest::readFile(secret), "secret");
    EXPECT_EQ(zrtest::listNames(dir.file("D/GI")), (std::vector<std::string>{"sub", "x.exr"}));
    EXPECT_EQ(zrtest::listNames(dir.file("D/GI/sub")), std::vector<std::string>{});
}

// Whether this process can take /proc away from itself: a mount namespace
// of its own with /proc unmounted in it.
bool unmountProc()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && umount2("/proc", MNT_DETACH) == 0;
}

// A pipe of the user's is judged without waiting (held by a descriptor
// that opens nothing, its type, owner and identity from that descriptor),
// then that same pipe is opened for writing through it and waits for its
// reader: an image or debug.out written into a pipe whose reader comes
// only once the write waits (`thequarn ... & reader`) reaches that reader,
// and a name exchanged once the pipe was judged turns nothing elsewhere.
// Where /proc is not mounted, a pipe is refused with a reason of its own.
TEST(OutputFileTest, APipeIsJudgedWithoutWaitingThenWaitsForItsReader)
{
    enum class Open { InPlace, Appending };
    const struct {
        const char* name;
        Open open;
        // A reader on dir/pipe before the run; else one that comes once
        // the write waits.
        bool readerFirst;
        zr::OutputFileStepHook hook;
        bool withoutProc;
        int error;
        const char* got; // by the reader of dir/pipe
    } cases[] = {
        {"the user's own pipe, its reader coming once the write waits", Open::InPlace, false, nullptr, false, 0,
            "new"},
        {"debug.out a pipe of the user's, its reader coming once the write waits", Open::Appending, false, nullptr,
            false, 0, "new"},
        {"a pipe exchanged with another once it was judged", Open::InPlace, true, &exchangeAtTheStep, false, 0,
            "new"},
        {"a pipe where /proc is not mounted", Open::InPlace, true, nullptr, true, zr::OUTPUT_NEEDS_PROC, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string fifo = dir.file("pipe");
        const std::string other = dir.file("other");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
        const int reader = c.readerFirst ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const int otherReader = open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(otherReader, 0);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            // A run that waits for ever is ended here.
            alarm(60);
            if (c.withoutProc && !unmountProc()) {
                return 50;
            }
            g_exchangeAt = zr::OutputFileStep::Opening;
            g_lookedUp = fifo;
            g_putInPlace = other;
            zr::setOutputFileStepHook(c.hook);
            std::atomic<bool> done{false};
            std::string late;
            std::thread lateReader;
            if (!c.readerFirst) {
                lateReader = std::thread([&] {
                    late = zrtest::readOnceAWriterWaits(fifo, getpid(), [&] { return done.load(); });
                });
            }
            errno = 0;
            int status = 0;
            if (c.open == Open::Appending) {
                bool replaced = false;
                const int fd = zr::openOutputForAppending(fifo, replaced);
                status = fd < 0 ? (errno == 0 ? 60 : errno) : write(fd, "new", 3) == 3 && close(fd) == 0 ? 0 : 61;
            } else {
                zr::OutputFile output(fifo);
                status = !output.isOpen() ? (errno == 0 ? 60 : errno)
                         : putBytes(output, "new") && output.commit() ? 0 : 61;
            }
            done = true;
            if (lateReader.joinable()) {
                lateReader.join();
                if (status == 0 && late != c.got) {
                    return 70;
                }
            }
            // The program's own error numbers do not fit an exit status.
            return status == c.error ? 0 : status == 0 ? 71 : status == zr::OUTPUT_REPLACED ? 72 : status;
        });
        if (end.status == 50) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no mount namespace of its own for this process\n";
        } else {
            EXPECT_EQ(end.signal, 0) << "the write waited for ever";
            EXPECT_EQ(end.status, 0) << std::strerror(end.status);
        }
        char bytes[8] = {};
        if (reader >= 0) {
            EXPECT_EQ(std::max<ssize_t>(read(reader, bytes, sizeof(bytes)), 0), ssize_t(std::strlen(c.got)));
            EXPECT_STREQ(bytes, c.got);
            close(reader);
        }
        EXPECT_LE(read(otherReader, bytes, sizeof(bytes)), 0) << "the other pipe's reader got bytes";
        close(otherReader);
    }
    char buffer[256];
    EXPECT_STREQ(zr::describeWriteError(zr::OUTPUT_NEEDS_PROC, buffer, sizeof(buffer)),
        "it is a pipe, which is opened through /proc/self/fd, and /proc is not mounted");
}

// Set in the child of the test below: the steps the second output saw.
bool g_secondOutput = false;

// Holds the first output's copy until the end of the process, which began
// meanwhile on another thread, has given up waiting for it and removed its
// temporary file; then tells how the second output fared.
void holdCopyPastTheEnd(zr::OutputFileStep step, int temporary)
{
    if (g_secondOutput && step != zr::OutputFileStep::Resolved) {
        // Made after the end had begun: it would be left behind.
        _exit(step == zr::OutputFileStep::Stopped ? 0 : 52);
    }
    if (step != zr::OutputFileStep::Copying) {
        return;
    }
    std::thread([] { zr::closeOutputFiles(); }).detach();
    struct stat info;
    while (fstat(temporary, &info) == 0 && info.st_nlink > 0) {
        usleep(10000);
    }
}

// Once the end of the process has begun, no temporary file is made, also
// when the end gave up waiting for a copy that held the lock past its wait:
// the thread that comes to make one waits for the end instead.
TEST(OutputFileTest, NoTemporaryFileIsMadeOnceTheEndHasBegun)
{
    zrtest::TempDir dir;
    const Replaced r = prepareReplaced(dir, Way::ClosedFolder, 0666);
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        if (!enterReplaced(dir, Way::ClosedFolder, r)) {
            return 50;
        }
        zr::setOutputFileStepHook(&holdCopyPastTheEnd);
        {
            zr::OutputFile file(r.path);
            if (!putBytes(file, "new") || !file.commit()) {
                return 51;
            }
        }
        g_secondOutput = true;
        zr::OutputFile second(dir.file("tmp/second.exr"));
        return 53;
    });
    if (end.status == 50) {
        GTEST_SKIP() << "the child cannot become another user here";
    }
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(zrtest::readFile(r.path), "new");
    EXPECT_EQ(temporariesLeft(dir, r), std::vector<std::string>{});
}

// Refuses getrandom to this process with ENOSYS, as some sandboxes do.
bool refuseRandomBytes()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    char byte;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0
        && getrandom(&byte, 1, GRND_NONBLOCK) < 0 && errno == ENOSYS;
}

// Set in the process that the test below starts to make a name: the
// descriptor to which it writes the name.
constexpr const char* NAME_PIPE = "ZRTEST_TEMPORARY_NAME_PIPE";
constexpr const char* TAG_TEST = "OutputFileTest.WithoutRandomBytesProcessesOfOnePidTagTheirFilesApart";

// The name of the temporary file that a fresh process (this test program,
// run again) makes as process 1 of a pid namespace of its own, refused
// random bytes; "" when that cannot be set up.
std::string temporaryNameOfProcessOne()
{
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    int ends[2];
    if (length <= 0 || pipe(ends) != 0) {
        return std::string();
    }
    program[length] = '\0';
    const std::string filter = std::string("--gtest_filter=") + TAG_TEST;
    const zrtest::ChildEnd end = zrtest::runInChild([&] {
        if (unshare(CLONE_NEWPID) != 0) {
            return 50;
        }
        const pid_t first = fork();
        if (first == 0) {
            close(ends[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || !refuseRandomBytes()) {
                _exit(50);
            }
            setenv(NAME_PIPE, std::to_string(ends[1]).c_str(), 1);
            execl(program, program, filter.c_str(), static_cast<char*>(nullptr));
            _exit(50);
        }
        int status = 0;
        return first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 52;
    });
    close(ends[1]);
    char text[256] = {};
    const ssize_t got = read(ends[0], text, sizeof(text) - 1);
    close(ends[0]);
    return end.status == 0 && got > 0 ? std::string(text, size_t(got)) : std::string();
}

// Processes of one pid (the first of each container, say) that get no random
// bytes still tag their temporary names apart, by the clock's nanoseconds.
TEST(OutputFileTest, WithoutRandomBytesProcessesOfOnePidTagTheirFilesApart)
{
    if (const char* pipeEnd = std::getenv(NAME_PIPE)) {
        // The process started below: it makes its first temporary name.
        zrtest::TempDir dir;
        zr::OutputFile file(dir.file("map.exr"));
        ASSERT_TRUE(file.isOpen());
        const std::string name = std::filesystem::path(file.writePath()).filename().string();
        ASSERT_EQ(write(std::atoi(pipeEnd), name.data(), name.size()), ssize_t(name.size()));
        return;
    }
    const std::string first = temporaryNameOfProcessOne();
    const std::string second = temporaryNameOfProcessOne();
    if (first.empty() || second.empty()) {
        GTEST_SKIP() << "no pid namespace of its own, or no seccomp filter, for a process here";
    }
    EXPECT_EQ(first.rfind(".ZRR1-", 0), 0u) << first;
    EXPECT_EQ(second.rfind(".ZRR1-", 0), 0u) << second;
    // ".ZRR1-" and the tag.
    EXPECT_NE(first.substr(0, 14), second.substr(0, 14)) << first << " " << second;
}

// The same bytes for every temporary name: each attempt draws one name.
bool sameBytesEveryTime(void* bytes, size_t size)
{
    std::memset(bytes, 0x5a, size);
    return true;
}

// Another user (nobody, where the test runs as root) who sees one temporary
// name of a process in a sticky folder and takes the names that would
// follow it first, under the final name of its next output: the name seen
// with that final name, and the names of the next counts after it. The
// next output is written all the same, under a name not foreseen; only a
// random part that repeats (a broken source) runs out of names, and the
// write says why in the user's terms instead of "File exists".
TEST(OutputFileTest, TemporaryNamesTakenFirstDoNotStopAWrite)
{
    const struct {
        const char* name;
        zr::TemporaryNameSource source;
        bool opens;
        const char* reason;
    } cases[] = {
        {"the names after one seen, taken first", nullptr, true, ""},
        {"every name tried taken: the random part repeats", sameBytesEveryTime, false,
         "every temporary name tried in its folder was taken (another process is creating files there)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string shared = dir.file("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        zr::setTemporaryNameSource(c.source);
        zr::OutputFile first(shared + "/first.exr");
        ASSERT_TRUE(first.isOpen());
        const std::string seen = std::filesystem::path(first.writePath()).filename().string();
        // ".ZRR<pid>", the part after it, and a count after that if any.
        const size_t dash = seen.find('-');
        const size_t next = seen.find('-', dash + 1);
        ASSERT_NE(next, std::string::npos) << seen;
        const std::string front = seen.substr(0, next + 1);
        const unsigned long count = std::strtoul(seen.c_str() + next + 1, nullptr, 10);
        std::vector<std::string> taken{front + "second.exr"};
        for (unsigned long k = 1; k <= 2 * zr::TEMPORARY_NAME_ATTEMPTS; ++k) {
            taken.push_back(front + std::to_string(count + k) + "-second.exr");
        }
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                return 50;
            }
            for (const std::string& name : taken) {
                const int fd = open((shared + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    return 51;
                }
                close(fd);
            }
            return 0;
        });
        ASSERT_EQ(end.status, 0);
        errno = 0;
        zrtest::StdoutCapture capture;
        zr::OutputFile second(shared + "/second.exr");
        const int error = errno;
        zr::setTemporaryNameSource(nullptr);
        EXPECT_EQ(second.isOpen(), c.opens);
        if (second.isOpen()) {
            put(second, "new");
            EXPECT_TRUE(second.commit());
            EXPECT_EQ(zrtest::readFile(shared + "/second.exr"), "new");
        } else {
            EXPECT_EQ(error, zr::OUTPUT_NAMES_TAKEN);
            zr::logWriteFailure(6, second.path(), error);
            EXPECT_EQ(capture.text(), "[ERROR]    Could not write " + shared + "/second.exr: " + c.reason + "\n");
        }
        first.discard();
        // What the other user made is left as it was, and nothing else.
        std::vector<std::string> left = listNames(shared);
        left.erase(std::remove(left.begin(), left.end(), "second.exr"), left.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(left, taken);
    }
}

} // namespace
