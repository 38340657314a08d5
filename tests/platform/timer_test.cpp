/*
 * Checks the timer's accumulated seconds, interval count, nesting of start and stop, and text
 * form, along with the warnings logged for misuse. Frequency and overhead come from static calls
 * and are shared by the whole process, so the calibration test can judge them only while no timer
 * has been made yet. The remaining tests build their own timers and need no order among
 * themselves. Log text is checked by capturing standard output around the calls.
 */
#include "platform/timer.h"

#include "platform/log.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zr::Timer;

TEST(TimerTest, FirstTimerCalibratesOnce)
{
    // A non-zero frequency means that an earlier timer has already calibrated the process; the
    // one-time log line cannot be seen again, so the test skips.
    if (Timer::getFrequency() != 0) {
        GTEST_SKIP() << "a timer was already made in this process";
    }
    zr::Logger::instance().setLevelEnabled(zr::LOG_VERBOSE, true);
    std::string first, second;
    {
        zrtest::StdoutCapture out;
        Timer a;
        first = out.text();
    }
    {
        zrtest::StdoutCapture out;
        Timer b;
        second = out.text();
    }
    zr::Logger::instance().setLevelEnabled(zr::LOG_VERBOSE, false);
    EXPECT_EQ(first, "[VERBOSE]  Calibrated Timer Frequency: 1000MHz\n");
    EXPECT_EQ(second, "");
    EXPECT_EQ(Timer::getFrequency(), 1000000000);
    EXPECT_GE(Timer::getOverhead(), 0);
}

TEST(TimerTest, NewTimerIsZeroed)
{
    Timer t;
    EXPECT_EQ(t.getSeconds(), 0.0);
    EXPECT_EQ(t.getCount(), 0);
    EXPECT_EQ(t.format(), "00:00:00.00");
}

TEST(TimerTest, FormatPrintsHoursMinutesSecondsHundredths)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "00:00:00.00"},         {3725.5, "01:02:05.50"},     {59.999, "00:00:59.99"},
        {360000.0, "100:00:00.00"},   {61.25, "00:01:01.25"},      {86399.0, "23:59:59.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Timer::formatSeconds(c.seconds), c.text) << c.seconds;
    }
}

TEST(TimerTest, NestedPairsCountOnce)
{
    Timer t;
    t.start(false);
    t.start(false);
    // The inner stop still has an open start around it and returns 0; only the outer one closes
    // the interval, so two pairs give a count of 1.
    EXPECT_EQ(t.stop(), 0.0);
    const double outer = t.stop();
    EXPECT_GT(outer, 0.0);
    EXPECT_EQ(t.getCount(), 1);
    // The interval less the start/stop overhead, or the whole interval when
    // it was shorter than the overhead.
    const double overhead = static_cast<double>(Timer::getOverhead()) / Timer::getFrequency();
    EXPECT_TRUE(t.getSeconds() == outer || std::abs(outer - overhead - t.getSeconds()) < 1e-12)
        << outer << " " << t.getSeconds();

    t.start(false);
    t.stop();
    EXPECT_EQ(t.getCount(), 2);
    EXPECT_GE(t.getSeconds(), 0.0);

    // A reset start drops both intervals counted so far: the count goes from 2 to 1 before the
    // stop.
    t.start(true);
    EXPECT_EQ(t.getCount(), 1);
    EXPECT_EQ(t.getSeconds(), 0.0);
    EXPECT_GT(t.stop(), 0.0);
}

TEST(TimerTest, UnmatchedStopWarnsAndKeepsNegativeDepth)
{
    Timer t;
    zrtest::StdoutCapture out;
    EXPECT_EQ(t.stop(), 0.0);
    // Back to depth 0 only; the matching stop goes negative again.
    t.start(false);
    EXPECT_EQ(t.stop(), 0.0);
    EXPECT_EQ(t.getSeconds(), 0.0);
    // A reset start brings the timer back.
    t.start(true);
    EXPECT_GT(t.stop(), 0.0);
    EXPECT_EQ(out.text(), "[WARNING]  Unmatched start()/stop() in Timer! (-1)\n"
                          "[WARNING]  Unmatched start()/stop() in Timer! (-1)\n");
}

TEST(TimerTest, AddSumsTimeButNotCount)
{
    Timer a;
    Timer b;
    b.start(true);
    b.stop();
    b.start(false);
    b.stop();
    a.add(b);
    EXPECT_EQ(a.getSeconds(), b.getSeconds());
    EXPECT_EQ(a.getCount(), 0);

    b.start(false);
    zrtest::StdoutCapture out;
    a.add(b);
    EXPECT_EQ(out.text(), "[WARNING]  Timer must be stopped for doing adds! (0, 1)\n");
    // The add goes through in spite of the warning: a already held b's seconds, so it now holds at
    // least twice as much, less 1e-12 for rounding.
    EXPECT_GE(a.getSeconds(), 2 * b.getSeconds() - 1e-12);
    b.stop();
}

} // namespace
