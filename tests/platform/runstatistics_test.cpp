/*
 * Checks the timing and counting tree of a run, in which passes hold targets and targets hold
 * commands. There is no explicit end call for a node: beginning a new one closes its predecessor
 * on the same level together with what is open beneath it, and stop or print closes the rest.
 * Counts and ray counters attach to the open target, so calls must come in the order pass, target,
 * command; a call without its parent logs an error and changes nothing.
 */
#include "platform/runstatistics.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

namespace {

using zr::RayCounter;
using zr::RunStatistics;

// Splits the output so that a mismatch is shown line by line. A final newline adds no empty
// element.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Replaces every "(hh:mm:ss.cc)" by "(T)" after checking its form.
std::string maskTimes(const std::string& text)
{
    return std::regex_replace(text, std::regex("\\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\)"), "(T)");
}

TEST(RunStatisticsTest, RunWithoutPassesPrintsOnlyTheHeader)
{
    RunStatistics stats("Quarn");
    zrtest::StdoutCapture out;
    stats.print();
    // The name given to the constructor does not appear in the output.
    EXPECT_EQ(out.text(), "[BENCH]    Statistics for this run:\n");
}

TEST(RunStatisticsTest, PrintsTheTreeNumberedPerLevel)
{
    std::string text;
    {
        zrtest::StdoutCapture out;
        {
            RunStatistics stats("Quarn");
            stats.beginPass("A");
            stats.beginTarget("t1");
            stats.beginCommand("render");
            stats.beginCommand("dilate");
            stats.addCount("Irradiance lookups", 5);
            // A repeated name is not summed: 5 and 7 each keep a line. Both belong to target t1,
            // although a command is open, and print ahead of its commands.
            stats.addCount("Irradiance lookups", 7);
            stats.beginTarget("t2");
            RayCounter c1, c2;
            c1.countRay(0);
            c2.countRay(0);
            c2.countRay(3);
            // The counters are merged into one for the target: one primary ray from each gives the
            // 2 printed below. Merging empties them, so their own destructors stay silent.
            stats.addRayCounter(c1);
            stats.addRayCounter(c2);
            EXPECT_TRUE(c1.isEmpty());
            EXPECT_TRUE(c2.isEmpty());
            // Closes t2 and pass A. Numbering restarts under each parent, so u1 is target 1 again.
            stats.beginPass("B");
            stats.beginTarget("u1");
            stats.beginCommand("render");
            stats.beginTarget("u2");
            stats.print();
        }
        // Read after stats is destroyed, so a warning from its destructor would show up as an
        // extra line.
        text = out.text();
    }
    const std::vector<std::string> expected = {
        "[BENCH]    Statistics for this run:",
        "[BENCH]    Pass 1: A (T)",
        "[BENCH]        Target 1: t1 (T)",
        "[BENCH]        Irradiance lookups: 5",
        "[BENCH]        Irradiance lookups: 7",
        "[BENCH]            Command 1: render (T)",
        "[BENCH]            Command 2: dilate (T)",
        "[BENCH]        Target 2: t2 (T)",
        "[BENCH]        Primary Rays: 2",
        "[BENCH]        Shadow Rays: 1",
        "[BENCH]    Pass 2: B (T)",
        "[BENCH]        Target 1: u1 (T)",
        "[BENCH]            Command 1: render (T)",
        "[BENCH]        Target 2: u2 (T)",
    };
    // Everything was printed, and destruction reported nothing lost.
    EXPECT_EQ(lines(maskTimes(text)), expected) << text;
}

TEST(RunStatisticsTest, EndedNodesStopTheirTimersOnce)
{
    // beginPass after stop(), and a second print, must not unbalance timers.
    zrtest::StdoutCapture out;
    {
        RunStatistics stats("Quarn");
        stats.beginPass("A");
        stats.beginTarget("t");
        stats.beginCommand("c");
        // Closes the command, target and pass, so the beginPass that follows finds nothing running
        // and must not stop them again.
        stats.stop();
        stats.beginPass("B");
        stats.beginTarget("t");
        stats.print();
        // The first print has already stopped the open nodes; the second must find them stopped
        // and leave the timers alone.
        stats.print();
        EXPECT_EQ(stats.getRun().children.size(), 2u);
        for (const zr::StatisticsNode* pass : stats.getRun().children)
            EXPECT_FALSE(pass->running);
    }
    const std::string text = out.text();
    EXPECT_EQ(text.find("Unmatched"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
}

TEST(RunStatisticsTest, TargetTimeEndsAtTheNextBoundary)
{
    RunStatistics stats("Quarn");
    stats.beginPass("A");
    stats.beginTarget("t1");
    // Nodes are held by pointer, so t1 can still be inspected after later targets join the list.
    const zr::StatisticsNode* t1 = stats.getRun().children[0]->children[0];
    EXPECT_TRUE(t1->running);
    stats.beginTarget("t2");
    EXPECT_FALSE(t1->running);
    const double frozen = t1->timer.getSeconds();
    stats.beginCommand("c");
    // Exact equality is intended: a stopped timer returns the same value however much later it is
    // read.
    EXPECT_EQ(t1->timer.getSeconds(), frozen);
    const zr::StatisticsNode* t2 = stats.getRun().children[0]->children[1];
    // One call closes three levels: command c, target t2 and pass A.
    stats.beginPass("B");
    EXPECT_FALSE(t2->running);
    EXPECT_FALSE(t2->children[0]->running);
    EXPECT_TRUE(stats.getRun().children[1]->running);
}

TEST(RunStatisticsTest, CallsWithoutTheirParentLogAnErrorAndDoNothing)
{
    // Declared outside the block so that it outlives stats and can be examined afterwards.
    RayCounter counter;
    counter.countRay(2);
    std::string text;
    {
        zrtest::StdoutCapture out;
        RunStatistics stats("Quarn");
        stats.beginTarget("t");
        stats.beginCommand("c");
        stats.addRayCounter(counter);
        stats.addCount("n", 1);
        stats.beginPass("A");
        stats.beginCommand("c"); // pass open, but no target
        text = out.text();
        // The refused command left no node under the open pass either.
        EXPECT_TRUE(stats.getRun().children[0]->children.empty());
    }
    EXPECT_EQ(text, "[ERROR]    Run statistics: beginTarget without an open pass\n"
                    "[ERROR]    Run statistics: beginCommand without an open target\n"
                    "[ERROR]    Run statistics: addRayCounter without an open target\n"
                    "[ERROR]    Run statistics: addCount without an open target\n"
                    "[ERROR]    Run statistics: beginCommand without an open target\n");
    // The counter was not merged, so it still holds its ray.
    EXPECT_EQ(counter.getRayCount(2), 1u);
    // The refused merge left the ray here, and without this the destructor would report it as
    // lost.
    counter.reset();
}

TEST(RunStatisticsTest, UnprintedTargetCountersReportLossAtDestruction)
{
    zrtest::StdoutCapture out;
    {
        RunStatistics stats("Quarn");
        stats.beginPass("A");
        stats.beginTarget("t");
        RayCounter c;
        c.countRay(4);
        // Moves the ray into the target. The local counter is destroyed first but is empty by
        // then, so the single warning comes from the target's counter when stats goes.
        stats.addRayCounter(c);
    }
    EXPECT_EQ(out.text(), "[BENCH]    Warning! Statistics from the RayCounter was lost!\n"
                          "[BENCH]        Photon Rays: 1\n");
}

} // namespace
