/*
 * Runs a point bake as one command on a group of threads. The calling thread begins the operator
 * and the progress display, resets the queue, starts the bake threads and then polls until the
 * poll ends, by completion or abort. execute only reads the thread count from the frame settings
 * and leaves the work to bake. Queue, operator and settings are shared by the threads, so they
 * must stay alive until the last join.
 */
#include "bake/pointcloudbakecommand.h"

#include "platform/log.h"
#include "schema/framesettings.h"
#include "shading/passthreaddata.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/pointcloudbakethread.h"
#include "tilerender/vertexbakeoperator.h"
#include "tilerender/workerthreaddata.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zr {

namespace {

// Between two looks at the queue and the reporter's abort.
constexpr float POLL_SECONDS = 0.25f;

} // namespace

PointCloudBakeCommand::PointCloudBakeCommand(BakeWorkQueue* queue_, const PointCloudBakeSettingsBase* bakeSettings_,
    VertexBakeOperator* bakeOperator_, PassThreadData* threadData_, IntersectionExtraDataRegistry* registry_,
    const std::string& progressTitle_, const std::string& name)
    : CommandInterface(name, LOG_INFO, false), queue(queue_), bakeSettings(bakeSettings_),
      bakeOperator(bakeOperator_), threadData(threadData_), registry(registry_), progressTitle(progressTitle_)
{
}

bool PointCloudBakeCommand::execute(RenderIOInterface& io)
{
    return bake(io, checkedRenderThreads(int64_t(threadData->frameSettings->renderThreads.value)));
}

bool PointCloudBakeCommand::bake(RenderIOInterface& io, int32_t threadCount)
{
    // The operator is begun before a thread exists and ended after the last is joined, so no bake
    // thread runs outside that span.
    bakeOperator->begin(uint64_t(queue->getTotal()));
    io.setProgressTitle(progressTitle);
    io.startProgress();
    queue->reset();

    // No thread would leave the queue full and the poll endless, deaf to
    // an abort: at least one runs.
    const int32_t count = std::max(threadCount, 1);
    std::vector<std::unique_ptr<PointCloudBakeThread>> threads;
    threads.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        threads.emplace_back(
            new PointCloudBakeThread(uint32_t(i), queue, bakeSettings, bakeOperator, *threadData, registry));
    }
    startThreads(threads);
    // The result is kept rather than returned at once: after an abort too, the threads must be
    // joined and deleted and the progress and operator ended.
    const bool result = pollBakeProgress(*queue, io, POLL_SECONDS);
    joinThreads(threads);
    for (auto& thread : threads) {
        // release gives up ownership first, or the unique_ptr would delete the thread a second
        // time.
        joinAndDeleteBakingThread(thread.release(), *threadData);
    }
    io.endProgress();
    bakeOperator->end();
    return result;
}

CommandInterface* createPointCloudBakeCommand(BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    VertexBakeOperator* bakeOperator, PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
    const std::string& progressTitle, const std::string& name)
{
    return new PointCloudBakeCommand(queue, bakeSettings, bakeOperator, threadData, registry, progressTitle, name);
}

} // namespace zr
