/*
 * Tests memory blocks that live either in memory or, above a size limit, in a temporary file seen
 * through a sliding view. The fixture points TMPDIR at a folder of its own, so a leftover shows up
 * as a name in that folder or as an open descriptor under /proc/self/fd. Two hooks in zr::detail
 * steer the choice: one lowers the in-memory limit so that small blocks go to files, the other
 * replaces the free-space query. Both settings outlast the call that makes them and have to be put
 * back.
 */
#include "platform/memorymappedfile.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zr::MemoryMappedFile;

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t KiB = 1024;

// Temporary files of the blocks go to a directory of the test's own.
class MemoryMappedFileTest : public testing::Test {
protected:
    MemoryMappedFileTest() : m_tmpdir("TMPDIR", m_dir.path()) {}
    // Some tests leave the limit at 0. Without this reset, tests that rely on the 256 MiB limit
    // would depend on the order in which they run.
    void TearDown() override { zr::detail::setInMemoryLimitForTesting(256 * MiB); }

    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The descriptors of this process ("/proc/self/fd/N") that hold a file
    // made in the test's folder of temporary files.
    std::vector<std::string> openTempFiles() const
    {
        std::vector<std::string> paths;
        const std::string prefix = m_dir.path() + "/ZRR";
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // An entry can vanish between the listing and the reading of its link; with an error
            // code it is skipped, where the other overload would throw.
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            // Linux adds " (deleted)" to the target of a file without a name, so only the start of
            // the path is compared.
            if (!error && target.rfind(prefix, 0) == 0) {
                // The /proc path is returned rather than the target, because the file can still be
                // reached through it after its name is gone.
                paths.push_back(entry.path().string());
            }
        }
        return paths;
    }

    // A file-backed block of `size` bytes, whatever its size.
    std::unique_ptr<MemoryMappedFile> fileBlock(int64_t size)
    {
        // With a limit of 0 even a small block goes to a file. The setter returns the old limit,
        // which is put back right after creation so that later blocks are again placed by their
        // size.
        const int64_t previous = zr::detail::setInMemoryLimitForTesting(0);
        // Swallows the line that creating a file-backed block prints.
        zrtest::StdoutCapture out;
        std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(size));
        zr::detail::setInMemoryLimitForTesting(previous);
        return block;
    }

    // Declared before m_tmpdir, whose initialiser needs this path; members are destroyed in
    // reverse, so the folder also outlives the variable's guard.
    zrtest::TempDir m_dir;
    zrtest::ScopedEnv m_tmpdir;
};

TEST_F(MemoryMappedFileTest, BlocksUpTo256MiBStayInMemory)
{
    zrtest::StdoutCapture out;
    // The limit itself still counts as in memory: no log line, no file, and a view that spans the
    // whole block.
    std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(256 * MiB));
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->isFileBacked());
    EXPECT_EQ(block->getViewSize(), 256 * MiB);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(MemoryMappedFileTest, LargerBlocksLiveInATemporaryFileRemovedWithThem)
{
    zrtest::StdoutCapture out;
    // One byte over the limit is enough to switch to a file.
    std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(256 * MiB + 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(out.text(), "[INFO]     Mapping memory to file\n");
    EXPECT_TRUE(block->isFileBacked());
    // The file lost its name at creation: only the block's descriptor holds it.
    EXPECT_TRUE(tempFiles().empty());
    const std::vector<std::string> open = openTempFiles();
    ASSERT_EQ(open.size(), 1u);
    // Reserved in full at creation.
    struct stat info;
    // stat follows the /proc link to the open file, which works although no folder lists it any
    // more (link count 0).
    ASSERT_EQ(stat(open[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(info.st_size, 256 * MiB + 1);
    // st_blocks counts units of 512 bytes. A sparse file would have the right st_size but far
    // fewer blocks, so this shows that the space is really taken.
    EXPECT_GE(info.st_blocks * 512, 256 * MiB + 1);

    // The block has 256 MiB + 1 bytes, so offset 256 MiB is its last one.
    const char last = 42;
    EXPECT_TRUE(block->write(&last, 256 * MiB, 1));
    char back = 0;
    EXPECT_TRUE(block->read(&back, 256 * MiB, 1));
    EXPECT_EQ(back, 42);
    // Closing the last descriptor of a file without a name frees its space, so nothing may be left
    // open after this.
    block.reset();
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_TRUE(openTempFiles().empty());
}

TEST_F(MemoryMappedFileTest, AKilledProcessLeavesNoTemporaryFile)
{
    // The child reports over this pipe once its block is in use, so the kill cannot come before
    // there is a file to leave behind.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Maps a file-backed block, writes into it, says so and waits to be
        // killed.
        close(ready[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        // Keeps the child's log line out of the test output.
        dup2(quiet, 1);
        zr::detail::setInMemoryLimitForTesting(0);
        MemoryMappedFile* block = zr::createMemoryMappedFile(8 * MiB);
        const char byte = 1;
        // 'y' needs all three: a block, backed by a file, and a successful write. A failed
        // creation gives 'n' instead of a null access.
        const char state = block && block->isFileBacked() && block->write(&byte, 4 * MiB, 1) ? 'y' : 'n';
        if (write(ready[1], &state, 1) != 1) {
            // _exit skips the exit handlers and static destructors the child inherited from the
            // test program.
            _exit(1);
        }
        // pause returns after a handled signal, hence the loop. The child must not end by itself,
        // or the file could be removed by an ordinary exit.
        for (;;) {
            pause();
        }
    }
    // While the parent kept its own write end open, read would block for good if the child died
    // without reporting. With it closed, read returns 0 and the check of `got` fails.
    close(ready[1]);
    char state = 0;
    const ssize_t got = read(ready[0], &state, 1);
    close(ready[0]);
    // The child is killed and reaped before `got` and `state` are checked, so a failure there
    // leaves no process waiting. SIGKILL cannot be caught, so no cleanup code of the child runs.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(state, 'y');
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(MemoryMappedFileTest, ViewsSlideAroundTheAccessedOffset)
{
    std::unique_ptr<MemoryMappedFile> block = fileBlock(100 * MiB);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->isFileBacked());
    char byte;
    // The view starts 4 MiB before the offset: 50 - 4 = 46 MiB, already a multiple of 64 KiB.
    ASSERT_TRUE(block->read(&byte, 50 * MiB, 1));
    EXPECT_EQ(block->getViewOffset(), 46 * MiB);
    EXPECT_EQ(block->getViewSize(), 32 * MiB + 64 * KiB);
    EXPECT_EQ(block->getViewMapCount(), 1);

    // 47 MiB lies inside the current view, so nothing is mapped again and the count stays at 1.
    ASSERT_TRUE(block->read(&byte, 47 * MiB, 1));
    EXPECT_EQ(block->getViewOffset(), 46 * MiB);
    EXPECT_EQ(block->getViewMapCount(), 1);

    // Starting at 95 MiB would leave only 5 MiB to map. The view is moved back to end with the
    // block instead: 100 - 32 = 68 MiB.
    ASSERT_TRUE(block->read(&byte, 99 * MiB, 1));
    EXPECT_EQ(block->getViewOffset(), 68 * MiB);
    EXPECT_EQ(block->getViewSize(), 32 * MiB);
    EXPECT_EQ(block->getViewMapCount(), 2);

    // Near the start the view begins at 0; unaligned positions round up.
    ASSERT_TRUE(block->read(&byte, 3 * MiB, 1));
    EXPECT_EQ(block->getViewOffset(), 0);
    // 4 MiB before the offset is 36 MiB + 7, which goes up to the next multiple of 64 KiB.
    ASSERT_TRUE(block->read(&byte, 40 * MiB + 7, 1));
    EXPECT_EQ(block->getViewOffset(), 36 * MiB + 64 * KiB);
}

TEST_F(MemoryMappedFileTest, WriteAcrossAViewEdgeReadsBackIntact)
{
    std::unique_ptr<MemoryMappedFile> block = fileBlock(100 * MiB);
    ASSERT_NE(block, nullptr);
    char byte;
    ASSERT_TRUE(block->read(&byte, 50 * MiB, 1)); // view [46 MiB, 78 MiB + 64 KiB)
    // First byte after the view. The write starts 1 MiB before it and is 2 MiB long, so half goes
    // through the old view and half needs one new mapping, which makes the count 2.
    const int64_t edge = 78 * MiB + 64 * KiB;
    std::vector<unsigned char> data(2 * MiB);
    for (size_t i = 0; i < data.size(); ++i) {
        // 131 is odd, so any 256 bytes in a row all differ, and a part copied to a slightly wrong
        // place shows up in the comparison.
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    ASSERT_TRUE(block->write(data.data(), edge - MiB, static_cast<int64_t>(data.size())));
    EXPECT_EQ(block->getViewMapCount(), 2);

    ASSERT_TRUE(block->read(&byte, 10 * MiB, 1)); // move the view away
    std::vector<unsigned char> back(data.size());
    // The view now lies near 10 MiB, so this read has to map the written range afresh and cannot
    // just see the view used for writing.
    ASSERT_TRUE(block->read(back.data(), edge - MiB, static_cast<int64_t>(back.size())));
    EXPECT_EQ(back, data);
}

TEST_F(MemoryMappedFileTest, AccessPastTheEndStopsThereAndSucceeds)
{
    // Both kinds of block must behave alike at the end, though only one has a sliding view.
    for (bool file : {false, true}) {
        // The odd 3 bytes put the end off any page boundary.
        const int64_t size = 5 * MiB + 3;
        std::unique_ptr<MemoryMappedFile> block =
            file ? fileBlock(size) : std::unique_ptr<MemoryMappedFile>(zr::createMemoryMappedFile(size));
        ASSERT_NE(block, nullptr);
        const unsigned char pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Only 4 of the 8 bytes fit. The rest is dropped and the call still reports success, so
        // callers cannot tell a short copy from the result.
        EXPECT_TRUE(block->write(pattern, size - 4, 8));
        // The nines mark what read leaves alone: the last four must survive, not turn into 5 to 8
        // or into zeros.
        unsigned char back[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_TRUE(block->read(back, size - 4, 8)) << file;
        const unsigned char expected[8] = {1, 2, 3, 4, 9, 9, 9, 9};
        EXPECT_TRUE(std::equal(back, back + 8, expected)) << file;
        // Starting at the end, starting beyond it and asking for no bytes all leave nothing to
        // copy, which counts as success.
        EXPECT_TRUE(block->read(back, size, 8));
        EXPECT_TRUE(block->read(back, size + 100, 8));
        EXPECT_TRUE(block->read(back, 0, 0));
    }
}

TEST_F(MemoryMappedFileTest, NegativeOffsetOrCountCopiesNothing)
{
    for (bool file : {false, true}) {
        std::unique_ptr<MemoryMappedFile> block =
            file ? fileBlock(MiB) : std::unique_ptr<MemoryMappedFile>(zr::createMemoryMappedFile(MiB));
        ASSERT_NE(block, nullptr);
        unsigned char buffer[4] = {5, 5, 5, 5};
        // Unlike an access past the end, a negative offset or count is reported as a failure, and
        // the buffer keeps its fives.
        EXPECT_FALSE(block->read(buffer, -1, 4));
        EXPECT_FALSE(block->read(buffer, 0, -4));
        EXPECT_FALSE(block->write(buffer, -1, 4));
        EXPECT_EQ(buffer[0], 5);
        // A new block holds zeros, so a 0 here shows that the refused write stored none of its
        // fives.
        unsigned char back[4] = {7, 7, 7, 7};
        EXPECT_TRUE(block->read(back, 0, 4));
        EXPECT_EQ(back[0], 0);
    }
}

TEST_F(MemoryMappedFileTest, NewBlocksReadAsZeros)
{
    for (bool file : {false, true}) {
        std::unique_ptr<MemoryMappedFile> block =
            file ? fileBlock(40 * MiB) : std::unique_ptr<MemoryMappedFile>(zr::createMemoryMappedFile(40 * MiB));
        ASSERT_NE(block, nullptr);
        // The start, an unaligned place further in, and the last 1000 bytes of the block.
        for (int64_t offset : {int64_t(0), 17 * MiB + 5, 40 * MiB - 1000}) {
            // Filled with a value other than 0, so a read that succeeds without copying is
            // noticed.
            std::vector<unsigned char> back(1000, 0xAB);
            ASSERT_TRUE(block->read(back.data(), offset, 1000));
            EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](unsigned char b) { return b == 0; }))
                << file << " " << offset;
        }
    }
}

TEST_F(MemoryMappedFileTest, EmptyBlock)
{
    // Size 0 is valid and gives a block, not null; every access to it is then past the end and
    // leaves the buffer as it was.
    std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(0));
    ASSERT_NE(block, nullptr);
    char byte = 3;
    EXPECT_TRUE(block->read(&byte, 0, 1));
    EXPECT_EQ(byte, 3);
}

TEST_F(MemoryMappedFileTest, CreationFailuresGiveNullAndAnErrorLine)
{
    {
        // Replaces the fixture's TMPDIR inside this scope only. The folder does not exist, and the
        // check after the scope shows that creation did not make it.
        zrtest::ScopedEnv missing("TMPDIR", m_dir.file("missing"));
        zrtest::StdoutCapture out;
        // 300 MiB is over the limit, so a file is needed and its creation fails.
        std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(300 * MiB));
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(out.text(), "[INFO]     Mapping memory to file\n[ERROR]    No such file or directory\n\n");
    }
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing")));
    {
        // Far beyond any file system's limit: the reservation fails, logged
        // without the extra newline, and the temporary file is removed.
        zrtest::StdoutCapture out;
        std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(int64_t(1) << 62));
        EXPECT_EQ(block, nullptr);
        const std::string text = out.text();
        // Which of the two limits is hit first depends on the file system, so either message will
        // do.
        EXPECT_TRUE(text == "[INFO]     Mapping memory to file\n[ERROR]    File too large\n"
                    || text == "[INFO]     Mapping memory to file\n[ERROR]    No space left on device\n")
            << text;
    }
    EXPECT_TRUE(tempFiles().empty());
    {
        zrtest::StdoutCapture out;
        // A negative size gives null too. Only the start of the log is compared, so the wording of
        // the message is left open.
        EXPECT_EQ(zr::createMemoryMappedFile(-5), nullptr);
        EXPECT_EQ(out.text().rfind("[ERROR]    ", 0), 0u) << out.text();
    }
}

// The free space a block is told of, and the descriptor it asked about.
int64_t g_reportedFreeSpace = 0;
int g_queriedFd = -1;

// Takes the place of the real query in the tests below; the recorded descriptor also proves that
// the question was asked.
int64_t reportedFreeSpace(int fd)
{
    g_queriedFd = fd;
    return g_reportedFreeSpace;
}

TEST_F(MemoryMappedFileTest, ABlockLargerThanTheFreeSpaceReservesNothing)
{
    const int64_t size = 8 * MiB;
    // Creation is refused only when the known free space is below the size: 8 MiB - 1 fails,
    // exactly 8 MiB passes. An answer of -1 means unknown and does not stop it.
    const struct {
        const char* name;
        int64_t freeSpace;
        bool made;
        std::string log;
    } cases[] = {
        {"one byte short", size - 1, false, "[INFO]     Mapping memory to file\n[ERROR]    No space left on device\n"},
        {"nothing free", 0, false, "[INFO]     Mapping memory to file\n[ERROR]    No space left on device\n"},
        {"exactly enough", size, true, "[INFO]     Mapping memory to file\n"},
        {"unknown", -1, true, "[INFO]     Mapping memory to file\n"},
    };
    const zr::detail::FreeSpaceQuery previous = zr::detail::setFreeSpaceQueryForTesting(reportedFreeSpace);
    // Sends the 8 MiB block to a file; TearDown puts the limit back.
    zr::detail::setInMemoryLimitForTesting(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_reportedFreeSpace = c.freeSpace;
        // Reset in each round, so a descriptor of 0 or more must come from this round's query.
        g_queriedFd = -1;
        zrtest::StdoutCapture out;
        std::unique_ptr<MemoryMappedFile> block(zr::createMemoryMappedFile(size));
        EXPECT_EQ(block != nullptr, c.made);
        EXPECT_EQ(out.text(), c.log);
        EXPECT_GE(g_queriedFd, 0);
        if (block) {
            const std::vector<std::string> open = openTempFiles();
            ASSERT_EQ(open.size(), 1u);
            struct stat info;
            ASSERT_EQ(stat(open[0].c_str(), &info), 0);
            EXPECT_GE(info.st_blocks * 512, size);
        }
        block.reset();
        EXPECT_TRUE(openTempFiles().empty());
        EXPECT_TRUE(tempFiles().empty());
    }
    // TearDown restores only the limit, so the query has to be put back here.
    zr::detail::setFreeSpaceQueryForTesting(previous);
}

// Blocks that must exist at once are checked together, before the first is
// made: only the bytes that go to files count, against the free space of
// the temporary folder.
TEST_F(MemoryMappedFileTest, BlocksCheckedTogetherCountTheirFileBytesAgainstTheFreeSpace)
{
    // At the limit a block stays in memory and counts as 0 bytes; one byte more and its full size
    // counts, not just the excess.
    EXPECT_EQ(zr::fileBackedBytes(double(256 * MiB)), 0.0);
    EXPECT_EQ(zr::fileBackedBytes(double(256 * MiB + 1)), double(256 * MiB + 1));
    const double bytes = double(8 * MiB);
    const struct {
        const char* name;
        int64_t freeSpace;
        double bytes;
        bool holds;
    } cases[] = {
        {"one byte short", 8 * MiB - 1, bytes, false},
        {"exactly enough", 8 * MiB, bytes, true},
        {"unknown", -1, bytes, true},
        {"nothing asked for", 0, 0.0, true},
    };
    const zr::detail::FreeSpaceQuery previous = zr::detail::setFreeSpaceQueryForTesting(reportedFreeSpace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_reportedFreeSpace = c.freeSpace;
        g_queriedFd = -1;
        zrtest::StdoutCapture out;
        // The answer comes without making a file. A refusal logs the same error line as a failed
        // creation, but without the mapping line before it.
        EXPECT_EQ(zr::temporaryFolderHolds(c.bytes), c.holds);
        EXPECT_EQ(out.text(), c.holds ? "" : "[ERROR]    No space left on device\n");
        // Asked about the folder, and only when something must fit.
        EXPECT_EQ(g_queriedFd >= 0, c.bytes > 0.0);
        EXPECT_TRUE(openTempFiles().empty());
        EXPECT_TRUE(tempFiles().empty());
    }
    zr::detail::setFreeSpaceQueryForTesting(previous);
}

} // namespace
