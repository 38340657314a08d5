/*
 * Both kinds of command list go through one helper that takes the command's own execute call as a
 * lambda, so the two loops differ only in arguments and in whether the command's name becomes the
 * progress title. Each run keeps its failure flag locally and stores it at the end, so a list can
 * be run again and starts out as not failed.
 */
#include "bake/commandexecutor.h"

#include "frame/layer.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "platform/timer.h"

namespace zr {

namespace {

// One command's turn: statistics entry, progress bracket, timing and the
// success or failure line. `run` executes the command itself; `title` also
// names the progress when set. Returns false when the command failed.
template <typename Run>
bool runOne(CommandInterface& command, bool earlierFailed, bool title, RenderIOInterface& io,
    RunStatistics& statistics, Run run, bool& skipped)
{
    Timer timer;
    timer.start(true);
    // A skipped command returns true but leaves no statistics entry, progress call or log line, so
    // callers must look at `skipped` before trusting the result.
    skipped = earlierFailed && !command.runsAfterError();
    if (skipped)
        return true;
    statistics.beginCommand(command.getName());
    if (title)
        io.setProgressTitle(command.getName());
    io.startProgress();
    bool ok = run();
    if (ok) {
        // The timer stops before the line is formatted because the line prints its time; the
        // failure line prints none.
        timer.stop();
        logMessage(command.getLogLevel(), 6, "Successfully executed command %s (execution time %s)",
            command.getName().c_str(), timer.format().c_str());
    } else {
        logMessage(LOG_ERROR, 6, "Error executing command %s, aborting", command.getName().c_str());
        timer.stop();
    }
    io.endProgress();
    return ok;
}

} // namespace

CommandExecutor::~CommandExecutor()
{
    for (FrameCommand* command : m_frameCommands)
        delete command;
    for (CommandInterface* command : m_commands)
        delete command;
}

void CommandExecutor::addCommand(CommandInterface* command) { m_commands.push_back(command); }

void CommandExecutor::addFrameCommand(FrameCommand* command) { m_frameCommands.push_back(command); }

bool CommandExecutor::execute(RenderIOInterface& io, RunStatistics& statistics)
{
    bool failed = false;
    for (CommandInterface* command : m_commands) {
        bool skipped = false;
        bool ok = runOne(*command, failed, false, io, statistics, [&] { return command->execute(io); }, skipped);
        // The flag is never cleared within a run: if the first command fails and a later one that
        // runs after errors succeeds, the list still counts as failed.
        if (!skipped && !ok)
            failed = true;
    }
    m_failed = failed;
    io.setFinished();
    return true;
}

bool CommandExecutor::executeFrameCommands(Frame& frame, LayerObserver* observer, RenderIOInterface& io,
    RunStatistics& statistics)
{
    std::vector<LayerObserver*> observers;
    if (observer)
        observers.push_back(observer);
    bool failed = false;
    for (FrameCommand* command : m_frameCommands) {
        bool skipped = false;
        bool ok = runOne(
            *command, failed, true, io, statistics, [&] { return command->execute(frame, observers, io); },
            skipped);
        if (!skipped && !ok)
            failed = true;
    }
    // Until here hasFailed() answers for the previous run.
    m_failed = failed;
    io.setFinished();
    return true;
}

} // namespace zr
