// The progress and abort interface, and the commands that renders run
// against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class Frame;
class LayerObserver;

// Progress reporting and abort polling. Shared by the command thread, the
// main thread's preview loop and worker threads, so implementations make
// every operation thread-safe.
class RenderIOInterface {
public:
    RenderIOInterface() = default;
    virtual ~RenderIOInterface() = default;

    // True once an abort has been requested; nothing clears it.
    virtual bool isAborted() = 0;
    // True between setFinished() and the next clearFinished().
    virtual bool isFinished() = 0;
    virtual void setProgressTitle(const std::string& title) = 0;
    // Kept so the operations keep their order; nothing calls it.
    virtual void reserved1() = 0;
    // The unit of work named by the last title begins.
    virtual void startProgress() = 0;
    // The unit of work has ended, successfully or not.
    virtual void endProgress() = 0;
    // Completed share of the current unit, 0 to 1.
    virtual void setProgress(float fraction) = 0;
    virtual void abort() = 0;
    // A list of commands has run to its end.
    virtual void setFinished() = 0;
    // Called before the next list starts, so the preview loop waits again.
    virtual void clearFinished() = 0;
    // Kept so the operations keep their order; nothing calls it.
    virtual void reserved2() = 0;
    // Waits at most `seconds` for setFinished() or an abort, returning at
    // once when either has happened. This one sleeps the whole time.
    virtual void waitForFinish(float seconds);
};

// A named unit of work run by the command executor.
class CommandInterface {
public:
    // logLevel: the log level bit of the executor's success message.
    // runAfterError: still run when an earlier command of the list failed.
    CommandInterface(const std::string& name, uint32_t logLevel, bool runAfterError);
    virtual ~CommandInterface() = default;

    // True for success. The base writes a "not implemented" line to standard
    // output and fails; frame commands keep it, so running one in a list of
    // plain commands fails visibly.
    virtual bool execute(RenderIOInterface& io);

    const std::string& getName() const { return m_name; }
    uint32_t getLogLevel() const { return m_logLevel; }
    bool runsAfterError() const { return m_runAfterError; }

private:
    std::string m_name;
    bool m_runAfterError;
    uint32_t m_logLevel;
};

// Copies of a target's layers that exist beside them for a while: of the
// layer a command works on, of "Z" and of "MV".
struct LayerCopies {
    uint32_t layer = 0;
    uint32_t depth = 0;
    uint32_t motion = 0;
};

// A command that works on a frame: rendering a region, or a post filter.
class FrameCommand : public CommandInterface {
public:
    FrameCommand(const std::string& name, uint32_t logLevel, bool runAfterError)
        : CommandInterface(name, logLevel, runAfterError)
    {
    }

    using CommandInterface::execute;
    // observers: the layer observers to attach to every layer written (the
    // preview's observer, or none).
    virtual bool execute(Frame& frame, std::vector<LayerObserver*>& observers, RenderIOInterface& io) = 0;
    // The copies of the frame's layers the command adds while it runs (a
    // filter's temporary layers), counted before a target reserves any
    // layer; none by default.
    virtual LayerCopies layerCopies() const { return LayerCopies(); }
};

} // namespace zr
