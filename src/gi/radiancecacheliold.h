// The old final-gather integrator that caches radiance: each gather is fitted
// with three-band spherical harmonics per colour channel and their gradients
// in the sample's tangent frame; queries interpolate the cached samples,
// rotated into their own frame, into irradiance or SH. Deeper gather levels
// go to an old irradiance cache or to the secondary integrator.
#pragma once

#include "gi/samplecacheli.h"
#include "gi/samplingoptions.h"
#include "gi/shprojection.h"
#include "shading/gathereventhandler.h"

#include <ostream>
#include <string>

namespace zr {

class GatherPreRenderer;
class IrradianceCacheLiOld;
class RadianceCacheOld;
class RadianceSample;
class VertexBakeGatherOperator;

class RadianceCacheLiOld : public SampleCacheLi {
public:
    using SamplingOptions = FinalGatherSamplingOptions;

    // Loads the cache on event 0, saves it on event 1.
    class EventCallback : public GatherEventHandler::EventCallback {
    public:
        explicit EventCallback(RadianceCacheLiOld* owner_) : owner(owner_) {}
        void onEvent(int32_t event) override;
        RadianceCacheLiOld* owner;
    };

    RadianceCacheLiOld(GatherEventHandler* eventHandler, LightIntegrator* secondary);
    ~RadianceCacheLiOld() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool hasVertexPrepass() override { return hasPrepass; }
    bool hasPointCloudPrepass() override { return hasPrepass; }
    bool hasFramePrepass() override { return hasPrepass; }
    CommandInterface* createVertexPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
        VertexBakeSettingsBase* settings) override;
    CommandInterface* createPointCloudPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
        PointCloudBakeSettingsBase* settingsCopy) override;
    FrameCommand* createFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator) override;

    void getRadianceSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
        float* green, float* blue, int32_t bands) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    void printStatistics(std::ostream& out) override;
    bool lookupSample(ShaderContext& context, float* colour) override;
    void newSample(ShaderContext& context, float* colour) override;

    // Gathers a sample at the context's point, stores it and returns it.
    RadianceSample* gatherSample(ShaderContext& context, const SamplingOptions& options);
    // True when the file was read; its samples join the cache. A file that
    // cannot be read leaves the cache as it was.
    bool loadCache(const std::string& file);
    // The writer's result; false for an empty name.
    bool saveCache(const std::string& file);

    RadianceCacheOld* cache = nullptr;
    // The integrator of gather depths 1 and more, owned; null when fgDepth
    // is 1. It loads and saves its own ".irradiance" file.
    IrradianceCacheLiOld* depthCache = nullptr;
    LightIntegrator* secondary;
    GatherEventHandler* eventHandler;
    EventCallback* eventCallback = nullptr;
    FinalGatherCallback* gatherCallback = nullptr;
    GatherPreRenderer* preRenderer = nullptr;
    // Shared by the vertex and point-cloud prepasses; made by the first.
    VertexBakeGatherOperator* gatherOperator = nullptr;
    SHProjections projection;
    float normalThreshold = 0.0f;
    float maxRayLength = 0.0f;
    bool clampRadiance = false;
    bool lightLeakActive = false;
    bool cacheDirectLight = false;
    bool hasPrepass = false;
    float lightLeakRadius = 0.0f;
    std::string fileName;
    // The light its file holds, as this run would record it.
    CacheFileLight fileLight;
    GIManagerImpl* manager = nullptr;

private:
    const SamplingOptions& primaryOptionsAt(const ShaderContext& context) const;
    const LightIntegrator::SamplingOptions* secondaryOptionsAt(const ShaderContext& context) const;
    // The cached or new sample at a point of gather depth 0, in `found`.
    const RadianceSample& sampleAt(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
        RadianceSample& found);
};

// "Radiance - Rays".
constexpr int RADIANCE_RAY_CATEGORY = 0;

} // namespace zr
