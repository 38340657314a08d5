// The base of the integrators that keep a cache of gathered samples. During
// a gather prepass each prepass sample must end up covered by a valid cached
// sample: a lookup, and a new gather where the lookup finds nothing.
#pragma once

#include "gi/lightintegrator.h"
#include "scene/gathereventhandler.h"

#include <cstdint>
#include <string>

namespace zr {

class FrameCommand;
class GatherPreRenderer;
class IntersectionExtraDataRegistry;
class PassThreadData;
class SampleGenerator;

class SampleCacheLi : public LightIntegrator {
public:
    using LightIntegrator::LightIntegrator;

    // True when the cache holds samples valid at the context's shading
    // point; the integrator's colour there is written to `colour` (three
    // floats) when it is given and a value was found.
    virtual bool lookupSample(ShaderContext& context, float* colour) = 0;
    // Gathers a new sample at the shading point and adds it to the cache;
    // its colour goes to `colour` when given.
    virtual void newSample(ShaderContext& context, float* colour) = 0;

    // The coverage step of the prepasses: nothing on an instance without
    // `receiveFlag` in its render flags, else a lookup and, when it fails,
    // a new sample.
    void coverPoint(ShaderContext& context, float* colour, uint32_t receiveFlag);
};

// The one gather callback of the final-gather caches: points on instances
// that receive GI (and, with "ignoreNonDiffuse", only on diffuse-GI
// shaders) are covered by the owner's cache.
class FinalGatherCallback : public GatherEventHandler::GatherCallback {
public:
    explicit FinalGatherCallback(SampleCacheLi* owner_) : owner(owner_) {}
    bool onGather(ShaderContext& request, float* colour) override;

    SampleCacheLi* owner;
};

// A frame prepass that runs the gather callbacks: `preRenderer`, the
// owner's shared pre-renderer, is made on first use from that call's
// registry, render extra data, handler and preview switch, and kept for
// every later prepass. Null without the frame command hook.
FrameCommand* createGatherFramePrepass(GatherPreRenderer*& preRenderer, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, SampleGenerator* generator, bool preview,
    const std::string& title, const std::string& name);

} // namespace zr
