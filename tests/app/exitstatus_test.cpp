#include "app/exitstatus.h"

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

} // namespace
} // namespace zr
