/*
 * Checks the base classes of render commands through minimal subclasses: the constructor's values
 * come back from the getters, and a command that does not override the execute taking only an IO
 * object fails with a message naming it.
 */
#include "platform/renderio.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zr::CommandInterface;
using zr::FrameCommand;
using zr::RenderIOInterface;

// Does nothing except remember an abort, which is enough to satisfy the interface.
class NullIO : public RenderIOInterface {
public:
    bool isAborted() override { return aborted; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override { aborted = true; }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    bool aborted = false;
};

class PlainCommand : public CommandInterface {
public:
    PlainCommand()
        : CommandInterface("Emit Photons", 16, true)
    {
    }
};

// Overrides only the execute that takes a frame and observers. Running it through the base class
// with just an IO object still reaches the default.
class FilterCommand : public FrameCommand {
public:
    FilterCommand()
        : FrameCommand("Edge Dilation", 32, false)
    {
    }
    bool execute(zr::Frame&, std::vector<zr::LayerObserver*>&, RenderIOInterface&) override { return true; }
};

// The two commands differ in all three values, so a getter returning a constant would fail.
TEST(CommandInterfaceTest, ConstructorStoresNameLevelAndFlag)
{
    const PlainCommand plain;
    EXPECT_EQ(plain.getName(), "Emit Photons");
    EXPECT_EQ(plain.getLogLevel(), 16u);
    EXPECT_TRUE(plain.runsAfterError());
    const FilterCommand filter;
    EXPECT_EQ(filter.getName(), "Edge Dilation");
    EXPECT_EQ(filter.getLogLevel(), 32u);
    EXPECT_FALSE(filter.runsAfterError());
}

TEST(CommandInterfaceTest, UnimplementedIoExecuteFailsWithUntaggedLine)
{
    NullIO io;
    std::unique_ptr<CommandInterface> commands[] = {
        std::make_unique<PlainCommand>(),
        std::make_unique<FilterCommand>(), // run in a plain list
    };
    for (const auto& cmd : commands) {
        // A new capture for each command keeps the previous message out of the comparison.
        zrtest::StdoutCapture out;
        const bool ok = cmd->execute(io);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.text(), "::execute(RenderIOInterface& io) not implemented for " + cmd->getName() + "\n");
    }
}

} // namespace
