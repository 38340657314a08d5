// The block arena behind the grid sampler's points and the point clouds' samples.
#include "platform/alignedblockpool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zr {
namespace {

TEST(AlignedBlockPool, CarvesBlocksInSequence)
{
    AlignedBlockPool pool(64);
    EXPECT_EQ(pool.getBlockCount(), 1u);
    unsigned char* a = pool.allocate(32);
    unsigned char* b = pool.allocate(32);
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    unsigned char* c = pool.allocate(16);
    EXPECT_EQ(pool.getBlockCount(), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    pool.reset();
    EXPECT_EQ(pool.getBlockCount(), 0u);
    pool.allocate(48);
    EXPECT_EQ(pool.getBlockCount(), 1u);
}

TEST(AlignedBlockPool, OversizeRequestsGetABlockOfTheirOwn)
{
    AlignedBlockPool pool(64);
    unsigned char* a = pool.allocate(16);
    unsigned char* big = pool.allocate(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
    EXPECT_EQ(pool.getBlockCount(), 2u);
    // The whole request is usable (ASan checks the bounds).
    std::memset(big, 0xab, 1000);
    // The current block stays current.
    EXPECT_EQ(pool.allocate(16), a + 16);
    EXPECT_EQ(pool.getUsed(), 32u);
    unsigned char* odd = pool.allocate(65);
    std::memset(odd, 1, 65);
    EXPECT_EQ(pool.getBlockCount(), 3u);
}

} // namespace
} // namespace zr
