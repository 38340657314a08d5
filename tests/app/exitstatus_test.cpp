#include "app/exitstatus.h"
#include "platform/programerrors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(ExitStatus, LowByteAndNoFailureAsSuccess)
{
    const std::pair<uint32_t, int> cases[] = {
        {0, 0},          {1223, 199}, {0x20000000, 1}, {0x20000002, 2}, {0x2000000d, 13},
        {0xC0000005, 5}, {2, 2},      {0x20000100, 1}, {0x2000000c, 12}, {21, 21},
        // The merges' codes.
        {0x20000004, 4}, {0x20000005, 5}, {0x20000007, 7}, {0x20000009, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitStatusFromCode(c.first), c.second) << std::hex << c.first;
    }
}

// A failure's errno becomes its result: the system's number is the exit
// status (13 for EACCES), none and the program's own values (beyond every
// status) are 1.
TEST(ExitStatus, AFailuresErrnoAndTheProgramsOwnValues)
{
    const std::pair<int, int> cases[] = {
        {EACCES, 13}, {ENOENT, 2}, {ELOOP, 40}, {0, 1}, {OUTPUT_REPLACED, 1}, {OUTPUT_NEEDS_PROC, 1},
        {INPUT_REPLACED, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitStatusFromCode(failureCodeOf(c.first)), c.second) << c.first;
    }
}

} // namespace
} // namespace zr
