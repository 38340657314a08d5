/*
 * Bakes by dressing a target's input points as a temporary shape and instance, queueing that
 * instance as the only source and running a command over the queue. After init() has accepted the
 * targets and outputs, nextTarget() must select a target before anything that reads the current
 * one. The bake then exports the queue's values to the output cloud, while the prepass runs
 * whatever command the GI manager supplies and exports nothing. Both change the scene's light link
 * table for the length of the call and put it back on return.
 */
#include "bake/hlpointcloudbakerender.h"

#include "bake/commandexecutor.h"
#include "bake/pointcloudbakecommand.h"
#include "bake/vertexbakeshadeoperator.h"
#include "config/assignvisitor.h"
#include "config/type.h"
#include "gi/gimanagerimpl.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/samplekinds.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "sceneio/materialconverter.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/unresolvedtexels.h"

#include <vector>

namespace zr {

namespace {

// The render flags of the point instance: every ray type sees it, though
// no ray can meet it (it is in no acceleration structure).
constexpr uint32_t POINT_INSTANCE_FLAGS = 0x4EDFF;

} // namespace

// The points of one target as a point shape and instance of their own,
// with the instance's light links entered in the light set for as long as
// the object lives.
class HLPointCloudBakeRender::PointTarget {
public:
    ~PointTarget()
    {
        // Set only by link(), so a build that failed early or had no light set leaves nothing to
        // undo. Otherwise the light set must outlive this object.
        if (!lights)
            return;
        // Back as it was: the point instance's entry goes, an entry that
        // stood in its place before comes back.
        lights->linkTable.resize(savedSize);
        // With 3 entries before and index 5, the table grew to 6 and the resize alone restores it.
        // With 6 before, the resize changes nothing and entry 5 is put back here.
        if (index < savedSize)
            lights->linkTable[index] = savedEntry;
    }

    // False, after the logged warning, when no placeholder material can be
    // had.
    bool build(Scene& scene, LightSet* lightSet, const PCBakeTargetBase& target, const PointCloud& input)
    {
        logMessage(LOG_VERBOSE, 6, "Baking point cloud from %s", target.input.value.c_str());
        MaterialConverterInterface* converter = scene.getMaterialConverter();
        MaterialInterface* material = converter ? converter->getMaterial("ZRDUMMYMATERIAL") : nullptr;
        // Tested before the vertex list is allocated, so this way out has nothing to release.
        if (!material) {
            logMessage(LOG_WARNING, 6, "Failed to create dummy material in point cloud baking");
            return false;
        }
        const size_t count = input.sampleCount();
        auto* list = new VertexList(count);
        std::vector<uint32_t> indices(count);
        for (size_t i = 0; i < count; ++i) {
            const PointSample* sample = input.samples[i];
            const auto* wexel = dynamic_cast<const WexelPointSample*>(sample);
            // Samples that are not wexels carry no normal here and get a zero one.
            list->setVertex(i, sample->position, wexel ? wexel->normal : Vec3<float>(0.0f, 0.0f, 0.0f));
            // Point i is vertex i. renderTarget() relies on this order when it copies the source
            // numbers back by position.
            indices[i] = uint32_t(i);
        }
        shape.reset(createPointShape("ZRDUMMYPOINTCLOUDSHAPE", list, indices, material));
        if (!shape)
            return false;
        instance.reset(new Instance("ZRDUMMYPOINTCLOUDINSTANCE", input.objectToWorld, shape.get(), material,
            RenderStats(POINT_INSTANCE_FLAGS)));
        // The scene's instance count serves as the index, but the instance is not added to the
        // scene. With 5 scene instances the points get 5, and so do the next target's while the
        // count stays the same.
        index = scene.getInstanceCount();
        instance->setIndex(index);
        sources.push_back(instance.get());
        if (lightSet)
            link(*lightSet, target);
        return true;
    }

    // The instance holds a plain pointer to the shape. Members are destroyed in reverse order, so
    // the shape must stay declared before the instance.
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    std::vector<const Instance*> sources;

private:
    void link(LightSet& lightSet, const PCBakeTargetBase& target)
    {
        lights = &lightSet;
        savedSize = lightSet.linkTable.size();
        // The old entry has to be saved before the table is resized or overwritten below.
        if (index < savedSize)
            savedEntry = lightSet.linkTable[index];
        // Growing from 3 entries to reach index 5 leaves entries 3 and 4 empty; only entry 5 is
        // filled.
        if (savedSize <= index)
            lightSet.linkTable.resize(size_t(index) + 1);
        const LightLinksBase& links = target.lightLinks;
        std::vector<bool>& bits = lightSet.linkTable[index];
        // One bit per light. With links disabled all bits start set and stay so; with links
        // enabled all start clear and the named lights are set below.
        bits.assign(lightSet.lights.size(), !links.enabled.value);
        if (!links.enabled.value)
            return;
        for (unsigned i = 0; i < links.lights.size(); ++i) {
            const auto* element = dynamic_cast<const ZRCType<std::string>*>(links.lights.at(int(i)));
            if (!element)
                continue;
            const LightSource* light = lightSet.findLight(element->value);
            if (!light) {
                logMessage(LOG_ERROR, 6, "Light '%s' could not be found when parsing light-links for '%s'",
                    element->value.c_str(), target.input.value.c_str());
                // An unknown light is logged and passed over; it does not fail the target.
                continue;
            }
            if (light->index < bits.size())
                bits[light->index] = true;
        }
        // With three lights and only light 1 named, the bits are 0 1 0, and excluding turns them
        // into 1 0 1. An empty list thus means no light, or every light when excluding.
        if (links.mode.getValue() == LightLinkMode::Excluding)
            bits.flip();
    }

    LightSet* lights = nullptr;
    uint32_t index = 0;
    size_t savedSize = 0;
    std::vector<bool> savedEntry;
};

HLPointCloudBakeRender::HLPointCloudBakeRender(Scene* scene_, const FrameSettingsBase& frame,
    const ADSSettingsBase& adsCopy, const GISettingsBase& gi, const RenderSettingsBase& render,
    RenderIOInterface* io_, const PointCloudBakeSettingsBase& bake, IntersectionExtraDataRegistry* registry,
    RunStatistics* statistics, GatherEventHandler* gatherEvents)
    : PointRenderBase<HLPointCloudRender>(scene_, frame, adsCopy, gi, render, io_, registry, statistics,
          gatherEvents, CameraFallbackLog::TwoLines, {})
{
    // The settings are copied into a member, so the caller's object is not needed after
    // construction.
    ZRCAssignVisitor copy(&bake);
    bakeSettings.accept(copy);
}

uint32_t HLPointCloudBakeRender::init(RenderPassMap* outputs)
{
    if (bakeSettings.targets.empty()) {
        logMessage(LOG_WARNING, 6, "No shapes to bake, aborting baking");
        return RENDER_FAILED;
    }
    passes = outputs;
    if (!passes || passes->empty()) {
        logMessage(LOG_WARNING, 6, "No output specified, aborting baking");
        return RENDER_FAILED;
    }
    if (!gridIsUsable()) {
        return RENDER_FAILED;
    }
    return RENDER_OK;
}

// Valid only after nextTarget() has returned true: the index is unchecked, and it lies past the
// end once the targets have run out.
const PCBakeTargetBase& HLPointCloudBakeRender::currentTarget() const
{
    return *static_cast<const PCBakeTargetBase*>(bakeSettings.targets.at(targetIndex));
}

bool HLPointCloudBakeRender::nextTarget(std::string& name)
{
    name.clear();
    // A negative index means that no target has been taken yet. With two targets the calls give 0,
    // 1 and then 2, which ends the loop.
    targetIndex = targetIndex < 0 ? 0 : targetIndex + 1;
    if (targetIndex >= int32_t(getNumTargets()))
        return false;
    name = currentTarget().input.value;
    runStatistics->beginTarget(name);
    return true;
}

uint32_t HLPointCloudBakeRender::getNumPrepasses() { return giManager->getNumPointCloudPrepasses(); }

uint32_t HLPointCloudBakeRender::getNumTargets() { return bakeSettings.targets.size(); }

void HLPointCloudBakeRender::copyTargetString(std::string& out) const { out = currentTarget().outputFile.value; }

CommandInterface* HLPointCloudBakeRender::createFinalize(PassThreadData* record)
{
    return giManager->createPointCloudFinalize(uint32_t(prepassIndex), record);
}

uint32_t HLPointCloudBakeRender::renderTarget(PointCloud* input, PointCloud* output)
{
    // Checked before any work because the queue takes its number of values per point from this
    // cloud.
    auto* cloud = dynamic_cast<FloatArrayPointCloud*>(output);
    if (!cloud) {
        logMessage(LOG_ERROR, 6, "Point cloud bake needs a float array output cloud");
        return RENDER_FAILED;
    }
    // Declared ahead of the record, queue and executor so that it is destroyed last: the instance
    // and its light links must last as long as anything that uses them.
    PointTarget points;
    if (!points.build(*scene, lightSet(), currentTarget(), *input))
        return RENDER_FAILED;
    // Points of a Shape are judged by its instance; points read from a
    // file stand for no instance.
    if (currentTarget().sourceType.getValue() == PCSourceEnum::Shape) {
        if (const Instance* instance = scene->findInstance(currentTarget().input.value))
            warnFarSurfaces({instance}, scene->getLightSet()->lights, farWarned);
    }

    // The record is given pointers to the manager and to localData, so both are declared before it
    // and outlive it.
    IntersectionExtraDataManager manager(extraDataRegistry, currentPass ? &currentPass->extraDataNames : nullptr);
    RenderExtraData localData;
    std::unique_ptr<PassThreadData> record = newRecord(currentPass, &manager, &localData);
    currentPass->prepare(*scene);
    // Numbered from 1, so target 0 is passed as 1. renderPrepassTarget() uses the same numbering,
    // and the two must agree.
    giManager->bakeTarget = uint32_t(targetIndex + 1);
    VertexBakeShadeOperator shade(giManager->gatherEventHandler);
    BakeWorkQueue queue;
    queue.init(points.sources, true, cloud->getValueCount());
    // Declared last so that it goes first, deleting the command while the queue, operator and
    // record it points to still exist.
    CommandExecutor executor;
    executor.addCommand(new PointCloudBakeCommand(&queue, &bakeSettings, &shade, record.get(), extraDataRegistry,
        "Baking Point Cloud", "Point Cloud Bake"));
    // The status is kept rather than acted on: the export and the statistics below also run after
    // a failed or aborted list.
    const uint32_t status = runList(executor, *record);

    queue.exportToPointCloud(*cloud);
    const size_t count = input->sampleCount();
    // Samples are paired by position, which makes sense only when both clouds have the same number
    // of points; otherwise the exported numbers stay as they are.
    if (count > 0 && cloud->sampleCount() == count) {
        // The export numbers every sample 0: the source's numbers carry
        // over.
        for (size_t i = 0; i < count; ++i) {
            const auto* source = dynamic_cast<const WexelPointSample*>(input->samples[i]);
            auto* baked = static_cast<FloatArrayPointSample*>(cloud->samples[i]);
            // A source sample that is not a wexel has no number to carry over and gives 0.
            baked->index = source ? source->index : 0;
        }
    }
    addIntegratorStatistics(*giManager, *runStatistics);
    return status;
}

uint32_t HLPointCloudBakeRender::renderPrepassTarget(PointCloud* input)
{
    PointTarget points;
    if (!points.build(*scene, lightSet(), currentTarget(), *input))
        return RENDER_FAILED;
    // The prepass writes no output, so an empty pass stands in for the current one in the record
    // and for the extra data names.
    NullRenderPass pass;
    IntersectionExtraDataManager manager(extraDataRegistry, &pass.extraDataNames);
    RenderExtraData localData;
    std::unique_ptr<PassThreadData> record = newRecord(&pass, &manager, &localData);
    giManager->bakeTarget = uint32_t(targetIndex + 1);
    BakeWorkQueue queue;
    // No values per point are asked for, as nothing is exported from this queue.
    queue.init(points.sources, false, 0);
    CommandExecutor executor;
    // The GI manager may return null. The list then stays empty but is still run, so the status
    // comes from runList() either way.
    if (CommandInterface* prepass = giManager->createPointCloudPrepass(uint32_t(prepassIndex), record.get(),
            extraDataRegistry, &queue, &bakeSettings, &bakeSettings))
        executor.addCommand(prepass);
    return runList(executor, *record);
}

} // namespace zr
