/*
 * Checks the progress reporter through the two things a caller can observe: the text it prints to
 * standard output and its finished and aborted marks. Printing is tested by a table of cases, each
 * running an unrecorded setup and then a recorded call on a new reporter. The remaining tests set
 * the marks directly, poll them from a second thread, and block on them until the work ends.
 */
#include "app/rioimpl.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace zr {
namespace {

// Builds the expected output from percentages given as text, so the one-decimal format is compared
// literally: "10.0" becomes "[PROGRESS] Progress 10.0%" and a newline.
std::string lines(std::initializer_list<const char*> percents)
{
    std::string text;
    for (const char* percent : percents) {
        text += std::string("[PROGRESS] Progress ") + percent + "%\n";
    }
    return text;
}

struct ProgressCase {
    const char* name;
    // Brings the reporter into its starting state; null when the case starts from a new reporter.
    std::function<void(RioImpl&)> before;
    std::function<void(RioImpl&)> measured;
    std::string expected;
};

TEST(RioImpl, PrintsOneLinePerStepPassed)
{
    // All cases use a step of 0.1. A first call with 0.35 passes 0.1, 0.2 and 0.3 and so prints
    // three lines; a following 0.4 adds only the fourth.
    const ProgressCase cases[] = {
        {"below the first step", nullptr,
         [](RioImpl& r) {
             r.setProgress(0.05f);
             // Together with the next case this brackets the tolerance: 0.09995 is still below the
             // step, while 0.09999 already counts as 10%.
             r.setProgress(0.09995f);
         },
         ""},
        {"a rounding error short of the step", nullptr, [](RioImpl& r) { r.setProgress(0.09999f); }, lines({"10.0"})},
        {"a jump prints every step passed", nullptr, [](RioImpl& r) { r.setProgress(0.35f); },
         lines({"10.0", "20.0", "30.0"})},
        {"growing fractions continue the count", [](RioImpl& r) { r.setProgress(0.35f); },
         [](RioImpl& r) { r.setProgress(0.4f); }, lines({"40.0"})},
        {"the whole at once", nullptr, [](RioImpl& r) { r.setProgress(1.0f); },
         lines({"10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0", "80.0", "90.0", "100.0"})},
        {"a smaller fraction restarts", [](RioImpl& r) { r.setProgress(0.5f); },
         [](RioImpl& r) { r.setProgress(0.2f); }, lines({"10.0", "20.0"})},
        {"a title does not restart",
         [](RioImpl& r) {
             // Three lines are printed here, so reporting 0.3 again must print nothing; a restart
             // by the title or the start call would print them a second time.
             r.setProgress(0.3f);
             r.setProgressTitle("next");
             r.startProgress();
         },
         [](RioImpl& r) { r.setProgress(0.3f); }, ""},
        {"end completes to 100", [](RioImpl& r) { r.setProgress(0.3f); }, [](RioImpl& r) { r.endProgress(); },
         lines({"40.0", "50.0", "60.0", "70.0", "80.0", "90.0", "100.0"})},
        {"end after abort", [](RioImpl& r) { r.setProgress(0.3f); },
         [](RioImpl& r) {
             r.abort();
             // Without the abort this would print the steps from 40 to 100; after it, only the
             // abort's own line may appear.
             r.endProgress();
         },
         "[PROGRESS] Aborted!\n"},
        {"the next operation after an end restarts", [](RioImpl& r) { r.endProgress(); },
         [](RioImpl& r) { r.setProgress(0.1f); }, lines({"10.0"})},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        RioImpl reporter(0.1f);
        {
            // The inner block ends this capture before the measured one begins, keeping setup
            // lines out of the comparison.
            zrtest::StdoutCapture ignored;
            if (c.before) {
                c.before(reporter);
            }
        }
        zrtest::StdoutCapture capture;
        c.measured(reporter);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(RioImpl, TitleAndMarks)
{
    RioImpl reporter(0.1f);
    {
        zrtest::StdoutCapture capture;
        reporter.setProgressTitle("Rendering");
        EXPECT_EQ(capture.text(), "[PROGRESS] Progress Title: Rendering\n");
    }
    EXPECT_FALSE(reporter.isAborted());
    EXPECT_FALSE(reporter.isFinished());
    reporter.setFinished();
    EXPECT_TRUE(reporter.isFinished());
    reporter.clearFinished();
    EXPECT_FALSE(reporter.isFinished());
    reporter.abort();
    EXPECT_TRUE(reporter.isAborted());
    reporter.abort();
    EXPECT_TRUE(reporter.isAborted());
}

// The abort mark is polled by one thread while another sets it; run under
// ThreadSanitizer this shows that the unlocked read is no data race.
TEST(RioImpl, AbortSeenByAPollingThread)
{
    RioImpl reporter(0.1f);
    std::thread poller([&reporter] {
        // The loop has no time limit, so an abort that never became visible would hang the test at
        // the join.
        while (!reporter.isAborted()) {
            std::this_thread::yield();
        }
    });
    {
        zrtest::StdoutCapture ignored;
        reporter.setProgress(0.5f);
    }
    reporter.abort();
    poller.join();
    EXPECT_TRUE(reporter.isAborted());
}

TEST(RioImpl, AWaitForTheFinishEndsWhenTheWorkEndsNotAtItsTimeout)
{
    // The wait is far longer than any test runs: only the end of the work
    // (or an abort) given before or while it waits can end it.
    const struct {
        const char* name;
        bool fromAnotherThread;
        std::function<void(RioImpl&)> end;
    } cases[] = {
        {"finished before", false, [](RioImpl& r) { r.setFinished(); }},
        {"aborted before", false, [](RioImpl& r) { r.abort(); }},
        {"finished meanwhile", true, [](RioImpl& r) { r.setFinished(); }},
        {"aborted meanwhile", true, [](RioImpl& r) { r.abort(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RioImpl reporter(0.1f);
        std::thread ender;
        if (c.fromAnotherThread) {
            // Nothing orders this thread against the wait below, so the end may come before the
            // wait starts or during it.
            ender = std::thread([&] { c.end(reporter); });
        } else {
            c.end(reporter);
        }
        zrtest::StdoutCapture ignored;
        reporter.waitForFinish(1e6f);
        // Only the cases with a second thread have one to join; it uses the reporter and must
        // finish before the reporter is destroyed.
        if (ender.joinable()) {
            ender.join();
        }
        EXPECT_TRUE(reporter.isFinished() || reporter.isAborted());
    }
}

} // namespace
} // namespace zr
