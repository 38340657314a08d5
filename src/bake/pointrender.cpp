/*
 * Holds the state and control flow that the vertex and point-cloud renders share. The constructor
 * copies the settings, settles the camera, then builds the GI manager, the grid and the GI
 * emission in that order, since each step uses the ones before. Afterwards a caller walks
 * prepasses with resetPrepasses and nextPrepass, and passes with beginPasses and nextPass; both
 * walks share targetIndex, which each step sets back to -1. Commands run on the calling thread
 * with a pass-thread record whose ray count goes into the run statistics.
 */
#include "bake/pointrender.h"

#include "bake/commandexecutor.h"
#include "config/assignvisitor.h"
#include "gi/gimanagerimpl.h"
#include "intersect/completegrid.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/runstatistics.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"

#include <algorithm>
#include <deque>

namespace zr {

template <class Family>
PointRenderBase<Family>::PointRenderBase(Scene* scene_, const FrameSettingsBase& frame,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    RenderIOInterface* io_, IntersectionExtraDataRegistry* registry, RunStatistics* statistics,
    GatherEventHandler* gatherEvents, CameraFallbackLog fallbackLog, const std::set<std::string>& excludeNames)
    : scene(scene_), extraDataRegistry(registry), io(io_), runStatistics(statistics)
{
    // The rest of the render reads these copies, so the camera name replaced below changes this
    // render only and leaves the caller's settings alone.
    assignSettings(frameSettings, frame);
    assignSettings(adsSettings, adsCopy);
    assignSettings(giSettings, gi);
    assignSettings(renderSettings, render);

    // Later lookups by name find the camera that stands in.
    const Camera* camera = scene->findCamera(frameSettings.cameraName.value);
    // With "camA" configured but absent and "persp" first in the scene, the copy's name becomes
    // "persp". In a scene without cameras the pointer stays null, an error is logged and
    // construction goes on.
    if (!camera && scene->getCameraCount() > 0) {
        camera = scene->getCamera(0);
        const char* configured = frameSettings.cameraName.value.c_str();
        // Silent matches neither branch: nothing is logged, but the name is still replaced.
        if (fallbackLog == CameraFallbackLog::OneLine) {
            logMessage(LOG_WARNING, 6, "Camera %s not found, using camera %s instead!", configured,
                camera->getName().c_str());
        } else if (fallbackLog == CameraFallbackLog::TwoLines) {
            logMessage(LOG_WARNING, 6, "Camera %s not found", configured);
            logMessage(LOG_WARNING, 6, "Using camera %s instead!", camera->getName().c_str());
        }
        frameSettings.cameraName.value = camera->getName();
    } else if (!camera) {
        logMessage(LOG_ERROR, 6, "Camera %s not found, Failed!", frameSettings.cameraName.value.c_str());
    }

    // Made before the grid check can return early, because lightSet and finishPrepasses use the
    // manager without a null check. The emission commands below need it too.
    giManager = new GIManagerImpl(scene, giSettings, gatherEvents, renderSettings.shadowsIgnoreLightLinks.value);
    giManager->gatherEventHandler->fireEvent(RenderBegin);
    // A box too large for rays to cross is refused before the grid, whose
    // build over it would be all the run's time and memory.
    if (!sceneDiagonalIsFinite(*scene))
        return;
    // An empty exclusion set is passed as null, and a thread setting of 0 becomes 1.
    ads = createCompleteGrid(*scene, adsSettings, io, uint8_t(gatherEvents->gatherCallbacksRegistered()), nullptr,
        excludeNames.empty() ? nullptr : &excludeNames, std::max(1u, frameSettings.renderThreads.value));
    runEmissionCommands(camera);
}

template <class Family>
PointRenderBase<Family>::~PointRenderBase()
{
    // Either pointer may be deleted while null, as ads is after a refused scene box.
    delete giManager;
    delete ads;
}

template <class Family>
bool PointRenderBase<Family>::gridIsUsable() const
{
    return ads && ads->isUsable();
}

template <class Family>
LightSet* PointRenderBase<Family>::lightSet() const
{
    // A manager without GI keeps no light set of its own: the scene's
    // lights shade as they are.
    return giManager->renderLightSet ? giManager->renderLightSet : scene->getLightSet();
}

template <class Family>
const Camera* PointRenderBase<Family>::findCamera() const
{
    return scene->findCamera(frameSettings.cameraName.value);
}

template <class Family>
std::unique_ptr<PassThreadData> PointRenderBase<Family>::newRecord(RenderPass* pass,
    IntersectionExtraDataManager* manager, RenderExtraData* data)
{
    // The camera is looked up by name for every record; this finds the fallback camera because the
    // constructor wrote its name into frameSettings.
    return std::unique_ptr<PassThreadData>(new PassThreadData(ads, pass, &renderSettings, lightSet(), giManager,
        findCamera(), manager, &frameSettings, data, false));
}

template <class Family>
void PointRenderBase<Family>::runEmissionCommands(const Camera* camera)
{
    NullRenderPass pass;
    // The emission commands are created with this record's address, so it has to outlive the loop
    // that runs them. They share it, which is why its rays are added once, after the loop.
    PassThreadData record(ads, &pass, &renderSettings, lightSet(), giManager, camera, nullptr, &frameSettings,
        &extraData, false);
    std::deque<CommandInterface*> queue;
    giManager->addEmissionCommands(&record, extraDataRegistry, queue);
    if (queue.empty())
        return;
    runStatistics->beginPass("Null");
    runStatistics->beginTarget("Null");
    while (!queue.empty()) {
        // Owns the command for one turn of the loop, so it is deleted before the next one starts.
        std::unique_ptr<CommandInterface> command(queue.front());
        queue.pop_front();
        runStatistics->beginCommand(command->getName());
        command->execute(*io);
    }
    runStatistics->addRayCounter(record.rayCounter);
}

template <class Family>
uint32_t PointRenderBase<Family>::runList(CommandExecutor& executor, PassThreadData& record)
{
    executor.execute(*io, *runStatistics);
    // Rays are counted before the outcome is looked at, so an aborted or failed list still adds
    // what it traced.
    runStatistics->addRayCounter(record.rayCounter);
    // Abort is tested first: a list that was both aborted and failed reports RENDER_ABORTED.
    if (io->isAborted())
        return RENDER_ABORTED;
    return executor.hasFailed() ? RENDER_FAILED : RENDER_OK;
}

template <class Family>
void PointRenderBase<Family>::resetPrepasses()
{
    // Starts one before the first prepass, as nextPrepass increments before it tests. With two
    // prepasses the calls give index 0, then 1, then return false at 2.
    prepassIndex = -1;
    cacheEnd.restart();
}

template <class Family>
bool PointRenderBase<Family>::nextPrepass()
{
    ++prepassIndex;
    targetIndex = -1;
    if (prepassIndex >= int32_t(this->getNumPrepasses()))
        return false;
    runStatistics->beginPass("GI Prepass");
    return true;
}

template <class Family>
uint32_t PointRenderBase<Family>::runPrepassStep()
{
    NullRenderPass pass;
    // Declared before the executor, so it is destroyed after it and stays valid as long as the
    // executor holds the finalize command.
    std::unique_ptr<PassThreadData> record = newRecord(&pass, nullptr, &extraData);
    CommandInterface* finalize = createFinalize(record.get());
    // A prepass without a finalize command is no error; it counts as done.
    if (!finalize)
        return RENDER_OK;
    CommandExecutor executor;
    executor.addCommand(finalize);
    return runList(executor, *record);
}

template <class Family>
uint32_t PointRenderBase<Family>::finishPrepasses()
{
    // One result serves twice: it is handed to cacheEnd and decides between RENDER_OK and
    // RENDER_FAILED.
    const bool logged = giManager->logIntegrators();
    if (giManager->settings.renderGIPrepassOnly.value)
        addIntegratorStatistics(*giManager, *runStatistics);
    cacheEnd.finish(logged);
    return logged ? RENDER_OK : RENDER_FAILED;
}

template <class Family>
void PointRenderBase<Family>::endRender()
{
    cacheEnd.fire(*giManager->gatherEventHandler);
}

template <class Family>
void PointRenderBase<Family>::beginPasses()
{
    // Needs a non-null pass map, unlike getNumPasses, which reads null as zero passes. Call it
    // before the first nextPass, which would otherwise compare an unset iterator.
    passIterator = passes->begin();
}

template <class Family>
RenderPass* PointRenderBase<Family>::nextPass()
{
    if (passIterator == passes->end())
        return nullptr;
    // currentPass is set only when a pass is found, so after the walk ends it still points to the
    // last one.
    currentPass = passIterator->second;
    ++passIterator;
    targetIndex = -1;
    runStatistics->beginPass(currentPass->name);
    return currentPass;
}

template <class Family>
uint32_t PointRenderBase<Family>::getNumPasses()
{
    return passes ? uint32_t(passes->size()) : 0;
}

// The member definitions are visible only in this source, and the header declares these
// instantiations extern. Another Family needs a line in both places, or its users will not link.
template class PointRenderBase<HLVertexRender>;
template class PointRenderBase<HLPointCloudRender>;

} // namespace zr
