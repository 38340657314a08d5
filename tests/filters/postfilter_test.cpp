/*
 * Checks the loop that drives a post filter and the command that wraps it, using a filter that
 * records its calls instead of changing pixels. The loop tests call applyPostFilter directly and
 * compare visited pixels, polls, progress values and events. The command tests go through execute,
 * where prepare comes first, then the loop, then finish, and a failure in one step keeps the later
 * ones from running.
 */
#include "filters/postfilter.h"

#include <gtest/gtest.h>

#include "filterfixtures.h"
#include "frame/frame.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingIO;

// Records what the loop and the command ask of it; fails at one pixel or in
// prepare when told to, and can ask the progress interface for an abort
// while a pixel is filtered.
class RecordingFilter : public PostFilter {
public:
    bool prepare(Frame&, std::vector<LayerObserver*>&) override {
        calls.push_back("prepare");
        return prepareResult;
    }
    // The pixel is recorded before anything can fail, so a failing pixel is the last entry of
    // visited. An abort request does not change the return value; it is up to the loop to notice
    // it.
    bool processPixel(int32_t x, int32_t y) override {
        visited.emplace_back(x, y);
        if (abortAt == std::make_pair(x, y) && io)
            io->abort();
        return !(failAt == std::make_pair(x, y));
    }
    bool finish(Frame&, std::vector<LayerObserver*>&) override {
        calls.push_back("finish");
        return true;
    }

    std::vector<std::string> calls;
    std::vector<std::pair<int32_t, int32_t>> visited;
    // No region in these tests has negative coordinates, so (-1, -1) matches no pixel and leaves
    // the switch off.
    std::pair<int32_t, int32_t> failAt{-1, -1};
    std::pair<int32_t, int32_t> abortAt{-1, -1};
    // Needed only with abortAt, and must be the same object that is passed to execute, or the loop
    // would never see the request.
    RenderIOInterface* io = nullptr;
    bool prepareResult = true;
};

TEST(PostFilterLoopTest, ReportsProgressInTenthsFromTheFirstRow) {
    // The values fit a report whenever row / 100 is at least 0.1 above the last one in single
    // precision. There 0.40 - 0.30 falls just short of 0.1, so the report comes a row later at
    // 0.41, and the next at 0.52.
    const std::vector<float> expected = {0.10f, 0.20f, 0.30f, 0.41f, 0.52f,
                                         0.62f, 0.72f, 0.83f, 0.93f};
    // Starting at row 37 must give the same values, which shows that progress counts from the
    // region's first row and not from row 0.
    for (int32_t firstRow : {0, 37}) {
        SCOPED_TRACE(firstRow);
        RecordingFilter filter;
        RecordingIO io;
        ASSERT_TRUE(applyPostFilter(Region(0, firstRow, 1, firstRow + 100, true), filter, io));
        EXPECT_EQ(io.progress, expected);
        EXPECT_EQ(io.polls, 100);
        EXPECT_EQ(io.events, (std::vector<std::string>{"title Post Filtering", "start", "end"}));
    }
}

TEST(PostFilterLoopTest, VisitsRowsInOrderAndHandlesEmptyRegions) {
    struct Case {
        Region region;
        size_t pixels;
        int polls;
        size_t reports;
    };
    // In the second case rows advance by 0.05 and rounding delays some reports: 0.1, 0.2, 0.3,
    // 0.45, 0.55, 0.7, 0.8 and 0.95 make 8. Rows are polled even when they hold no pixels.
    const Case cases[] = {
        {Region(2, 3, 5, 5, true), 6, 2, 1},    // row 4 reports 0.5
        {Region(0, 0, 0, 20, true), 0, 20, 8},  // rows without columns
        {Region(0, 7, 10, 7, true), 0, 0, 0},   // no rows
        {Region(0, 9, 10, 4, true), 0, 0, 0},   // maximum above minimum
    };
    for (const Case& c : cases) {
        RecordingFilter filter;
        RecordingIO io;
        EXPECT_TRUE(applyPostFilter(c.region, filter, io));
        EXPECT_EQ(filter.visited.size(), c.pixels);
        EXPECT_EQ(io.polls, c.polls);
        EXPECT_EQ(io.progress.size(), c.reports);
        EXPECT_EQ(io.events, (std::vector<std::string>{"title Post Filtering", "start", "end"}));
    }
    RecordingFilter filter;
    RecordingIO io;
    applyPostFilter(Region(2, 3, 4, 5, true), filter, io);
    // x runs fastest, and the maxima 4 and 5 are exclusive.
    const std::vector<std::pair<int32_t, int32_t>> order = {{2, 3}, {3, 3}, {2, 4}, {3, 4}};
    EXPECT_EQ(filter.visited, order);
}

TEST(PostFilterLoopTest, FailedPixelStopsTheRun) {
    RecordingFilter filter;
    filter.failAt = {5, 7};
    RecordingIO io;
    zrtest::StdoutCapture out;
    EXPECT_FALSE(applyPostFilter(Region(0, 0, 10, 10, true), filter, io));
    EXPECT_EQ(out.text(), "[ERROR]    Error executing postfilter at pixel (5, 7)\n");
    // Seven full rows of ten, then x = 0 to 5 of row 7.
    EXPECT_EQ(filter.visited.size(), 7u * 10u + 6u);
    EXPECT_EQ(filter.visited.back(), std::make_pair(5, 7));
    // A failed pixel leaves the run without the "end" event, unlike an abort, which still ends
    // with it.
    EXPECT_EQ(io.events, (std::vector<std::string>{"title Post Filtering", "start"}));
}

TEST(PostFilterCommandTest, RunsPrepareLoopFinishOverTheWholeFrame) {
    Frame frame(Resolution(3, 2));
    std::vector<LayerObserver*> observers;
    // The test keeps the pointer to read the records after execute, so the command has to stay in
    // scope until the checks are done.
    auto* filter = new RecordingFilter;
    PostFilterCommand command(filter);
    EXPECT_EQ(command.getName(), "Post Filter");
    EXPECT_EQ(command.getLogLevel(), 32u);
    EXPECT_FALSE(command.runsAfterError());
    RecordingIO io;
    EXPECT_TRUE(command.execute(frame, observers, io));
    EXPECT_EQ(filter->calls, (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_EQ(filter->visited.size(), 6u);
    EXPECT_EQ(filter->visited.back(), std::make_pair(2, 1));
}

TEST(PostFilterCommandTest, FailuresSkipFinish) {
    Frame frame(Resolution(4, 4));
    std::vector<LayerObserver*> observers;
    {
        auto* filter = new RecordingFilter;
        filter->prepareResult = false;
        PostFilterCommand command(filter);
        RecordingIO io;
        EXPECT_FALSE(command.execute(frame, observers, io));
        EXPECT_EQ(filter->calls, std::vector<std::string>{"prepare"});
        EXPECT_TRUE(filter->visited.empty());
        // Not even the title is set, because the loop is never entered when prepare fails.
        EXPECT_TRUE(io.events.empty());
    }
    {
        // An abort asked for in the middle of row 1 lets the row finish.
        auto* filter = new RecordingFilter;
        RecordingIO io;
        filter->io = &io;
        filter->abortAt = {1, 1};
        PostFilterCommand command(filter);
        zrtest::StdoutCapture out;
        EXPECT_FALSE(command.execute(frame, observers, io));
        EXPECT_EQ(out.text(), "[PROGRESS] Post filtering aborted\n");
        // Rows 0 and 1 of four pixels each: the request made at (1, 1) takes effect only between
        // rows.
        EXPECT_EQ(filter->visited.size(), 8u);
        EXPECT_EQ(filter->calls, std::vector<std::string>{"prepare"});
        EXPECT_EQ(io.events.back(), "end");
    }
}

} // namespace
} // namespace zr
