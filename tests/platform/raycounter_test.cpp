/*
 * Checks the counter that tallies rays by type and keeps running statistics of samples by
 * category: count, mean, deviation and extremes. Data leaves a counter by merge, which empties the
 * source, or by reset; a counter destroyed while holding unreported data prints a warning with its
 * contents. Tests therefore reset their counters before these go out of scope, except where the
 * warning itself is under test.
 */
#include "platform/raycounter.h"

#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <initializer_list>

namespace {

using zr::RayCounter;

std::string printed(const RayCounter& c)
{
    // Captures only what print writes, and the text is read while the capture is still active.
    zrtest::StdoutCapture out;
    c.print();
    return out.text();
}

TEST(RayCounterTest, TypeNames)
{
    const char* names[] = { "Primary", "Reflection", "Refraction", "Shadow", "Photon", "Final Gather",
        "Glossy Reflection", "Environment", "Occlusion", "Envelope", "Image Plane" };
    for (uint32_t t = 0; t < 11; ++t)
        EXPECT_EQ(zr::getRayTypeName(t), names[t]);
    // Numbers past the last named type, up to the largest 32-bit value, share one fallback name.
    EXPECT_EQ(zr::getRayTypeName(11), "Unknown");
    EXPECT_EQ(zr::getRayTypeName(12), "Unknown");
    EXPECT_EQ(zr::getRayTypeName(0xFFFFFFFFu), "Unknown");
}

TEST(RayCounterTest, PrintsOnlyWhatWasCounted)
{
    // Lines follow the type number, not the order of counting: 11 is counted first but printed
    // after 10, with an empty label. The deviation divides by n - 1: 0.5 and 1.5 have squared
    // distances summing to 0.5, over 1, whose root is 0.707. A single sample gives 0.
    const struct {
        std::initializer_list<int> rays;
        int category;
        std::initializer_list<float> samples;
        const char* text;
    } cases[] = {
        { {}, 0, {}, "" },
        { { 3, 0, 3 }, 0, {}, "[BENCH]        Primary Rays: 1\n[BENCH]        Shadow Rays: 2\n" },
        { { 11, 10 }, 0, {}, "[BENCH]        Image Plane Rays: 1\n[BENCH]        : 1\n" },
        { {}, 2, { 1, 2, 3 }, "[BENCH]        Irradiance - Rays: 2.00, 1.000 stddev [1.00-3.00] (#3)\n" },
        { {}, 7, { 5 }, "[BENCH]        Occlusion - Rays: 5.00, 0.000 stddev [5.00-5.00] (#1)\n" },
        { { 8 }, 4, { 0.5f, 1.5f },
            "[BENCH]        Occlusion Rays: 1\n"
            "[BENCH]        Irradiance Old [d=1] - Rays: 1.00, 0.707 stddev [0.50-1.50] (#2)\n" },
    };
    for (const auto& c : cases) {
        RayCounter counter;
        for (int t : c.rays)
            counter.countRay(t);
        for (float s : c.samples)
            counter.addSample(c.category, s);
        EXPECT_EQ(printed(counter), c.text);
        // Leaves nothing for the destructor to report.
        counter.reset();
    }
}

TEST(RayCounterTest, MergeEqualsAddingEverythingToOneCounter)
{
    // The samples 1 and 2 go to b and 3 to a, while all receives the three directly; both ways
    // must end at mean 2 and deviation 1.
    RayCounter a, b, all;
    for (float v : { 1.0f, 2.0f }) {
        b.addSample(2, v);
        all.addSample(2, v);
    }
    a.addSample(2, 3.0f);
    all.addSample(2, 3.0f);
    a.countRay(1);
    b.countRay(1);
    b.countRay(5);

    a.merge(b);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(a.getRayCount(1), 2u);
    EXPECT_EQ(a.getRayCount(5), 1u);
    EXPECT_EQ(a.getSampleCount(2), all.getSampleCount(2));
    // The two ways add in a different order, so rounding may differ and the means are compared
    // with a tolerance.
    EXPECT_NEAR(a.getMean(2), all.getMean(2), 1e-6f);
    EXPECT_NEAR(a.getStandardDeviation(2), all.getStandardDeviation(2), 1e-6f);
    EXPECT_EQ(a.getMinimum(2), 1.0f);
    EXPECT_EQ(a.getMaximum(2), 3.0f);
    all.reset();
    a.reset();
}

TEST(RayCounterTest, MergeIntoEmptyCategoryCopiesItAndEmptyOtherChangesNothing)
{
    RayCounter target, source;
    source.addSample(0, -4.0f);
    source.addSample(0, 2.0f);
    target.addSample(1, 7.0f);
    target.merge(source);
    // Category 0 was empty in the target, so its figures are the source's own: the mean of -4 and
    // 2 is -1.
    EXPECT_EQ(target.getSampleCount(0), 2u);
    EXPECT_EQ(target.getMean(0), -1.0f);
    EXPECT_EQ(target.getMinimum(0), -4.0f);
    EXPECT_EQ(target.getMaximum(0), 2.0f);
    // Category 1 of the (now empty) source leaves the target's alone.
    target.merge(source);
    EXPECT_EQ(target.getSampleCount(1), 1u);
    EXPECT_EQ(target.getMean(1), 7.0f);
    EXPECT_EQ(target.getSampleCount(0), 2u);
    // Merging a counter into itself keeps the data.
    target.merge(target);
    // Adding the data to itself would give 2 here, and emptying the source afterwards would give
    // 0.
    EXPECT_EQ(target.getSampleCount(1), 1u);
    target.reset();
}

TEST(RayCounterTest, InitialExtremesAndReset)
{
    RayCounter c;
    EXPECT_EQ(c.getMinimum(3), FLT_MAX);
    EXPECT_EQ(c.getMaximum(3), FLT_MIN);
    c.addSample(3, -1.0f);
    // The maximum started above any negative sample.
    EXPECT_EQ(c.getMaximum(3), FLT_MIN);
    c.reset();
    EXPECT_TRUE(c.isEmpty());
    // With no samples the mean is defined as 0 rather than a division by zero.
    EXPECT_EQ(c.getMean(3), 0.0f);
    EXPECT_EQ(c.getMinimum(3), FLT_MAX);
}

TEST(RayCounterTest, DestroyingDataReportsItAsLost)
{
    std::string text;
    {
        // The capture must outlive the counters, because the text comes from their destructors.
        zrtest::StdoutCapture out;
        {
            RayCounter c;
            c.countRay(3);
        }
        {
            // Destroyed without data, so it must add nothing to the text.
            RayCounter empty;
        }
        text = out.text();
    }
    EXPECT_EQ(text, "[BENCH]    Warning! Statistics from the RayCounter was lost!\n"
                    "[BENCH]        Shadow Rays: 1\n");
}

TEST(RayCounterTest, SitsOnItsOwnCacheLines)
{
    EXPECT_EQ(alignof(RayCounter) % 64, 0u);
    EXPECT_EQ(sizeof(RayCounter) % 64, 0u);
    // Array elements lie sizeof apart, so this also shows that neighbours share no 64-byte line.
    RayCounter counters[2];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&counters[1]) % 64, 0u);
}

} // namespace
