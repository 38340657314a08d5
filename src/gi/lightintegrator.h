// The interface of every GI integrator: irradiance and radiance queries at
// shading points, and the work an integrator asks for before the render
// (photon emission, prepasses over vertices, point clouds or the frame, a
// finalize step). The GI manager creates, prepares and routes queries to
// them; commands they return belong to the caller.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zr {

class BakeWorkQueue;
class CommandInterface;
class FrameCommand;
class GatherEventHandler;
class GIManagerImpl;
class IntersectionExtraDataRegistry;
class LightSource;
class PassThreadData;
class PointCloudBakeSettingsBase;
class SampleGenerator;
class Scene;
class ShaderContext;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// What an estimate holds of one source of light.
struct LightHolding {
    bool direct = false;
    bool bounced = false;
};

class LightIntegrator {
public:
    // The per-query options an integrator is handed; each integrator casts
    // them to its own record.
    class SamplingOptions {
    public:
        SamplingOptions() = default;
        virtual ~SamplingOptions() = default;
    };

    explicit LightIntegrator(const std::string& name_) : name(name_) {}
    virtual ~LightIntegrator() = default;
    LightIntegrator(const LightIntegrator&) = delete;
    LightIntegrator& operator=(const LightIntegrator&) = delete;

    // Called once, on the main thread, before anything else; the manager
    // stays valid for the integrator's life. The result is not looked at.
    virtual bool prepare(Scene* scene, GIManagerImpl* manager) = 0;

    virtual bool needsEmission() { return false; }
    virtual bool hasVertexPrepass() { return false; }
    virtual bool hasPointCloudPrepass() { return false; }
    virtual bool hasFramePrepass() { return false; }
    virtual bool needsFinalize() { return false; }

    // Null means no such work.
    virtual CommandInterface* createEmissionCommand(PassThreadData* threadData, Scene* scene,
        GatherEventHandler* handler, IntersectionExtraDataRegistry* registry);
    virtual CommandInterface* createVertexPrepass(PassThreadData* threadData, Scene* scene,
        GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet,
        VertexSampleGenerator* generator, VertexBakeSettingsBase* settings);
    virtual CommandInterface* createPointCloudPrepass(PassThreadData* threadData, Scene* scene,
        GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue,
        PointCloudBakeSettingsBase* bakeSettings, PointCloudBakeSettingsBase* settingsCopy);
    virtual FrameCommand* createFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator);
    virtual CommandInterface* createFinalizeCommand(PassThreadData* threadData);

    // Queries, from every render thread at once. The SH queries fill
    // bands x bands floats per buffer; the defaults give zeros.
    virtual void getRadianceSH(ShaderContext& context, const SamplingOptions* options, float* red, float* green,
        float* blue, int32_t bands);
    virtual void getIrradiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
        float& b) = 0;
    virtual void getDynamicSH(ShaderContext& context, const SamplingOptions* options, float* red, float* green,
        float* blue, int32_t bands);
    // The default reflects the irradiance off the hit's diffuse colour, as
    // GI sees it, without asking for irradiance where that colour is black.
    virtual void getDiffuseRadiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
        float& b);
    // The radiance leaving a gather ray's hit towards the ray, every bounce
    // of it, as this integrator read as the primary one holds the light:
    // what the gathers of outputs (SH coefficients, RNM, Lua) read at their
    // hits, so that they carry what a texture bake carries under the same
    // integrators. The default is getDiffuseRadiance.
    virtual void getGatherRadiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
        float& b)
    {
        getDiffuseRadiance(context, options, r, g, b);
    }

    // What this integrator's irradiance at a point holds of one light: its
    // direct light there and what it brings after bouncing. The default is
    // a gather's: every light's bounced light, no light's direct light.
    virtual LightHolding holdingOf(const LightSource& light) const
    {
        (void)light;
        return {false, true};
    }
    // The same of the light no light source sends: the environment (direct:
    // what reaches the point from it unblocked) and what surfaces emit. A
    // gather holds both.
    virtual LightHolding holdingOfEnvironment() const { return {true, true}; }
    // Whether the irradiance is of a light of the integrator's own instead
    // of the scene's (the dynamic photon map's).
    virtual bool lightsByItsOwnLight() const { return false; }

    virtual void printStatistics(std::ostream& out) { (void)out; }
    virtual void getStatistics(uint32_t& points, uint32_t& size)
    {
        points = 0;
        size = 0;
    }

    // Zeroes bands x bands floats of each buffer; nothing for bands <= 0.
    static void clearSHBuffers(float* red, float* green, float* blue, int32_t bands);

    const std::string& getName() const { return name; }

    std::string name;
};

} // namespace zr
