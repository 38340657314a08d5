/*
 * Checks a 32-bit visibility mask: taking a ray type out of it, testing two masks for a common
 * bit, and clearing it.
 */
#include "platform/renderstats.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zr::RenderStats;

TEST(RenderStatsTest, MakeInvisibleClearsTheBitsOfTheType)
{
    // Types do not map one to one onto bits: 4 clears two of them, 1 and 6 share 0x20, and 7
    // clears none yet is accepted without an error.
    const struct {
        uint32_t type;
        uint32_t cleared;
    } cases[] = {
        { 0, 0x1 }, { 1, 0x20 }, { 2, 0x40 }, { 3, 0x2 }, { 4, 0xC00 }, { 5, 0x80 }, { 6, 0x20 },
        { 7, 0x0 }, { 8, 0x4000 }, { 9, 0x10000 }, { 10, 0x20000 },
    };
    for (const auto& c : cases) {
        // Starting with every bit set shows both that the right bits go and that no other does.
        RenderStats s(0xFFFFFFFFu);
        zrtest::StdoutCapture out;
        s.makeInvisible(c.type);
        EXPECT_EQ(out.text(), "") << c.type;
        EXPECT_EQ(s.mask, ~c.cleared) << c.type;
    }
    RenderStats s(0xFFFFFFFFu);
    s.makeInvisible(4);
    s.makeInvisible(6);
    // Calls accumulate: 0xC00 and 0x20 together are 0xC20.
    EXPECT_EQ(s.mask, ~0xC20u);
}

TEST(RenderStatsTest, UnknownTypesLogAndChangeNothing)
{
    for (uint32_t type : { 11u, 12u, 1000u }) {
        RenderStats s(0x12345u);
        zrtest::StdoutCapture out;
        s.makeInvisible(type);
        EXPECT_EQ(out.text(), "[ERROR]    RenderStats::makeInvisible doesn't support ray type " + std::to_string(type) + "\n");
        EXPECT_EQ(s.mask, 0x12345u);
    }
}

TEST(RenderStatsTest, TestAndClear)
{
    // One common bit is enough, as with 0xC00 and 0x400. Empty masks share nothing, even with each
    // other.
    const struct {
        uint32_t a, b;
        bool shared;
    } cases[] = {
        { 0x1, 0x2, false }, { 0xC00, 0x400, true }, { 0x0, 0x0, false }, { 0x80000000u, 0xFFFFFFFFu, true },
        { 0x5, 0x5, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RenderStats(c.a).test(RenderStats(c.b)), c.shared) << std::hex << c.a << " " << c.b;
        // The result must not depend on which side is asked.
        EXPECT_EQ(RenderStats(c.b).test(RenderStats(c.a)), c.shared);
    }
    RenderStats s(0xFF);
    s.clear();
    EXPECT_EQ(s.mask, 0u);
    EXPECT_FALSE(s.test(s));
}

} // namespace
