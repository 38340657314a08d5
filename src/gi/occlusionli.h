// Ambient occlusion integrators: the plain one gathers occlusion at every
// point it is asked about; the adaptive one keeps the results in an
// occlusion cache, interpolates between them and gathers only where the
// cache has nothing valid.
#pragma once

#include "gi/cacheclouds.h"
#include "gi/lightintegrator.h"
#include "gi/samplecacheli.h"
#include "shading/gathereventhandler.h"
#include "shading/occlusionintegrator.h"

#include <string>

namespace zr {

class AOSettingsBase;
class SampleSet;
class GISettingsBase;

class OcclusionLi : public LightIntegrator, public OcclusionIntegrator {
public:
    OcclusionLi(uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees, float maxDistance_, float contrast_,
        float scale_, bool uniformSampling_, bool obeyTransparency_, bool bendNormals_, bool reflectionOcclusion_,
        uint32_t selfOcclusion_);

    // The occlusion bounds of the scene's instances that cast or receive
    // occlusion.
    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool prepareSceneBounds(const BoundingBox& box) override;
    // Visibility (1 unoccluded) as a grey.
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void computeOcclusion(ShaderContext& context, float& visibility, Vec3<float>& bentNormal) override;

    bool bendNormals;
    bool reflectionOcclusion;
    bool obeyTransparency;
    uint32_t minRays;
    uint32_t maxRays;
    float coneAngle; // radians
    float maxDistance;
    float contrast;
    float scale;
    uint32_t selfOcclusion;
    uint32_t uniformSampling;

protected:
    OcclusionLi(const std::string& name_, uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees,
        float maxDistance_, float contrast_, float scale_, bool uniformSampling_, bool obeyTransparency_,
        bool bendNormals_, bool reflectionOcclusion_, uint32_t selfOcclusion_);
    // A non-positive maximum distance becomes the box's diagonal.
    void settleMaxDistance(const BoundingBox& box);
    // Gathers occlusion at the context's point in `space` into `set`, with
    // this integrator's rays, cone, reach, contrast and self-occlusion.
    void gatherOcclusion(ShaderContext& context, uint32_t space, SampleSet& set) const;
};

class AdaptiveOcclusionLi : public OcclusionLi, public SampleCacheLi {
public:
    class GatherCallback : public GatherEventHandler::GatherCallback {
    public:
        explicit GatherCallback(AdaptiveOcclusionLi* owner_) : owner(owner_) {}
        bool onGather(ShaderContext& request, float* colour) override;
        AdaptiveOcclusionLi* owner;
    };
    // Loads the cache file on event 0, saves it on event 1.
    class EventCallback : public GatherEventHandler::EventCallback {
    public:
        explicit EventCallback(AdaptiveOcclusionLi* owner_) : owner(owner_) {}
        void onEvent(int32_t event) override;
        AdaptiveOcclusionLi* owner;
    };

    AdaptiveOcclusionLi(uint32_t minRays_, uint32_t maxRays_, float coneAngleDegrees, float maxDistance_,
        float contrast_, float scale_, bool uniformSampling_, bool obeyTransparency_, uint32_t selfOcclusion_,
        float accuracy_, float smooth_, uint32_t useFileMode_, const std::string& cacheFile_);
    ~AdaptiveOcclusionLi() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool prepareSceneBounds(const BoundingBox& box) override;
    void registerCallbacks(GatherEventHandler& handler, const std::string& name) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void computeOcclusion(ShaderContext& context, float& visibility, Vec3<float>& bentNormal) override;
    void cacheStatistics(uint32_t& points, uint32_t& bytes) const;

    bool lookupSample(ShaderContext& context, float* colour) override;
    void newSample(ShaderContext& context, float* colour) override;
    // Gathers, stores and returns a new occlusion sample at the point.
    IrradianceSample* gatherSample(ShaderContext& context);

    float accuracy;
    float smooth;
    float normalThresholdTerm;
    uint32_t useFileMode;
    std::string cacheFile;
    IrradianceCacheOld* cache = nullptr;
    GatherCallback* gatherCallback = nullptr;
    EventCallback* eventCallback = nullptr;

private:
    void createCache(const BoundingBox& box);
    // The handler the callbacks went to, to take them back.
    GatherEventHandler* registeredWith = nullptr;
};

// Fills the AO record from the final gather's occlusion settings, for a
// camera render that shows its ambient occlusion.
void makeAOSamplingOptions(AOSettingsBase& ao, const GISettingsBase& gi);

// The integrator the settings ask for (adaptive or plain), owned by the
// caller; the occlusion integrators' creation hook.
OcclusionIntegrator* createOcclusionIntegrator(const AOSettingsBase& settings);

} // namespace zr
