// What a file holds on the disk: a dense file its size, a sparse file no
// more than its data, wherever its holes lie; the descriptor's offset left
// as it was.
#include "platform/heldbytes.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

using zr::heldBytes;

TEST(HeldBytes, ADenseFileHoldsItsSizeAndASparseOneNoMoreThanItsData)
{
    constexpr uint64_t HOLE = 64ull << 20;
    const struct {
        const char* name;
        uint64_t dataAt; // where the 4096 bytes of data lie
        uint64_t length; // the file's length, a hole making up the rest
        // What it holds: at least `least`, at most `most`.
        uint64_t least;
        uint64_t most;
    } cases[] = {
        {"empty", 0, 0, 0, 0},
        {"4096 bytes", 0, 4096, 4096, 4096},
        {"4096 bytes, then a hole of 64 MiB", 0, 4096 + HOLE, 4096, 1 << 20},
        {"a hole of 64 MiB, then 4096 bytes", HOLE, HOLE + 4096, 4096, 1 << 20},
        {"a hole, 4096 bytes, a hole", HOLE, 2 * HOLE, 4096, 1 << 20},
    };
    zrtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("file");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (c.length > 0) {
            const std::string data(4096, 'x');
            ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(c.dataAt)), ssize_t(data.size()));
            ASSERT_EQ(ftruncate(fd, off_t(c.length)), 0);
        }
        ASSERT_EQ(fsync(fd), 0);
        ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
        const uint64_t held = heldBytes(fd);
        EXPECT_GE(held, c.least);
        EXPECT_LE(held, c.most);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
        close(fd);
    }
}

} // namespace
