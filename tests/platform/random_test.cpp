/*
 * Checks the seeded random sequence, its lock-protected global instance, and two colour helpers:
 * dithered scaling to the 0..255 range and clamping that keeps the hue. The main tool is a second
 * generator with the same seed, used as a reference: equal next values show that both have made
 * the same number of draws. That makes the number and order of draws part of the contract, so an
 * extra draw in a helper fails here even if the colours come out right.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using zr::Color;
using zr::RandomGenerator;

TEST(RandomGeneratorTest, DefaultSeedGivesTheKnownSequence)
{
    // Pins the start of the sequence to literal values, so a change to the recurrence shows even
    // where two generators would still agree with each other.
    RandomGenerator rng(262484787);
    EXPECT_FLOAT_EQ(rng.nextFloat(), 0.68994653f);
    EXPECT_FLOAT_EQ(rng.nextFloat(), 0.76791936f);
    EXPECT_FLOAT_EQ(rng.nextFloat(), 0.42143896f);
}

TEST(RandomGeneratorTest, SeedsBelowOneStartFromOne)
{
    RandomGenerator one(1);
    const int32_t seeds[] = { 0, -5, std::numeric_limits<int32_t>::min() };
    for (int32_t s : seeds) {
        RandomGenerator g(s);
        // The seed is reported as it was given, although the sequence runs as if it were 1.
        EXPECT_EQ(g.getSeed(), s);
        RandomGenerator ref(1);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(g.nextFloat(), ref.nextFloat()) << "seed " << s << " draw " << i;
    }
}

TEST(RandomGeneratorTest, ReseedingRestartsAndValuesStayInRange)
{
    RandomGenerator a(12345);
    float first[10];
    for (float& f : first)
        f = a.nextFloat();
    // After the first ten draws, 100000 more move the state far on, so the replay below can only
    // match if seeding resets it entirely. Zero is excluded from the range and one is included.
    for (int i = 0; i < 100000; ++i) {
        const float v = a.nextFloat();
        ASSERT_GT(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    a.seed(12345);
    for (float f : first)
        EXPECT_EQ(a.nextFloat(), f);
    // The largest state rounds up to exactly 1.0 and is clamped there.
    RandomGenerator big(2147483646);
    EXPECT_LE(big.nextFloat(), 1.0f);
}

TEST(RandomGeneratorTest, MeanIsAboutOneHalf)
{
    RandomGenerator rng;
    double sum = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        sum += rng.nextFloat();
    // Standard error of the mean is 1/sqrt(12 n) ~ 6.5e-4; allow 5 sigma.
    EXPECT_NEAR(sum / n, 0.5, 0.0033);
}

TEST(QuantizeColorTest, WithoutDitherScalesAndClampsWithoutDrawing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Scaling is by 255 and leaves the fraction in place: 0.5 gives 127.5, not 127. Out-of-range
    // and infinite channels go to the nearer end, and NaN of either sign becomes 0.
    const struct {
        Color in, out;
    } cases[] = {
        { Color(0.5f, 1.2f, -0.1f, 1.0f), Color(127.5f, 255.0f, 0.0f, 255.0f) },
        { Color(nan, 0.0f, 1.0f, -nan), Color(0.0f, 0.0f, 255.0f, 0.0f) },
        { Color(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.2f, 0.0f),
            Color(255.0f, 0.0f, 51.0f, 0.0f) },
    };
    for (const auto& c : cases) {
        RandomGenerator rng;
        // Starts in the same state as rng and is not passed to the call, so equal next values
        // prove that nothing was drawn.
        RandomGenerator untouched;
        Color col = c.in;
        zr::quantizeColor(col, rng, false);
        EXPECT_EQ(col, c.out);
        EXPECT_EQ(rng.nextFloat(), untouched.nextFloat()) << "no number may be drawn";
    }
}

TEST(QuantizeColorTest, DitherDrawsOncePerChannelAndRoundsUpByFraction)
{
    RandomGenerator rng;
    RandomGenerator ref;
    Color c(0.5f, 1.0f, 0.0f, 2.0f / 255.0f + 0.3f / 255.0f);
    zr::quantizeColor(c, rng, true);
    // A braced list is evaluated from left to right, so u[0] to u[3] are the draws for r, g, b and
    // a in that order.
    const float u[4] = { ref.nextFloat(), ref.nextFloat(), ref.nextFloat(), ref.nextFloat() };
    // Dither adds a whole 1 when the fraction exceeds the draw and leaves truncation to the
    // caller: 127.5 becomes 128.5 or stays, which truncates to 128 or 127.
    EXPECT_EQ(c.r, 0.5f > u[0] ? 128.5f : 127.5f);
    // Whole values have fraction 0, which cannot exceed a draw that is above 0, so 255 never
    // becomes 256.
    EXPECT_EQ(c.g, 255.0f);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(int(c.a), (2.3f - 2.0f) > u[3] ? 3 : 2);
    EXPECT_EQ(rng.nextFloat(), ref.nextFloat()) << "exactly four draws";

    // Over many colours the truncated mean is the exact value.
    double sum = 0;
    // Each truncated value is 10 or 11 with even odds, a deviation of 0.5, so the mean of 20000
    // has a standard error of about 0.0035. The tolerance of 0.02 is more than five times that.
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        Color d(0.25f / 255.0f * 2.0f + 10.0f / 255.0f, 0, 0, 0); // 10.5
        zr::quantizeColor(d, rng, true);
        sum += int(d.r);
    }
    EXPECT_NEAR(sum / n, 10.5, 0.02);
}

TEST(ClampColorPreservingHueTest, Cases)
{
    // The largest channel is brought down to the limit and the others by the same factor: (6, 3,
    // 3) with limit 3 is halved to (3, 1.5, 1.5). Scaling also sets alpha to 1, whatever the
    // limit, while a colour already within the limit keeps its alpha, as the 0.3 row shows.
    const struct {
        Color in;
        float limit;
        Color out;
    } cases[] = {
        { Color(2, 1, 0, 0.5f), 1.0f, Color(1, 0.5f, 0, 1) },
        { Color(4, 4, 4, 0), 1.0f, Color(1, 1, 1, 1) },
        { Color(0.8f, 0.9f, 1.0f, 0.3f), 1.0f, Color(0.8f, 0.9f, 1.0f, 0.3f) },
        { Color(0, 4, 2, 0), 2.0f, Color(0, 2, 1, 1) },
        { Color(1, 0, 3, 0), 1.0f, Color(1.0f / 3.0f, 0, 1, 1) },
        { Color(6, 3, 3, 0), 3.0f, Color(3, 1.5f, 1.5f, 1) },
    };
    for (const auto& c : cases) {
        Color col = c.in;
        zr::clampColorPreservingHue(col, c.limit);
        EXPECT_NEAR(col.r, c.out.r, 1e-6f);
        EXPECT_NEAR(col.g, c.out.g, 1e-6f);
        EXPECT_NEAR(col.b, c.out.b, 1e-6f);
        EXPECT_EQ(col.a, c.out.a);
    }
}

TEST(ClampColorPreservingHueTest, KeepsRatiosForRandomColours)
{
    RandomGenerator rng(7);
    for (int i = 0; i < 1000; ++i) {
        // Channels reach up to 5, so most colours need scaling but a few fall within the limit and
        // take the early branch. Alpha starts at 0 so that the 1 set by scaling can be told from
        // an untouched value.
        Color c(rng.nextFloat() * 5, rng.nextFloat() * 5, rng.nextFloat() * 5, 0);
        const Color in = c;
        zr::clampColorPreservingHue(c, 1.0f);
        const float maxIn = std::fmax(in.r, std::fmax(in.g, in.b));
        if (maxIn <= 1.0f) {
            // Compares the whole colour, so alpha must still be 0 here.
            EXPECT_EQ(c, in);
            continue;
        }
        const float maxOut = std::fmax(c.r, std::fmax(c.g, c.b));
        EXPECT_NEAR(maxOut, 1.0f, 1e-5f);
        EXPECT_NEAR(c.r, in.r / maxIn, 1e-4f);
        EXPECT_NEAR(c.g, in.g / maxIn, 1e-4f);
        EXPECT_NEAR(c.b, in.b / maxIn, 1e-4f);
        EXPECT_EQ(c.a, 1.0f);
    }
}

TEST(ClampColorPreservingHueTest, NonFiniteInputDoesNotCrash)
{
    Color c(std::numeric_limits<float>::infinity(), 1, 0, 0);
    zr::clampColorPreservingHue(c, 1.0f);
    // An infinite channel leaves no meaningful ratio to keep, so only alpha is checked.
    EXPECT_EQ(c.a, 1.0f);
}

} // namespace

namespace {

TEST(GlobalRandomTest, ReseedingRestartsTheSharedSequence)
{
    zr::seedGlobalRandom(13948116);
    const float a = zr::nextGlobalRandom();
    const float b = zr::nextGlobalRandom();
    RandomGenerator ref(13948116);
    EXPECT_EQ(a, ref.nextFloat());
    EXPECT_EQ(b, ref.nextFloat());
    ASSERT_NE(zr::globalRandomGenerator(), nullptr);
    // Two draws have been made by now: getSeed gives the seed last set, not the current state.
    EXPECT_EQ(zr::globalRandomGenerator()->getSeed(), 13948116);
}

TEST(GlobalRandomTest, ConcurrentDrawsTakeEveryValueOnce)
{
    // Two threads draw 2000 values each; together they consume exactly the
    // first 4000 values of the sequence (ThreadSanitizer checks the lock).
    zr::seedGlobalRandom(5);
    // Each thread appends to its own vector, so the generator is the only thing the two threads
    // both modify.
    std::vector<float> drawn[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&drawn, t] {
            for (int i = 0; i < 2000; ++i)
                drawn[t].push_back(zr::nextGlobalRandom());
        });
    // Both threads must have ended before their vectors are read.
    for (std::thread& t : threads)
        t.join();
    std::vector<float> all = drawn[0];
    all.insert(all.end(), drawn[1].begin(), drawn[1].end());
    std::vector<float> expected;
    RandomGenerator ref(5);
    for (int i = 0; i < 4000; ++i)
        expected.push_back(ref.nextFloat());
    // How the threads interleave is not fixed, so both lists are sorted first. A value drawn twice
    // or skipped would still leave the lists different.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

} // namespace
