// The final-gather integrator that caches radiance: each gather is fitted
// with three-band spherical harmonics per colour channel and their gradients
// in the sample's tangent frame; queries blend the nearest samples, rotated
// into their own frame, into irradiance or SH. A progressive frame prepass
// fills the cache; deeper gather levels go to an old irradiance cache or to
// the secondary integrator.
#pragma once

#include "gi/samplecacheli.h"
#include "gi/samplingoptions.h"
#include "gi/shprojection.h"
#include "shading/gathereventhandler.h"

#include <ostream>
#include <string>
#include <vector>

namespace zr {

class GatherPreRenderer;
class IrradianceCacheLiOld;
class RadianceCache;
class RadianceSample;
class ZRMutex;

class RadianceCacheLi : public SampleCacheLi {
public:
    using SamplingOptions = FinalGatherSamplingOptions;

    // Loads on event 0, saves on event 1; marks the pre-render on events 2
    // and 4 and moves a pass's samples into the cache on event 3.
    class EventCallback : public GatherEventHandler::EventCallback {
    public:
        explicit EventCallback(RadianceCacheLi* owner_) : owner(owner_) {}
        void onEvent(int32_t event) override;
        RadianceCacheLi* owner;
    };

    RadianceCacheLi(GatherEventHandler* eventHandler, LightIntegrator* secondaryIntegrator);
    ~RadianceCacheLi() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool hasFramePrepass() override { return framePrepass; }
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

    // Gathers a sample at the context's point and stores it: into the
    // pending list while a pre-render pass runs, else into the cache.
    RadianceSample* gatherSample(ShaderContext& context, const SamplingOptions& options);

    RadianceCache* cache = nullptr;
    // The integrator of gather depths 1 and more, owned; null when fgDepth
    // is 1. It loads and saves its own ".irradiance" file.
    IrradianceCacheLiOld* secondaryCache = nullptr;
    LightIntegrator* secondaryIntegrator;
    GatherEventHandler* eventHandler;
    EventCallback* eventCallback = nullptr;
    FinalGatherCallback* gatherCallback = nullptr;
    GatherPreRenderer* preRenderer = nullptr;
    SHProjections shProjection;
    float maxRayLength = 0.0f;
    bool clampRadiance = false;
    bool prepassRunning = false;
    bool cacheDirectLight = false;
    bool framePrepass = false;
    std::string fileName;
    // The light its file holds, as this run would record it.
    CacheFileLight fileLight;
    bool lightLeakReduction = false;
    float lightLeakRadius = 0.0f;
    float normalThreshold = 0.0f;
    ZRMutex* pendingLock;
    std::vector<RadianceSample*> pendingSamples;
    GIManagerImpl* manager = nullptr;

private:
    const SamplingOptions& primaryOptionsAt(const ShaderContext& context) const;
    const LightIntegrator::SamplingOptions* secondaryOptionsAt(const ShaderContext& context) const;
    // The blended or new sample at a point of gather depth 0, in `found`.
    const RadianceSample& sampleAt(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
        RadianceSample& found);
};

} // namespace zr
