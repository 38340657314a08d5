/*
 * Bakes the current render pass, or runs one GI prepass, at the vertices of a list of instances.
 * Both routes build a thread record, a sample set and a command list, and hand the list to
 * runList. A bake then exports the set's buffers into a new point cloud for the caller, while a
 * prepass returns only its status. A bake reads currentPass, which must be set, and a prepass
 * reads prepassIndex.
 */
#include "bake/vertexrender.h"

#include "bake/commandexecutor.h"
#include "bake/vertexbakeshadeoperator.h"
#include "config/assignvisitor.h"
#include "gi/gimanagerimpl.h"
#include "passes/outputmapper.h"
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "pointcloud/arraysamples.h"
#include "scene/extradata.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexexport.h"
#include "tilerender/vertexfilters.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"

namespace zr {

VertexRenderBase::VertexRenderBase(Scene* scene_, const FrameSettingsBase& frame, const ADSSettingsBase& adsCopy,
    const GISettingsBase& gi, const RenderSettingsBase& render, RenderIOInterface* io_,
    const VertexBakeSettingsBase& vertexBake, IntersectionExtraDataRegistry* registry, RunStatistics* statistics,
    GatherEventHandler* gatherEvents, CameraFallbackLog fallbackLog, const std::set<std::string>& excludeNames)
    : PointRenderBase<HLVertexRender>(scene_, frame, adsCopy, gi, render, io_, registry, statistics, gatherEvents,
          fallbackLog, excludeNames)
{
    // The visitor copies member by member, because the language may not copy a record. Later
    // changes to the caller's settings do not reach this object.
    ZRCAssignVisitor copy(&vertexBake);
    vertexBakeSettings.accept(copy);
}

uint32_t VertexRenderBase::getNumPrepasses() { return giManager->getNumVertexPrepasses(); }

CommandInterface* VertexRenderBase::createFinalize(PassThreadData* record)
{
    return giManager->createVertexFinalize(uint32_t(prepassIndex), record);
}

uint32_t VertexRenderBase::passChannels() const
{
    // Needs a current pass. A mapper of size 12 gives 12 values per vertex; without a mapper the 4
    // matches the four floats that VertexBakeShadeOperator writes.
    const WideOutputMapper* mapper = currentPass->getWideOutputMapper();
    return mapper ? mapper->getSize() : 4;
}

uint32_t VertexRenderBase::bakeVertices(const std::vector<const Instance*>& instances,
    const VertexSampleGenerator& generator, const std::string& title, const std::string& name, PointCloud*& result)
{
    result = nullptr;
    const uint32_t channels = passChannels();
    IntersectionExtraDataManager manager(extraDataRegistry, currentPass ? &currentPass->extraDataNames : nullptr);
    RenderExtraData localData;
    std::unique_ptr<PassThreadData> record = newRecord(currentPass, &manager, &localData);
    currentPass->prepare(*scene);

    // The commands below receive pointers to this set and to other locals, so the list has to run
    // before the function returns.
    VertexSampleSet set;
    createVertexSampleSet(set, instances, false, channels, &vertexBakeSettings.vertexBakeSamplingOptions);
    VertexBakeShadeOperator shade(giManager->gatherEventHandler);
    CommandExecutor executor;
    executor.addCommand(new VertexBakeCommand(&set, &generator, &shade, record.get(), &vertexBakeSettings,
        extraDataRegistry, title, name));
    // The order of the commands matters: the filter is added while the buffers still have the full
    // channel count, and the RNM reduction, which changes that count, comes last.
    if (vertexBakeSettings.filter.value) {
        executor.addCommand(new VertexFilterCommand(&set, &vertexBakeSettings,
            int32_t(frameSettings.renderThreads.value), "Filtering Vertex Colors"));
    }
    if (vertexBakeSettings.vertexBakeComponents.rnmSettings.monochrome.value && currentPass->name == "tpRnm")
        executor.addCommand(new RNMAverageMaxVertexFilterCommand(&set, "Applying RNM Average/Max filter"));
    const uint32_t status = runList(executor, *record);
    // Read after the list has run, when the integrators have done their work for this bake.
    addIntegratorStatistics(*giManager, *runStatistics);

    // The RNM reduction leaves 8 values per vertex, but only where it ran:
    // the cloud takes what the buffers hold, never more.
    uint64_t values = channels;
    // The first buffer's count stands for the whole set. With 12 channels and the reduction run,
    // this turns 12 into 8; without the reduction it stays 12, and with no buffers the pass's own
    // count is kept.
    if (!set.buffers.empty())
        values = set.buffers.begin()->second.channelCount;
    auto* cloud = new FloatArrayPointCloud(uint32_t(values));
    exportVertexColorsToPointCloud(set, cloud);
    // The caller gets the cloud whatever the status says, and nothing here deletes it.
    result = cloud;
    return status;
}

uint32_t VertexRenderBase::prepassVertices(const std::vector<const Instance*>& instances)
{
    VertexBakeSampleGenerator generator(vertexBakeSettings, *extraDataRegistry);
    // The prepass runs with this local pass in its record instead of currentPass, so the extra
    // data names come from it too.
    NullRenderPass pass;
    IntersectionExtraDataManager manager(extraDataRegistry, &pass.extraDataNames);
    RenderExtraData localData;
    std::unique_ptr<PassThreadData> record = newRecord(&pass, &manager, &localData);
    VertexSampleSet set;
    createVertexSampleSet(set, instances, true, 0, &vertexBakeSettings.vertexBakeSamplingOptions);
    CommandExecutor executor;
    // The manager may return null for this prepass; the list then runs without a command and its
    // status is returned as usual.
    if (CommandInterface* prepass = giManager->createVertexPrepass(uint32_t(prepassIndex), record.get(),
            extraDataRegistry, &set, &generator, &vertexBakeSettings))
        executor.addCommand(prepass);
    return runList(executor, *record);
}

} // namespace zr
