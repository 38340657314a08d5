/*
 * Runs a frame-command list on a second thread while the calling thread stays in the observer's
 * refresh. The thread object only borrows its pointers; runFrameCommands joins before returning,
 * which keeps them valid throughout.
 */
#include "bake/rendercmdthread.h"

#include "bake/commandexecutor.h"
#include "frame/layer.h"
#include "platform/benchmark.h"

namespace zr {

RenderCmdThread::RenderCmdThread(LayerObserver* observer, RenderIOInterface* io, CommandExecutor* executor,
    Frame* frame, RunStatistics* statistics)
    : ZRThread(&m_threadData), m_observer(observer), m_io(io), m_executor(executor), m_frame(frame),
      m_statistics(statistics)
{
    m_threadData.benchmarks = createThreadBenchmarks();
}

RenderCmdThread::~RenderCmdThread() { join(); }

void RenderCmdThread::run() { m_executor->executeFrameCommands(*m_frame, m_observer, *m_io, *m_statistics); }

void runFrameCommands(CommandExecutor& executor, Frame& frame, LayerObserver& observer, RenderIOInterface& io,
    RunStatistics& statistics)
{
    RenderCmdThread thread(&observer, &io, &executor, &frame, &statistics);
    // If no thread can be started, the list runs here to its end, before the refresh is entered.
    if (!thread.start()) {
        noteStartedThreads(0, 1);
        thread.runHere();
    }
    observer.refresh();
    thread.join();
}

} // namespace zr
