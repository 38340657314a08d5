/*
 * Checks the length of the cross product of two vectors packed into one array of six floats, the
 * first vector in front.
 */
#include "platform/rayhelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(RayHelpersTest, CrossProductLength)
{
    const struct {
        float v[6];
        float length;
    } cases[] = {
        { { 1, 0, 0, 0, 2, 0 }, 2.0f },
        { { 1, 2, 3, 2, 4, 6 }, 0.0f },
        { { 0, 0, 3, 4, 0, 0 }, 12.0f },
        { { 1, 1, 0, -1, 1, 0 }, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(zr::crossProductLength(c.v), c.length);
}

} // namespace
