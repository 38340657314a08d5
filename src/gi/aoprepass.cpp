#include "gi/aoprepass.h"

#include "gi/gatherprerenderer.h"
#include "gi/samplecacheli.h"

namespace zr {

namespace {

// Written on the main thread only: by the adaptive occlusion integrator
// and while the prepass commands are built, before any thread runs them.
bool aoPrepassEnabled = false;
GatherPreRenderer* aoPreRenderer = nullptr;

const char* const AO_PREPASS_TITLE = "Precalculating Ambient Occlusion";

} // namespace

bool isAOPrepassEnabled()
{
    return aoPrepassEnabled;
}

void setAOPrepassEnabled(bool enabled)
{
    aoPrepassEnabled = enabled;
}

void releaseAOPrepassObjects()
{
    delete aoPreRenderer;
    aoPreRenderer = nullptr;
}

// The shared vertex operator comes with the vertex bake commands; until
// then these prepasses render nothing.
CommandInterface* createAOVertexPrepass(PassThreadData*, Scene*, GatherEventHandler*, IntersectionExtraDataRegistry*,
    VertexSampleSet*, VertexSampleGenerator*, VertexBakeSettingsBase*)
{
    return nullptr;
}

CommandInterface* createAOPointCloudPrepass(PassThreadData*, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry*, BakeWorkQueue*, PointCloudBakeSettingsBase*, PointCloudBakeSettingsBase*)
{
    return nullptr;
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
