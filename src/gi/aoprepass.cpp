/*
 * Builds the ambient occlusion prepass commands for vertices, point clouds and frames, all behind
 * one flag. The vertex and point cloud commands are given the same operator, the frame command a
 * pre-renderer. Both objects are shared by the whole process and last until
 * releaseAOPrepassObjects deletes them.
 */
#include "gi/aoprepass.h"

#include "gi/gatherprerenderer.h"
#include "gi/samplecacheli.h"
#include "gi/vertexbakegatheroperator.h"

namespace zr {

namespace {

// Written on the main thread only: by the adaptive occlusion integrator
// and while the prepass commands are built, before any thread runs them.
bool aoPrepassEnabled = false;
GatherPreRenderer* aoPreRenderer = nullptr;
VertexBakeGatherOperator* aoOperator = nullptr;

const char* const AO_PREPASS_TITLE = "Precalculating Ambient Occlusion";

} // namespace

bool isAOPrepassEnabled()
{
    return aoPrepassEnabled;
}

void setAOPrepassEnabled(bool enabled)
{
    // Clearing the flag only stops new commands from being built; the shared objects stay until
    // they are released separately.
    aoPrepassEnabled = enabled;
}

void releaseAOPrepassObjects()
{
    delete aoPreRenderer;
    // Resetting both pointers makes a second release harmless, as deleting null does nothing, and
    // keeps a later factory call from receiving a deleted object.
    aoPreRenderer = nullptr;
    delete aoOperator;
    aoOperator = nullptr;
}

CommandInterface* createAOVertexPrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
    VertexBakeSettingsBase* settings)
{
    // The flag is read when the command is built, so a later change does not affect commands
    // already handed out. Callers must accept null.
    if (!aoPrepassEnabled) {
        return nullptr;
    }
    return createGatherVertexPrepass(aoOperator, threadData, handler, registry, sampleSet, generator, settings,
        AO_PREPASS_TITLE, "Ambient Occlusion Prepass (Vertex)");
}

CommandInterface* createAOPointCloudPrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    PointCloudBakeSettingsBase*)
{
    if (!aoPrepassEnabled) {
        return nullptr;
    }
    return createGatherPointCloudPrepass(aoOperator, threadData, handler, registry, queue, bakeSettings,
        AO_PREPASS_TITLE, "Ambient Occlusion Prepass (Point Cloud)");
}

FrameCommand* createAOFramePrepass(PassThreadData* threadData, Scene*, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    if (!aoPrepassEnabled) {
        return nullptr;
    }
    return createGatherFramePrepass(aoPreRenderer, threadData, handler, registry, generator, true, AO_PREPASS_TITLE,
        "Ambient Occlusion Prepass (Frame)");
}

} // namespace zr
