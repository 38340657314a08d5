/*
 * Lets a bake command drive gather callbacks: the command is built around one shared operator,
 * whose three overrides pass the bake's start, its samples and its end on to the event handler.
 * Both factory functions create that operator on demand and hand it to the command they return.
 */
#include "gi/vertexbakegatheroperator.h"

#include "gi/creationhooks.h"
#include "shading/gathereventhandler.h"
#include "tilerender/vertexbakecommand.h"

namespace zr {

void VertexBakeGatherOperator::begin(uint64_t)
{
    handler->fireEvent(GatherPassBegin);
}

void VertexBakeGatherOperator::end()
{
    handler->fireEvent(GatherPassEnd);
}

void VertexBakeGatherOperator::evaluate(ShaderContext& context, float*)
{
    handler->runGatherCallbacks(context, nullptr);
}

CommandInterface* createGatherVertexPrepass(VertexBakeGatherOperator*& bakeOperator, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet,
    VertexSampleGenerator* generator, VertexBakeSettingsBase* settings, const std::string& title,
    const std::string& name)
{
    // The new operator is written back through the reference, so the caller's pointer must start
    // out null: an uninitialised one would pass for an existing operator.
    if (!bakeOperator) {
        bakeOperator = new VertexBakeGatherOperator(handler);
    }
    return new VertexBakeCommand(sampleSet, generator, bakeOperator, threadData, settings, registry, title, name);
}

CommandInterface* createGatherPointCloudPrepass(VertexBakeGatherOperator*& bakeOperator, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue,
    PointCloudBakeSettingsBase* bakeSettings, const std::string& title, const std::string& name)
{
    // Tested before the operator is made, so without the hook the caller's pointer stays as it
    // was.
    if (!pointCloudBakeCommandHook) {
        return nullptr;
    }
    if (!bakeOperator) {
        bakeOperator = new VertexBakeGatherOperator(handler);
    }
    return pointCloudBakeCommandHook(queue, bakeSettings, bakeOperator, threadData, registry, title, name);
}

} // namespace zr
