/*
 * Runs the file system singleton against real files: path conversion, listing, opening, creating,
 * renaming and comparing files, and temporary files. Tests that need files build their own
 * directory with zrtest::TempDir. The current directory, TMPDIR and errno belong to the process or
 * thread rather than to a test, so the first two are changed through scoped helpers, and errno is
 * cleared right before a call whose error code is checked. Failure shows in the return value:
 * false, a null FILE, -1 or an empty name.
 */
#include "platform/filesystem.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using zr::FileSystemUtilities;

FileSystemUtilities& fs()
{
    return *FileSystemUtilities::instance();
}

TEST(FileSystemTest, InstanceIsOneObject)
{
    EXPECT_NE(FileSystemUtilities::instance(), nullptr);
    EXPECT_EQ(FileSystemUtilities::instance(), FileSystemUtilities::instance());
}

TEST(FileSystemTest, ToSystemPathTurnsBackslashesIntoSlashes)
{
    EXPECT_EQ(zr::toSystemPath("D:\\maps\\a.exr"), "D:/maps/a.exr");
    EXPECT_EQ(zr::toSystemPath("a/b"), "a/b");
}

// Runs its tests two levels below the temporary directory, in w/scene, so that both ".." and
// "../.." lead to folders with known names.
class MakeAbsolutePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.file("w/scene"));
        m_cwd = std::make_unique<zrtest::ScopedCwd>(m_dir.file("w/scene"));
        // The directory as the system reports it (the temporary directory
        // may lie behind a symbolic link).
        m_scene = std::filesystem::current_path().string();
        m_w = std::filesystem::current_path().parent_path().string();
    }

    zrtest::TempDir m_dir;
    // Members are destroyed in reverse order, so this goes before the directory it points into;
    // keep it declared after m_dir.
    std::unique_ptr<zrtest::ScopedCwd> m_cwd;
    std::string m_scene, m_w;
};

TEST_F(MakeAbsolutePathTest, ResolvesDotPathsAgainstCurrentDirectory)
{
    // Every result ends in one slash, whether or not the input did, and doubled slashes collapse.
    // Only ".." at the start goes up a folder: in "./a/../b" the later one is dropped and a stays,
    // which gives a/b.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"./cache", m_scene + "/cache/"}, {"../cache", m_w + "/cache/"},
        {".", m_scene + "/"},             {"./a/../b", m_scene + "/a/b/"},
        {".\\cache\\", m_scene + "/cache/"}, {"..//..//x//", std::filesystem::path(m_w).parent_path().string() + "/x/"},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        EXPECT_TRUE(FileSystemUtilities::makeAbsolutePath(path)) << c.in;
        EXPECT_EQ(path, c.out) << c.in;
    }
}

TEST_F(MakeAbsolutePathTest, OtherPathsOnlyGetSlashes)
{
    // The result is false for paths that do not start with a dot, even when one follows later, as
    // in "/abs/./x". Backslashes are still converted, but no folder is put in front and no slash
    // is added at the end.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"cache", "cache"}, {"D:\\cache", "D:/cache"}, {"", ""}, {"/abs/./x", "/abs/./x"}};
    for (const auto& c : cases) {
        std::string path = c.in;
        EXPECT_FALSE(FileSystemUtilities::makeAbsolutePath(path)) << c.in;
        EXPECT_EQ(path, c.out);
    }
}

TEST(MakeAbsolutePathRootTest, KeepsTheRootAtTheTop)
{
    // Going up from the root stays at the root, so both ".." vanish and only x remains.
    zrtest::ScopedCwd cwd("/");
    std::string path = "../../x";
    EXPECT_TRUE(FileSystemUtilities::makeAbsolutePath(path));
    EXPECT_EQ(path, "/x/");
}

TEST(FileSystemTest, ListDirectoryGivesMatchingFilesInByteOrder)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    dir.write("maps/b.exr", "b");
    dir.write("maps/a.exr", "a");
    dir.write("maps/.hidden.exr", "h");
    dir.write("maps/c.tga", "c");
    dir.write("top.exr", "t");
    // A directory whose name matches the pattern must not be listed.
    std::filesystem::create_directories(dir.file("maps/old.exr"));

    // Unlike in a shell, "*" also matches a leading dot. The dot sorts before the letters in byte
    // order, so the hidden file comes first. Names keep the folder as the pattern gave it.
    EXPECT_EQ(fs().listDirectory("maps/*.exr"),
              (std::vector<std::string>{"maps/.hidden.exr", "maps/a.exr", "maps/b.exr"}));
    // "?" stands for exactly one character, which leaves out .hidden.exr.
    EXPECT_EQ(fs().listDirectory("maps\\?.exr"), (std::vector<std::string>{"maps/a.exr", "maps/b.exr"}));
    // A pattern without a folder finds nothing, although top.exr lies in the current directory;
    // the last check finds the same file once the folder is given.
    EXPECT_TRUE(fs().listDirectory("*.exr").empty());
    EXPECT_TRUE(fs().listDirectory("missing/*.exr").empty());
    EXPECT_EQ(fs().listDirectory(dir.path() + "/*.exr"),
              (std::vector<std::string>{dir.path() + "/top.exr"}));
}

TEST(FileSystemTest, CreateAndDeleteDirectoriesAndFiles)
{
    zrtest::TempDir dir;
    EXPECT_TRUE(fs().createDirectory(dir.file("new")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("new")));
    // A directory that already exists counts as success, but missing parents are not created.
    EXPECT_TRUE(fs().createDirectory(dir.file("new")));
    EXPECT_FALSE(fs().createDirectory(dir.file("a/b/c")));

    const std::string file = dir.write("gone.txt", "x");
    EXPECT_TRUE(fs().deleteFile(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(fs().deleteFile(file));
}

TEST(FileSystemTest, OpenFileModesAndDirectories)
{
    zrtest::TempDir dir;
    const std::string file = dir.write("data.bin", "old contents");

    // openFile converts backslashes itself, so callers need not call toSystemPath first.
    FILE* read = fs().openFile(dir.path() + "\\data.bin", false, true);
    ASSERT_NE(read, nullptr);
    // Three bytes are read into four zeroed ones, so the text stays terminated for the comparison.
    char text[4] = {};
    EXPECT_EQ(std::fread(text, 1, 3, read), 3u);
    EXPECT_STREQ(text, "old");
    std::fclose(read);

    // Writing is always "wb": the file is emptied, text mode or not.
    FILE* write = fs().openFile(file, true, false);
    ASSERT_NE(write, nullptr);
    std::fclose(write);
    EXPECT_EQ(zrtest::readFile(file), "");

    errno = 0;
    // On Linux, fopen opens a directory for reading and only the read fails, so this refusal has
    // to come from openFile itself.
    EXPECT_EQ(fs().openFile(dir.path(), false, true), nullptr);
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_EQ(fs().openFile(dir.file("missing"), false, true), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileSystemTest, FileExistsOnlyForReadableFiles)
{
    zrtest::TempDir dir;
    EXPECT_TRUE(fs().fileExists(dir.write("here.txt", "x")));
    EXPECT_FALSE(fs().fileExists(dir.file("missing.txt")));
    errno = 0;
    EXPECT_FALSE(fs().fileExists(dir.path()));
    EXPECT_EQ(errno, EISDIR);
}

TEST(FileSystemTest, FilesThatAreNotRegularAreRefusedBeforeTheyAreRead)
{
    zrtest::TempDir dir;
    const std::string fifo = dir.file("pipe.qtm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // A writer of the test's own, so that an open that waits for one
    // returns at once and the test fails rather than hangs.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("link.qtm").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.qtm").c_str()), 0);
    const std::string empty = dir.write("empty.qtm", "");

    // The link to the pipe shows that links are followed before the check. The entry under /proc
    // is the hard one: stat calls it a regular file of size 0, so the file type alone would let it
    // through. Size 0 alone is no ground for refusal either, as the empty file at the end of the
    // test must open.
    const char* const refused[] = {"pipe.qtm", "link.qtm", "zero.qtm", "/dev/zero", "/proc/self/status"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        const std::string path = name[0] == '/' ? std::string(name) : dir.file(name);
        {
            zrtest::StdoutCapture out;
            errno = 0;
            FILE* file = fs().openFile(path, false, true);
            // Saved at once, because the checks and fclose below may change errno.
            const int error = errno;
            EXPECT_EQ(file, nullptr);
            if (file) {
                std::fclose(file);
            }
            EXPECT_EQ(error, EACCES);
            EXPECT_EQ(out.text(), "[ERROR]    Cannot load " + path + ": not a regular file\n");
            // EACCES would normally read as a permission problem; describeOpenFailure looks at the
            // path as well and names the real reason. For ENOENT below it gives the system's text.
            EXPECT_EQ(zr::describeOpenFailure(path, error), "not a regular file");
        }
        // The first capture has ended with its block, so this one holds only what fileExists
        // prints. It reports the same error as openFile rather than just returning false.
        zrtest::StdoutCapture out;
        EXPECT_FALSE(fs().fileExists(path));
        EXPECT_EQ(out.text(), "[ERROR]    Cannot load " + path + ": not a regular file\n");
    }
    close(writer);

    // An empty regular file opens, and is read as one.
    zrtest::StdoutCapture out;
    FILE* file = fs().openFile(empty, false, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(zr::describeOpenFailure(dir.file("missing"), ENOENT), "No such file or directory");
}

TEST(FileSystemTest, CanCreateFileCreatesButNeverEmpties)
{
    zrtest::TempDir dir;
    const std::string existing = dir.write("keep.txt", "precious");
    EXPECT_TRUE(fs().canCreateFile(existing));
    EXPECT_EQ(zrtest::readFile(existing), "precious");

    // The probe really creates the file and leaves it behind, empty. A caller that only wants to
    // ask must delete it.
    EXPECT_TRUE(fs().canCreateFile(dir.file("fresh.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("fresh.txt")));
    EXPECT_FALSE(fs().canCreateFile(dir.file("no/such/dir.txt")));
    EXPECT_FALSE(fs().canCreateFile(dir.path()));
}

TEST(FileSystemTest, WritableDirectories)
{
    zrtest::TempDir dir;
    EXPECT_TRUE(fs().isWritableDirectory(dir.path()));
    EXPECT_TRUE(fs().isWritableDirectory(dir.path() + "/"));
    EXPECT_FALSE(fs().isWritableDirectory(dir.file("missing")));
    EXPECT_FALSE(fs().isWritableDirectory(dir.write("file.txt", "x")));
    EXPECT_FALSE(fs().isWritableDirectory(dir.file("file.txt") + "/"));
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    // The mode given to mkdir is cut by the umask; chmod sets exactly 0555.
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    // Only a user the permissions hold for sees it unwritable; root may
    // write anywhere.
    EXPECT_EQ(fs().isWritableDirectory(dir.file("ro")), access(dir.file("ro").c_str(), W_OK) == 0);
}

TEST(FileSystemTest, CompareFileTimesToTheNanosecond)
{
    zrtest::TempDir dir;
    const std::string a = dir.write("a", "a");
    const std::string b = dir.write("b", "b");
    // Sets access and modification time to the same value, so the comparison does not depend on
    // which of the two is read.
    const auto setTime = [](const std::string& path, time_t sec, long nsec) {
        const timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setTime(a, 1000, 5);
    setTime(b, 1000, 6);
    EXPECT_EQ(fs().compareFileTimes(a, b), -1);
    EXPECT_EQ(fs().compareFileTimes(b, a), 1);
    setTime(b, 1000, 5);
    EXPECT_EQ(fs().compareFileTimes(a, b), 0);
    // Seconds count before nanoseconds: 999 s and 900 ns is older than 1000 s and 5 ns, although
    // 900 is greater than 5.
    setTime(a, 999, 900);
    EXPECT_EQ(fs().compareFileTimes(a, b), -1);
    EXPECT_EQ(fs().compareFileTimes(b, a), 1);
    // A missing file on either side gives -1, so -1 alone does not prove that the first file is
    // older.
    EXPECT_EQ(fs().compareFileTimes(dir.file("missing"), a), -1);
    EXPECT_EQ(fs().compareFileTimes(a, dir.file("missing")), -1);
}

TEST(FileSystemTest, GetCurrentDirectory)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    std::string out = "untouched";
    EXPECT_TRUE(fs().getCurrentDirectory(out));
    EXPECT_EQ(out, std::filesystem::current_path().string());
}

TEST(FileSystemTest, TempFileNamesAreDistinctEmptyFilesInTmpdir)
{
    zrtest::TempDir dir;
    zrtest::ScopedEnv tmpdir("TMPDIR", dir.path());
    const std::string first = fs().getTempFileName();
    const std::string second = fs().getTempFileName();
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        // The name comes back with its file already created, which is what keeps a second call
        // from getting the same name.
        EXPECT_EQ(name.rfind(dir.path() + "/ZRR", 0), 0u) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
        struct stat info;
        ASSERT_EQ(stat(name.c_str(), &info), 0);
        // Only the owner may read or write the file; the mask drops the file type bits.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(FileSystemTest, TempFileNameFailsCleanly)
{
    zrtest::TempDir dir;
    // A TMPDIR that does not exist is an error and does not lead to /tmp, unlike an empty or unset
    // one in the next test.
    zrtest::ScopedEnv tmpdir("TMPDIR", dir.file("missing"));
    EXPECT_EQ(fs().getTempFileName(), "");
}

TEST(FileSystemTest, TempDirectoryIsTmpdirElseTmp)
{
    const struct {
        const char* tmpdir;
        const char* expected;
    } cases[] = {{"/somewhere/else", "/somewhere/else"}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "unset");
        // The scope covers one case. It can only be given a value, so the unset case removes the
        // variable by hand inside it.
        zrtest::ScopedEnv tmpdir("TMPDIR", "");
        if (!c.tmpdir) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", c.tmpdir, 1);
        }
        EXPECT_EQ(fs().getTempDirectory(), c.expected);
    }
}

TEST(FileSystemTest, TempFilesHaveNoNameButKeepTheirSpaceWhileOpen)
{
    zrtest::TempDir dir;
    zrtest::ScopedEnv tmpdir("TMPDIR", dir.path());
    const int first = fs().createTempFile();
    const int second = fs().createTempFile();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both files are open at this point, yet the folder shows no entry: nothing is left to delete,
    // and the system frees the space once the last descriptor is closed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    for (int fd : {first, second}) {
        // Close-on-exec keeps the descriptor out of programs the process starts, which would
        // otherwise hold the file's space as well.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(info.st_nlink, 0u);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Two files, in the folder of temporary files.
    struct stat a, b, folder;
    ASSERT_EQ(fstat(first, &a), 0);
    ASSERT_EQ(fstat(second, &b), 0);
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    // A file without a name cannot be looked up in a folder; the device number at least shows that
    // its space comes from the file system of TMPDIR.
    EXPECT_EQ(a.st_dev, folder.st_dev);
    // Read and write.
    ASSERT_EQ(write(first, "abc", 3), 3);
    char back[3] = {};
    // pread takes its own offset; a plain read would start at position 3, behind the bytes just
    // written, and return nothing.
    ASSERT_EQ(pread(first, back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    close(first);
    close(second);
}

TEST(FileSystemTest, TempFileFailsCleanly)
{
    zrtest::TempDir dir;
    zrtest::ScopedEnv tmpdir("TMPDIR", dir.file("missing"));
    errno = 0;
    EXPECT_EQ(fs().createTempFile(), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileSystemTest, FileIdentityIsOneForEveryPathOfAFile)
{
    zrtest::TempDir dir;
    const std::string a = dir.write("a.pc", "a");
    const std::string b = dir.write("b.pc", "b");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink(a.c_str(), dir.file("link.pc").c_str()), 0);
    // A hard link is a second name for the same inode, so no comparison of paths, even resolved
    // ones, would find that both are one file.
    ASSERT_EQ(link(a.c_str(), dir.file("hard.pc").c_str()), 0);
    zr::FileIdentity first;
    ASSERT_TRUE(fs().getFileIdentity(a, first));
    const struct {
        std::string path;
        bool same;
    } cases[] = {
        {dir.file("sub/../a.pc"), true},
        {dir.path() + "/./a.pc", true},
        {dir.file("link.pc"), true},
        {dir.file("hard.pc"), true},
        {b, false},
        {dir.file("sub"), false},
    };
    for (const auto& c : cases) {
        zr::FileIdentity other;
        ASSERT_TRUE(fs().getFileIdentity(c.path, other)) << c.path;
        EXPECT_EQ(other == first, c.same) << c.path;
    }
    zr::FileIdentity untouched;
    // A missing file has no identity, so the result must be checked before the identity is
    // compared.
    EXPECT_FALSE(fs().getFileIdentity(dir.file("missing.pc"), untouched));
}

TEST(FileSystemTest, FileBesideKeepsFolderAndNameAndReplacesTheTargetByRenaming)
{
    zrtest::TempDir dir;
    const std::string target = dir.write("clouds.xml", "old");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    // The new file goes into the target's own folder because rename cannot move a file from one
    // file system to another. Each call creates a file of its own, so two writers of one target do
    // not share it.
    const std::string first = fs().createFileBeside(target);
    const std::string second = fs().createFileBeside(target);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
        // No further slash after the folder: the file lies directly beside the target, not in a
        // folder below it.
        EXPECT_EQ(name.find('/', dir.path().size() + 1), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - std::string("-clouds.xml").size()), "-clouds.xml") << name;
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
    }
    // Not a private file: what replaces the target is as readable as a
    // file written in its place.
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    // One read bit for group or others is enough, as the umask may take some away. A file with
    // mode 0600, like the temporary files above, would give 0 here.
    EXPECT_NE(info.st_mode & 0044, 0u);
    {
        FILE* file = fs().openFile(first, true, true);
        ASSERT_NE(file, nullptr);
        std::fputs("new", file);
        std::fclose(file);
    }
    // rename puts the new contents in place in one step, so a reader finds either the old file or
    // the complete new one. The file must be closed first, or buffered text may still be missing.
    // Afterwards the old name is gone, which is why the second rename fails.
    EXPECT_TRUE(fs().renameFile(first, target));
    EXPECT_EQ(zrtest::readFile(target), "new");
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(fs().renameFile(first, target));

    // A name without a folder stays in the current directory.
    zrtest::ScopedCwd cwd(dir.path());
    const std::string here = fs().createFileBeside("plain.pc");
    // The name comes back without "./" in front, in the form the target was given.
    EXPECT_EQ(here.find('/'), std::string::npos) << here;
    EXPECT_TRUE(std::filesystem::exists(dir.file(here)));
    EXPECT_EQ(fs().createFileBeside(dir.file("missing/x.pc")), "");
}

} // namespace
