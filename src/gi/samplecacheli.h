// The base of the integrators that keep a cache of gathered samples. During
// a gather prepass each prepass sample must end up covered by a valid cached
// sample: a lookup, and a new gather where the lookup finds nothing.
#pragma once

#include "gi/lightintegrator.h"
#include "gi/lightrecord.h"
#include "platform/mutex.h"
#include "pointcloud/pointcloud.h"
#include "shading/gathereventhandler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class FrameCommand;
class GIManagerImpl;
class GatherPreRenderer;
class IntersectionExtraDataRegistry;
class PassThreadData;
class SampleGenerator;
class Scene;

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

// The callbacks of a cache integrator on its handler: the gather callback
// when given; the pre-render pass events 2, 4 and 3 when `passEvents`; and,
// when `fileEvents`, event 1 (save) for the use-file modes Overwrite,
// ReuseAndAppend and PrecalcForAnimation and event 0 (load) for Reuse,
// ReuseAndAppend and PrecalcForAnimation.
void registerCacheCallbacks(GatherEventHandler& handler, GatherEventHandler::GatherCallback* gather,
    GatherEventHandler::EventCallback* events, bool passEvents, bool fileEvents, uint32_t useFileMode);
// Undoes that before the callbacks are freed: the handler outlives the
// integrator.
void unregisterCacheCallbacks(GatherEventHandler* handler, GatherEventHandler::GatherCallback* gather,
    GatherEventHandler::EventCallback* events);

// The light a final-gather cache file holds: the record of what this run
// would put in it, kept beside the file (saveWithLightRecord), and whether
// the run only reads the file (Reuse).
struct CacheFileLight {
    LightRecord run;
    // Made for a scene: a cache prepared without one records nothing.
    bool recorded = false;
    bool onlyRead = false;
};

// The record of a final-gather cache of this run: what its gathers read of
// the scene's light (recordGatheredLight), the lights' photons' power where
// a photon map answers them, and the lights' direct light where the file
// holds `direct` (the deeper levels' samples under fgCacheDirectLight).
CacheFileLight finalGatherCacheLight(const Scene* scene, const GIManagerImpl& manager, bool direct);

// Loads a final-gather cache file into `cloud` (loadPointCloud). A file
// that does not exist yet, the first frame of an animation precalculated,
// is no error: one line says that the cache is computed for this run, and
// the result is false, as for any cache not loaded; nor is one replaced
// since the run checked it, which `setting` ("fg irradiance file") names
// in the warning that says so (cacheUnreplaced). Where `light` is given, a
// file that holds other light than it says (by the record beside it) is
// not loaded either, with the line that it is computed again (for this run
// alone, the file left as it is, where the run only reads it); the cache
// then holds this run's samples alone, and a run that writes the file back
// writes it over.
bool loadCacheFile(const std::string& file, PointCloud& cloud, const char* setting,
    const CacheFileLight* light = nullptr);

// Writes a final-gather cache file, with the record of `light` beside it.
bool saveCacheFile(const std::string& file, PointCloud& cloud, const CacheFileLight& light);

// The end of a pre-render pass: the samples it gathered join the cache, in
// the order they were made, and become visible to the next pass.
template <class Sample>
void movePendingSamples(ZRMutex& lock, std::vector<Sample*>& pending, PointCloud& cache)
{
    ScopedLock hold(&lock);
    // A throw leaves listed only the samples the cache did not take.
    size_t moved = 0;
    try {
        for (; moved < pending.size(); ++moved) {
            cache.addSample(pending[moved]);
        }
    } catch (...) {
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(moved));
        throw;
    }
    pending.clear();
}

} // namespace zr
