#include "platform/outputfile.h"

#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/process.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <new>
#include <filesystem>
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

} // namespace
