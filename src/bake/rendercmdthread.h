// The thread that runs a render's frame-command list, so that the main
// thread can keep the preview alive meanwhile.
#pragma once

#include "platform/thread.h"

namespace zr {

class CommandExecutor;
class Frame;
class LayerObserver;
class RenderIOInterface;
class RunStatistics;

class RenderCmdThread : public ZRThread {
public:
    // Borrows everything; does not start the thread.
    RenderCmdThread(LayerObserver* observer, RenderIOInterface* io, CommandExecutor* executor, Frame* frame,
        RunStatistics* statistics);
    // Joins first: the base would join only after these members are gone.
    ~RenderCmdThread() override;

    void run() override;
    const char* name() const { return "Oruna plugin render thread"; }

private:
    LayerObserver* m_observer;
    RenderIOInterface* m_io;
    CommandExecutor* m_executor;
    Frame* m_frame;
    TLSData m_threadData;
    RunStatistics* m_statistics;
};

// Runs the executor's frame commands on a render command thread while the
// calling thread stays in the observer's refresh; returns when the list
// has ended.
void runFrameCommands(CommandExecutor& executor, Frame& frame, LayerObserver& observer, RenderIOInterface& io,
    RunStatistics& statistics);

} // namespace zr
