// Runs a render's lists of commands with one set of rules: each command is
// timed, entered in the run statistics, bracketed by progress calls and
// logged; after a failure only commands that insist on it still run.
#pragma once

#include <vector>

namespace zr {

class CommandInterface;
class Frame;
class FrameCommand;
class LayerObserver;
class RenderIOInterface;
class RunStatistics;

class CommandExecutor {
public:
    CommandExecutor() = default;
    // Deletes every frame command, then every plain command.
    virtual ~CommandExecutor();
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // Takes ownership; commands are never null.
    void addCommand(CommandInterface* command);
    void addFrameCommand(FrameCommand* command);

    // Runs the plain commands in order, then tells io the list has finished.
    // Always true: failures are logged and kept in hasFailed().
    bool execute(RenderIOInterface& io, RunStatistics& statistics);
    // Runs the frame commands on the frame; a null observer hands every
    // command an empty observer list.
    bool executeFrameCommands(Frame& frame, LayerObserver* observer, RenderIOInterface& io,
        RunStatistics& statistics);

    // True when a command of the last run failed, so the render can tell a
    // failed list from a finished one.
    bool hasFailed() const { return m_failed; }

    const std::vector<CommandInterface*>& getCommands() const { return m_commands; }
    const std::vector<FrameCommand*>& getFrameCommands() const { return m_frameCommands; }

private:
    std::vector<CommandInterface*> m_commands;
    std::vector<FrameCommand*> m_frameCommands;
    bool m_failed = false;
};

} // namespace zr
