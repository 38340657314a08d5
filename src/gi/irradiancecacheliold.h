// The old final-gather integrator with an irradiance cache per gather depth:
// interpolates the cache of the incoming ray's depth, gathers a new sample
// where nothing is valid, and hands rays deeper than its last level to the
// secondary integrator. Its caches can be saved when a render ends and read
// back when the next one starts.
#pragma once

#include "gi/cacheclouds.h"
#include "gi/samplecacheli.h"
#include "gi/samplingoptions.h"
#include "shading/gathereventhandler.h"

#include <string>
#include <vector>

namespace zr {

class VertexBakeGatherOperator;

class IrradianceCacheLiOld : public SampleCacheLi {
public:
    using SamplingOptions = FinalGatherSamplingOptions;

    // Loads the cache on event 0, saves it on event 1.
    class EventCallback : public GatherEventHandler::EventCallback {
    public:
        explicit EventCallback(IrradianceCacheLiOld* owner_) : owner(owner_) {}
        void onEvent(int32_t event) override;
        IrradianceCacheLiOld* owner;
    };

    // registerGather: prepare may register the gather callback;
    // registerFiles: prepare may register the file events.
    IrradianceCacheLiOld(GatherEventHandler* gatherEvents_, LightIntegrator* secondary_, bool registerGather_,
        bool registerFiles_);
    ~IrradianceCacheLiOld() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool hasVertexPrepass() override { return prepassEnabled; }
    bool hasPointCloudPrepass() override { return prepassEnabled; }
    bool hasFramePrepass() override { return prepassEnabled; }
    FrameCommand* createFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator) override;
    CommandInterface* createVertexPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
        VertexBakeSettingsBase* settings) override;
    CommandInterface* createPointCloudPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
        PointCloudBakeSettingsBase* settingsCopy) override;

    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    void printStatistics(std::ostream& out) override;

    bool lookupSample(ShaderContext& context, float* colour) override;
    void newSample(ShaderContext& context, float* colour) override;

    // True when the file was read. Samples of a depth this integrator has
    // a level for (and, with frame coherence, still valid now) join that
    // level; the others are kept and saved again.
    bool loadCache(const std::string& file);
    // Writes every level's samples, then the kept ones; the writer's result
    // (false for an empty name).
    bool saveCache(const std::string& file);

    // The rays of a gather at a depth: halved per level, at least 30% of
    // them asked for at once.
    static void gatherBudget(uint32_t rays, uint32_t depth, uint32_t& minimum, uint32_t& maximum);

    // Gathers a sample at the context's point into the level of the ray's
    // depth and returns it (as stored).
    IrradianceSample* gatherSample(ShaderContext& context, const LightIntegrator::SamplingOptions* options);

    std::vector<IrradianceCacheOld*> levels;
    std::vector<IrradianceSample*> keptSamples;
    GatherEventHandler* gatherEvents;
    FinalGatherCallback* gatherCallback = nullptr;
    EventCallback* eventCallback = nullptr;
    // Shared by the frame prepasses; made by the first.
    GatherPreRenderer* preRenderer = nullptr;
    // Shared by the vertex and point-cloud prepasses; made by the first.
    VertexBakeGatherOperator* bakeOperator = nullptr;
    LightIntegrator* secondary;
    bool exploitFrameCoherence = false;
    float maxMovement = 0.0f;
    float frame = 0.0f;
    float maxRayLength = 0.0f;
    float normalThresholdTerm = 0.0f;
    bool clampRadiance = false;
    bool lightLeakReduction = false;
    bool cacheDirectLight = false;
    bool prepassEnabled = false;
    float lightLeakRadius = 0.0f;
    std::string cacheFile;
    // The light its file holds, as this run would record it.
    CacheFileLight fileLight;
    bool registerGather;
    bool registerFiles;
    // The manager this integrator was prepared with.
    GIManagerImpl* manager = nullptr;

private:
    // The per-shape final-gather options of the primary and secondary
    // integrators.
    const LightIntegrator::SamplingOptions* primaryOptionsFor(const ShaderContext& context) const;
    const LightIntegrator::SamplingOptions* secondaryOptionsFor(const ShaderContext& context) const;
    float aoAttenuated(const IrradianceSample& sample, float out[3]) const;
};

} // namespace zr
