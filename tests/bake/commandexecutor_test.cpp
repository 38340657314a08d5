/*
 * Runs a CommandExecutor over fake plain and frame commands and checks what it ran, logged,
 * reported and deleted. The fakes write their runs and destructions to a shared Journal,
 * RecordingIO keeps the progress calls, and RunStatistics gains a node for each command that ran;
 * the tests compare these with exact ordered lists. The fixture opens a pass and a target first,
 * because the command nodes are looked up beneath them. Where deletions matter, the executor lives
 * in an inner block, so that it is gone before the journal is compared.
 */
#include "bake/commandexecutor.h"

#include "baketest.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace zr;
using zrtest::RecordingIO;

namespace {

// Shared log of what the fake commands did, destructions included.
struct Journal {
    // Entries read "run NAME" or "delete NAME"; a run of a frame command also carries " observers
    // N".
    std::vector<std::string> events;
};

class FakeCommand : public CommandInterface {
public:
    // The journal is held by reference and written to again on destruction, so it must outlive the
    // executor that holds the command.
    FakeCommand(Journal& journal, const std::string& name, uint32_t level, bool runAfterError, bool succeeds)
        : CommandInterface(name, level, runAfterError), m_journal(journal), m_succeeds(succeeds)
    {
    }
    ~FakeCommand() override { m_journal.events.push_back("delete " + getName()); }

    bool execute(RenderIOInterface&) override
    {
        // Logged before the result is returned, so a command that fails still shows up as run.
        m_journal.events.push_back("run " + getName());
        return m_succeeds;
    }

private:
    Journal& m_journal;
    bool m_succeeds;
};

class FakeFrameCommand : public FrameCommand {
public:
    FakeFrameCommand(Journal& journal, const std::string& name, uint32_t level, bool runAfterError, bool succeeds)
        : FrameCommand(name, level, runAfterError), m_journal(journal), m_succeeds(succeeds)
    {
    }
    ~FakeFrameCommand() override { m_journal.events.push_back("delete " + getName()); }

    bool execute(Frame&, std::vector<LayerObserver*>& observers, RenderIOInterface&) override
    {
        // The observer count lets a test tell a passed observer (1) from a null one (0).
        m_journal.events.push_back("run " + getName() + " observers " + std::to_string(observers.size()));
        return m_succeeds;
    }

private:
    Journal& m_journal;
    bool m_succeeds;
};

// Ignores every notification; the test only needs it to be counted in the observer list.
class NoObserver : public LayerObserver {
public:
    void attach(Layer*) override {}
    void notify(const Region&, const Color*, int32_t, const std::string&) override {}
    void notify(const Region&, const float*, uint32_t, int32_t, const std::string&) override {}
    void synchronize(LayerT<Color>*) override {}
};

class CommandExecutorTest : public ::testing::Test {
protected:
    CommandExecutorTest() : statistics("run")
    {
        // The tests match INFO, BENCH and ERROR lines in the captured output, so all three levels
        // have to be on.
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_BENCH | LOG_ERROR, true);
        statistics.beginPass("pass");
        statistics.beginTarget("target");
    }

    std::vector<std::string> commandNames() const
    {
        std::vector<std::string> names;
        // Goes through the first pass and its first target, the two opened by the fixture. A
        // missing node makes at() throw instead of reading out of bounds.
        for (const StatisticsNode* command : statistics.getRun().children.at(0)->children.at(0)->children)
            names.push_back(command->name);
        return names;
    }

    Journal journal;
    RecordingIO io;
    RunStatistics statistics;
};

// A fails; B is skipped after it; C still runs, logging at its own level.
TEST_F(CommandExecutorTest, FailureSkipsAllButRunAfterErrorCommands)
{
    std::string out;
    {
        CommandExecutor executor;
        executor.addCommand(new FakeCommand(journal, "A", LOG_INFO, false, false));
        executor.addCommand(new FakeCommand(journal, "B", LOG_INFO, false, true));
        executor.addCommand(new FakeCommand(journal, "C", LOG_BENCH, true, true));
        zrtest::StdoutCapture capture;
        // The result is true although A fails; the failure is reported through hasFailed()
        // instead.
        EXPECT_TRUE(executor.execute(io, statistics));
        out = capture.text();
        EXPECT_TRUE(executor.hasFailed());
    }
    // B never runs, yet it is deleted with the others, in the order they were added.
    EXPECT_EQ(journal.events,
        (std::vector<std::string>{"run A", "run C", "delete A", "delete B", "delete C"}));
    EXPECT_NE(out.find("[ERROR]    Error executing command A, aborting\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("command B"), std::string::npos) << out;
    // The duration varies from run to run, so only its digit pattern is matched.
    EXPECT_TRUE(std::regex_search(out,
        std::regex(R"(\[BENCH\]    Successfully executed command C \(execution time \d\d:\d\d:\d\d\.\d\d\)\n)")))
        << out;
    // A skipped command leaves no statistics node, while the failed A keeps its own.
    EXPECT_EQ(commandNames(), (std::vector<std::string>{"A", "C"}));
    // One start and end pair each for A and C, none for B, then a single finish for the whole
    // list. Plain commands set no title.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"start", "end", "start", "end", "finished"}));
}

// With nothing left to skip after the failure, the run must still report the failure, signal the
// finish and keep a node for B.
TEST_F(CommandExecutorTest, FailureOfTheLastCommandStillFinishes)
{
    CommandExecutor executor;
    executor.addCommand(new FakeCommand(journal, "A", LOG_INFO, false, true));
    executor.addCommand(new FakeCommand(journal, "B", LOG_INFO, false, false));
    EXPECT_TRUE(executor.execute(io, statistics));
    EXPECT_TRUE(executor.hasFailed());
    EXPECT_EQ(io.calls.back(), "finished");
    EXPECT_EQ(commandNames(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(CommandExecutorTest, EmptyListsOnlyFinish)
{
    CommandExecutor executor;
    Frame frame(Resolution(4, 4));
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(executor.execute(io, statistics));
    EXPECT_TRUE(executor.executeFrameCommands(frame, nullptr, io, statistics));
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(executor.hasFailed());
    // One finish from each of the two calls, with no start or end because no command ran.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"finished", "finished"}));
    EXPECT_TRUE(statistics.getRun().children.at(0)->children.at(0)->children.empty());
}

// Frame lists title each command's progress and hand on the observer, or an
// empty list for none; frame commands die before plain ones.
TEST_F(CommandExecutorTest, FrameCommandsGetTitlesAndObservers)
{
    Frame frame(Resolution(4, 4));
    NoObserver observer;
    std::string out;
    {
        CommandExecutor executor;
        executor.addCommand(new FakeCommand(journal, "plain", LOG_INFO, false, true));
        executor.addFrameCommand(new FakeFrameCommand(journal, "Texture Bake", LOG_INFO, false, true));
        executor.addFrameCommand(new FakeFrameCommand(journal, "Post Filter", LOG_BENCH, false, true));
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(executor.executeFrameCommands(frame, &observer, io, statistics));
        // Running the same list again shows that the commands survive a run; each is deleted just
        // once, with the executor.
        EXPECT_TRUE(executor.executeFrameCommands(frame, nullptr, io, statistics));
        out = capture.text();
        EXPECT_FALSE(executor.hasFailed());
    }
    // The plain command never runs, as only the frame list is executed. It is deleted last
    // although it was added first.
    EXPECT_EQ(journal.events,
        (std::vector<std::string>{"run Texture Bake observers 1", "run Post Filter observers 1",
            "run Texture Bake observers 0", "run Post Filter observers 0", "delete Texture Bake",
            "delete Post Filter", "delete plain"}));
    EXPECT_EQ(io.calls,
        (std::vector<std::string>{"title Texture Bake", "start", "end", "title Post Filter", "start", "end",
            "finished", "title Texture Bake", "start", "end", "title Post Filter", "start", "end", "finished"}));
    EXPECT_NE(out.find("[INFO]     Successfully executed command Texture Bake"), std::string::npos) << out;
    EXPECT_NE(out.find("[BENCH]    Successfully executed command Post Filter"), std::string::npos) << out;
}

TEST_F(CommandExecutorTest, FrameFailureSkipsLaterCommands)
{
    Frame frame(Resolution(4, 4));
    CommandExecutor failing;
    failing.addFrameCommand(new FakeFrameCommand(journal, "render", LOG_INFO, false, false));
    failing.addFrameCommand(new FakeFrameCommand(journal, "filter", LOG_BENCH, false, true));
    failing.executeFrameCommands(frame, nullptr, io, statistics);
    EXPECT_TRUE(failing.hasFailed());
    // The executor is still alive here, so the journal holds no deletions yet.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"run render observers 0"}));
    // The skipped filter gets no title and no start or end.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"title render", "start", "end", "finished"}));
}

} // namespace
