// The final gather that caches irradiance: answers interpolate nearby
// cached samples (irradiance caching with gradients) and gather a new one
// where none fits; a progressive frame prepass fills the cache ahead of the
// render, and the cache can be saved and reloaded across renders.
#pragma once

#include "gi/samplecacheli.h"
#include "gi/samplingoptions.h"
#include "platform/vec.h"
#include "shading/gathereventhandler.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zr {

class GatherPreRenderer;
class IrradianceCache;
class IrradianceCacheLiOld;
class IrradianceSample;
class PointCloud;
class ZRMutex;

class IrradianceCacheLi : public SampleCacheLi {
public:
    using SamplingOptions = FinalGatherSamplingOptions;

    class EventCallback : public GatherEventHandler::EventCallback {
    public:
        explicit EventCallback(IrradianceCacheLi* owner_) : owner(owner_) {}
        void onEvent(int32_t event) override;
        IrradianceCacheLi* owner;
    };

    IrradianceCacheLi(GatherEventHandler* eventHandler, LightIntegrator* secondary);
    ~IrradianceCacheLi() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool hasFramePrepass() override { return framePrepass; }
    FrameCommand* createFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    void printStatistics(std::ostream& out) override;
    bool lookupSample(ShaderContext& context, float* colour) override;
    void newSample(ShaderContext& context, float* colour) override;

    // Gathers one sample at the context and stores it: into the pending
    // list while a pre-render pass runs, else into the cache at once.
    IrradianceSample* gatherSample(ShaderContext& context, const SamplingOptions& options);
    bool loadCache(std::string name);
    bool saveCache(std::string name);

    // Adds the sample to the cloud under its exclusive lock.
    static void store(IrradianceCache& cloud, IrradianceSample* sample);

    IrradianceCache* cache = nullptr;
    // The integrator of gather depths 1 and more, with a cloud per depth
    // (index = depth), owned; null when fgDepth is 1. Its clouds go into
    // this integrator's file.
    IrradianceCacheLiOld* depthCache = nullptr;
    LightIntegrator* secondary;
    std::vector<IrradianceSample*> staleSamples;
    GatherEventHandler* eventHandler;
    GatherEventHandler::GatherCallback* gatherCallback = nullptr;
    EventCallback* eventCallback = nullptr;
    GatherPreRenderer* preRenderer = nullptr;
    GIManagerImpl* manager = nullptr;
    bool lightLeakActive = false;
    float lightLeakRadius = 0.0f;
    bool exploitFrameCoherence = false;
    float maxMovement = 0.0f;
    float frame = 0.0f;
    float maxRayLength = 0.0f;
    float normalThreshold = 0.0f;
    bool clampRadiance = false;
    bool prepassRunning = false;
    bool cacheDirectLight = false;
    bool framePrepass = false;
    std::string fileName;
    // The light its file holds, as this run would record it.
    CacheFileLight fileLight;
    ZRMutex* pendingLock;
    std::vector<IrradianceSample*> pendingSamples;

private:
    const SamplingOptions& primaryOptionsAt(const ShaderContext& context) const;
    void secondaryDiffuseRadiance(ShaderContext& context, float& r, float& g, float& b);
    // The answer of a found or new sample: its irradiance darkened by its
    // occlusion as fgAOInfluence says.
    void answer(const Vec3<float>& irradiance, float occlusion, float& r, float& g, float& b) const;
};

// "Irradiance - Rays".
constexpr int IRRADIANCE_RAY_CATEGORY = 2;

// sqrt(1 - cos(threshold x pi / 2)) in double precision: the largest normal
// deviation the cache lookups accept.
float normalDeviationBound(float threshold);

} // namespace zr
