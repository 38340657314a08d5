#include "platform/parallelbatch.h"
#include "platform/workserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// Keys in the high word, the element's first position in the low one, so
// that the order of equal keys shows in the result.
std::vector<uint64_t> keyed(size_t n, uint32_t keyMask, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint64_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint64_t(uint32_t(random()) & keyMask) << 32) | uint64_t(i);
    return v;
}

TEST(SortByHighWord, SortsByTheKeyAndKeepsTheOrderOfEqualKeysOnAnyNumberOfThreads)
{
    struct Case {
        size_t n;
        uint32_t keyMask; // the key bits in play
    };
    // Few distinct keys (long runs of equal ones), keys in every bit (all
    // three passes), keys only in the top bits, one key for all (a pass
    // that moves nothing), and sizes below and across the part size.
    const Case cases[] = { { 0, ~0u }, { 1, ~0u }, { 1000, 0x7u }, { 100003, ~0u }, { 100003, 0xFu },
        { 100003, 0xFFC00000u }, { 70000, 0u }, { 250000, 0x3FFFFFFFu } };
    for (const Case& c : cases) {
        const std::vector<uint64_t> input = keyed(c.n, c.keyMask, uint32_t(c.n) ^ c.keyMask);
        std::vector<uint64_t> expected = input;
        std::stable_sort(expected.begin(), expected.end(),
            [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
        for (uint32_t threads : { 1u, 3u, 8u }) {
            std::unique_ptr<zr::WorkServer> server;
            if (threads > 1)
                server.reset(new zr::WorkServer(threads, false));
            std::unique_ptr<uint64_t[]> v(new uint64_t[c.n + 1]);
            std::unique_ptr<uint64_t[]> scratch(new uint64_t[c.n + 1]);
            std::copy(input.begin(), input.end(), v.get());
            zr::sortByHighWord(server.get(), threads, v, scratch, c.n);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), v.get()))
                << c.n << " elements, key mask " << std::hex << c.keyMask << std::dec << ", " << threads
                << " threads";
        }
    }
}

} // namespace
