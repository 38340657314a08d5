#include "gi/aoprepass.h"

namespace zr {

namespace {

bool aoPrepassEnabled = false;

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
    // None are made yet: the prepass commands come with the bake commands.
}

// The shared AO prepass objects come with the bake commands; until then the
// prepass renders nothing.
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

FrameCommand* createAOFramePrepass(PassThreadData*, Scene*, GatherEventHandler*, IntersectionExtraDataRegistry*,
    SampleGenerator*)
{
    return nullptr;
}

} // namespace zr
