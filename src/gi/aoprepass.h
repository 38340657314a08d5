// The process-wide ambient-occlusion prepass: while an adaptive occlusion
// integrator lives, the GI manager hands out one more prepass of each kind,
// after the integrators' own. Written on the main thread only.
#pragma once

namespace zr {

class BakeWorkQueue;
class CommandInterface;
class FrameCommand;
class GatherEventHandler;
class IntersectionExtraDataRegistry;
class PassThreadData;
class PointCloudBakeSettingsBase;
class SampleGenerator;
class Scene;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

bool isAOPrepassEnabled();
void setAOPrepassEnabled(bool enabled);
// Deletes the shared AO prepass objects; the adaptive integrator's
// destructor calls it.
void releaseAOPrepassObjects();

// The AO prepass commands, with the argument lists of the integrators'
// prepass factories; null while the flag is clear.
CommandInterface* createAOVertexPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
    VertexBakeSettingsBase* settings);
CommandInterface* createAOPointCloudPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    PointCloudBakeSettingsBase* settingsCopy);
FrameCommand* createAOFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator);

} // namespace zr
