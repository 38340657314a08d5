/*
 * Fills a photon map light by light with a set of worker threads. The command collects the
 * emitters for the map's kind, splits each light's photon count over the threads, and waits on a
 * signal while they trace bursts and add their counts to a shared state. It then joins them,
 * scales that light's batch by the number emitted, and goes on to the next light, so each batch
 * gets its own factor. Saving comes after the last light and is skipped after an abort, while
 * finalizing happens either way.
 */
#include "photon/photonemission.h"

#include "gi/gimanagerimpl.h"
#include "photon/dynamicphotongrid.h"
#include "photon/photonemitters.h"
#include "photon/photonmapbase.h"
#include "photon/photontracing.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/gathereventhandler.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "tilerender/workerthreaddata.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zr {

namespace {

// Photons a thread traces between two updates of the shared counts. An abort or a filled share is
// noticed only at the end of a burst, so a thread can store more than its share.
constexpr uint32_t BURST = 100;
// Bursts between two checks of the storing ratio.
constexpr uint32_t CHECK_BURSTS = 100;

// What the threads of one light share with the command.
struct EmissionState {
    std::unique_ptr<ZRMutex> mutex{createMutex(true, true)};
    std::unique_ptr<ZRSignal> signal{createSignal()};
    // Guarded by the mutex.
    uint32_t photonsEmitted = 0;
    uint32_t photonsStored = 0;
    // Tells the waiting command whether a wake-up means the end or just another burst; the last
    // thread sets it under the mutex.
    bool allThreadsDone = false;
    // Read between bursts without the lock.
    std::atomic<bool> abortEmission{false};
    // Set to the thread count before the threads start; each thread takes
    // itself off when it ends, so 0 means every thread ended.
    std::atomic<int32_t> runningThreads{0};
};

// One worker of one light. It has its own pass data built from the command's, so ray counters are
// counted apart and merged after the join. It runs until it has stored its share, the command
// aborts, or too few of its photons are stored.
class PhotonEmitterThread final : public ZRThread {
public:
    PhotonEmitterThread(uint32_t threadIndex_, PhotonEmitter* emitter_, uint32_t light_, PhotonMapBase* photonMap_,
        uint32_t photonsToStore_, uint8_t kind_, uint32_t maxDepth_, int32_t seed_, PassThreadData& master,
        IntersectionExtraDataRegistry* registry, EmissionState* state_)
        : ZRThread(&tlsData), threadIndex(threadIndex_), emitter(emitter_), light(light_), photonMap(photonMap_),
          kind(kind_), photonsToStore(photonsToStore_), maxDepth(maxDepth_), seed(seed_), state(state_)
    {
        setupWorkerThreadData(tlsData);
        // Must exist before the pass data, which is handed a plain pointer to it.
        extraDataManager = std::make_unique<IntersectionExtraDataManager>(registry,
            master.pass ? &master.pass->extraDataNames : nullptr);
        passData = std::make_unique<PassThreadData>(master.ads, master.pass, master.renderSettings, master.lightSet,
            master.giManager, master.camera, extraDataManager.get(), master.frameSettings, master.renderExtraData,
            false);
        bias = master.renderSettings ? master.renderSettings->bias.value : 0.0f;
    }
    ~PhotonEmitterThread() override
    {
        // run() uses this class's members, so the thread has to end before they are released and
        // destroyed.
        join();
        releaseWorkerThreadData(tlsData);
    }

    // Set under the state's mutex once it is known which threads started.
    void setShare(uint32_t photons, int32_t seed_)
    {
        photonsToStore = photons;
        seed = seed_;
    }

    void run() override
    {
        {
            // The command holds this mutex while it starts the threads and deals out shares.
            // Taking it once makes the thread wait until photonsToStore and seed have their final
            // values; without it the path below could start from the wrong seed.
            ScopedLock lock(state->mutex.get());
        }
        PhotonRayImpl path(seed, bias);
        uint32_t emitted = 0, stored = 0, bursts = 0;
        bool go = photonsToStore > 0 && !state->abortEmission.load();
        while (go) {
            uint32_t burstStored = 0;
            for (uint32_t i = 0; i < BURST; ++i) {
                emitter->emitPhoton(path, kind);
                path.light = light;
                extraDataManager->push();
                burstStored += tracePhoton(*passData, *photonMap, path, maxDepth);
                extraDataManager->pop();
            }
            emitted += BURST;
            stored += burstStored;
            {
                ScopedLock lock(state->mutex.get());
                // Added once per burst, which keeps locking rare beside the tracing. The notify
                // lets the command update progress and poll for an abort.
                state->photonsEmitted += BURST;
                state->photonsStored += burstStored;
                state->signal->notifyOne();
            }
            if (++bursts == CHECK_BURSTS) {
                bursts = 0;
                // The loop counts stored photons, so a light whose photons hit nothing that stores
                // them would never finish. After every 100 bursts, 10,000 photons, the ratio since
                // the start is tested: 9 stored gives 0.0009 and stops, 10 gives 0.001 and goes
                // on. Only this thread stops; the others judge their own counts.
                if (double(float(stored) / float(emitted)) < 0.001) {
                    if (stored == 0) {
                        logMessage(LOG_WARNING, 5, "No photons stored after emitting %d photons!", int(emitted));
                    } else if (stored == 1) {
                        logMessage(LOG_WARNING, 5, "Only 1 photon stored after emitting %d photons!", int(emitted));
                    } else {
                        logMessage(LOG_WARNING, 5, "Only %d photons stored after emitting %d photons!", int(stored),
                            int(emitted));
                    }
                    logMessage(LOG_WARNING, 5, "Photon emission aborted!");
                    break;
                }
            }
            go = !state->abortEmission.load() && stored < photonsToStore;
        }
        storedHere = stored;
        // fetch_sub returns the value before the subtraction, so 1 marks the last thread to end.
        if (state->runningThreads.fetch_sub(1) == 1) {
            ScopedLock lock(state->mutex.get());
            state->allThreadsDone = true;
            state->signal->notifyOne();
        }
    }

    PassThreadData& getPassData() { return *passData; }
    uint32_t storedHere = 0;

private:
    TLSData tlsData;
    uint32_t threadIndex;
    // Shared by all threads of the light; the random state that changes from photon to photon is
    // in each thread's path instead.
    PhotonEmitter* emitter;
    uint32_t light;
    PhotonMapBase* photonMap;
    uint8_t kind;
    uint32_t photonsToStore;
    uint32_t maxDepth;
    int32_t seed;
    // Stays 0 when the pass has no render settings.
    float bias = 0.0f;
    EmissionState* state;
    std::unique_ptr<IntersectionExtraDataManager> extraDataManager;
    // Declared after extraDataManager so that it is destroyed first, as it holds a pointer to it.
    std::unique_ptr<PassThreadData> passData;
};

// The light's emitter, the id its title shows, the light whose links its
// photons follow (PhotonRay::NO_LIGHT for the dynamic map's) and the factor
// of their power.
struct LightEmitter {
    // Borrowed from the light, or from the dynamic emitter that execute() owns.
    PhotonEmitter* emitter;
    uint32_t id;
    uint32_t light;
    float scale;
};

} // namespace

int64_t limitedGISetting(const char* key, int64_t value, int64_t lo, int64_t hi)
{
    // With the range 0 to 255, 300 becomes 255 and -1 becomes 0, each with a warning.
    const int64_t held = value < lo ? lo : (value > hi ? hi : value);
    if (held != value) {
        logMessage(LOG_WARNING, 5, "GI setting %s = %lld is out of range, using %lld", key, (long long)value,
            (long long)held);
    }
    return held;
}

int32_t emitterSeed(uint32_t kind, uint32_t light, uint32_t thread)
{
    // Thread, light and kind take separate bits (from 0, 20 and 48), so different triples give
    // different x while thread stays below 2^20 and light below 2^28.
    uint64_t x = (uint64_t(kind) << 48) ^ (uint64_t(light) << 20) ^ uint64_t(thread);
    // The SplitMix64 mixing steps, which spread a change in one input bit over the whole word.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // Keeps 31 bits and turns 0 into 1, so the seed lies in 1 to 2^31 - 1. The cut means two
    // triples may still share a seed.
    const int32_t s = int32_t(uint32_t(x) & 0x7FFFFFFFu);
    return s > 0 ? s : 1;
}

PhotonEmitterCommand::PhotonEmitterCommand(PassThreadData* passData_, Scene* scene_, PhotonMapBase* photonMap_,
    IntersectionExtraDataRegistry* extraDataRegistry_, GatherEventHandler* handler_)
    : CommandInterface("Photon Emission", LOG_BENCH, false), passData(passData_), scene(scene_),
      photonMap(photonMap_), extraDataRegistry(extraDataRegistry_), handler(handler_)
{
}

bool PhotonEmitterCommand::execute(RenderIOInterface& io)
{
    EmissionState state;
    const uint8_t kind = photonMap->photonMapType();
    if (!passData->giManager) {
        // Nothing configures the emission: the map stays empty.
        photonMap->finalize();
        photonMap->emissionDone();
        return true;
    }
    const GISettingsBase& gi = passData->giManager->settings;

    std::vector<LightEmitter> emitters;
    // Owns the emitter the list points to, so it must live until the loop over the emitters ends.
    std::unique_ptr<DynamicPhotonEmitter> dynamic;
    LightSet* lights = scene->getLightSet();
    if (kind == PhotonRay::DYNAMIC) {
        // Without any light the scene sends no dynamic photon; the title
        // shows the first light's id.
        if (lights && !lights->lights.empty()) {
            // The power follows the cell count that the fit uses, which may
            // be more than the setting.
            const auto* grid = dynamic_cast<const DynamicPhotonGrid*>(photonMap);
            dynamic = std::make_unique<DynamicPhotonEmitter>(gi.dynamicPhotonMapTotalPhotons.value,
                grid ? grid->shGatherCells : gi.dynamicPhotonMapSHGatherCells.value);
            emitters.push_back({dynamic.get(), lights->lights.front()->index, PhotonRay::NO_LIGHT, 1.0f});
        }
    } else if (lights) {
        for (LightSource* light : lights->lights) {
            if (light && light->photonEmitter) {
                // The global map holds the light's bounced light, which
                // gather rays see under the light's scale for them.
                const float scale = kind == PhotonRay::GLOBAL ? light->scaleForRayType(RAY_FINAL_GATHER) : 1.0f;
                // The id and the link index are the same for a real light; only the dynamic
                // emitter separates them.
                emitters.push_back({light->photonEmitter, light->index, light->index, scale});
            }
        }
    }

    const int64_t requested = passData->frameSettings ? int64_t(passData->frameSettings->renderThreads.value) : 1;
    const uint32_t threads = uint32_t(checkedRenderThreads(requested));
    const char* depthKey = kind == PhotonRay::CAUSTIC ? "causticsPhotonMapMaxDepth"
        : kind == PhotonRay::GLOBAL                   ? "globalPhotonMapMaxDepth"
                                                      : "dynamicPhotonMapMaxDepth";
    const int32_t depthSetting = kind == PhotonRay::CAUSTIC ? gi.causticsPhotonMapMaxDepth.value
        : kind == PhotonRay::GLOBAL                         ? gi.globalPhotonMapMaxDepth.value
                                                            : gi.dynamicPhotonMapMaxDepth.value;
    // The path's depth counter is 8 bits wide.
    const uint32_t maxDepth = uint32_t(limitedGISetting(depthKey, depthSetting, 0, 255));

    bool aborted = false;
    for (size_t e = 0; e < emitters.size() && !aborted; ++e) {
        PhotonEmitter* emitter = emitters[e].emitter;
        const int32_t count = emitter->photonCount(kind);
        // Whole division: 1003 photons on 8 threads give 125 each and the remaining 3 are dropped.
        // With 5 photons on 8 threads the share is 0 and the light is skipped before any set-up.
        const uint32_t perThread = count > 0 ? uint32_t(count) / threads : 0;
        if (perThread == 0) {
            continue;
        }
        // Progress per stored photon; count is positive here because of the skip above.
        const float step = 1.0f / float(count);
        // Runs before any thread starts, since some emitters build here the projection that
        // emitPhoton() reads.
        emitter->init(*scene);
        photonMap->beginLightBatch();
        const std::string title = "Emitting photons from light " + std::to_string(emitters[e].id);
        logMessage(LOG_PROGRESS, 5, "%s...", title.c_str());
        io.setProgressTitle(title);
        io.startProgress();

        std::vector<std::unique_ptr<PhotonEmitterThread>> workers;
        for (uint32_t t = 0; t < threads; ++t) {
            // The share and seed given here are provisional; setShare() replaces them for the
            // threads that really run.
            workers.emplace_back(new PhotonEmitterThread(t, emitter, emitters[e].light, photonMap, perThread, kind,
                maxDepth,
                emitterSeed(kind, uint32_t(e), t), *passData, extraDataRegistry, &state));
        }
        bool here = false;
        // The count the last progress line gave, which the final line does
        // not repeat.
        int64_t reported = -1;
        {
            ScopedLock lock(state.mutex.get());
            // The state is reused for each light, so the last light's counts and flags must go
            // before the new threads read them.
            state.photonsEmitted = state.photonsStored = 0;
            state.allThreadsDone = false;
            state.abortEmission = false;
            // Held until the first wait, so no thread reports before the
            // command listens, nor reads its share before it is set: the
            // threads that started emit as a set of that many would.
            std::vector<PhotonEmitterThread*> working;
            for (auto& worker : workers) {
                if (worker->start()) {
                    working.push_back(worker.get());
                }
            }
            const uint32_t sharing = noteStartedThreads(uint32_t(working.size()), threads);
            // When no thread could start, the first worker does the work on the command's own
            // thread, further down.
            here = working.empty();
            if (here) {
                working.push_back(workers.front().get());
            }
            // Set while the mutex is still held: the threads count themselves off only after
            // passing it, so the count cannot reach 0 early.
            state.runningThreads = int32_t(working.size());
            for (uint32_t t = 0; t < working.size(); ++t) {
                // Seeds follow the position among the started threads, not the worker's index, so
                // the sequences depend on how many started and not on which. The light's part is
                // its place in the emitter list, not its id.
                working[t]->setShare(uint32_t(count) / sharing, emitterSeed(kind, uint32_t(e), t));
            }
            float threshold = 0.05f;
            while (!here) {
                // The mutex is free only during the wait, so a thread cannot set the done flag
                // unnoticed between the test and the next wait.
                state.signal->wait(*state.mutex);
                if (state.allThreadsDone) {
                    break;
                }
                const float f = float(state.photonsStored) * step;
                if (f > threshold) {
                    // Rises one step per report. If f jumps to 0.12, the limit goes from 0.05 to
                    // 0.10 and the next wake-up reports again.
                    threshold += 0.05f;
                    io.setProgress(f);
                    logMessage(LOG_PROGRESS, 5, "%d photons emitted, %d photons stored", int(state.photonsEmitted),
                        int(state.photonsStored));
                    reported = int64_t(state.photonsEmitted);
                }
                if (io.isAborted()) {
                    // The threads finish their current burst before they see this; the join below
                    // waits for them.
                    state.abortEmission = true;
                    aborted = true;
                    break;
                }
            }
        }
        if (here) {
            // Called after the lock's scope has closed, because run() takes the mutex itself.
            workers.front()->runHere();
        }
        joinThreads(workers);
        for (auto& worker : workers) {
            // Read only after the join, when no worker changes its counter any more.
            passData->rayCounter.merge(worker->getPassData().rayCounter);
        }
        io.endProgress();
        uint32_t emitted;
        {
            ScopedLock lock(state.mutex.get());
            emitted = state.photonsEmitted;
            if (int64_t(emitted) != reported) {
                logMessage(LOG_PROGRESS, 5, "%d photons emitted, %d photons stored", int(state.photonsEmitted),
                    int(state.photonsStored));
            }
        }
        // Each photon was traced with its emitter's undivided power, so the batch is divided by
        // the photons emitted, not by those stored: photons that missed carried their part of the
        // light away. With scale 1 and 20,000 emitted the factor is 0.00005. After an abort the
        // count reached so far is used.
        const bool positive = photonMap->scaleBatchPower(emitted > 0 ? emitters[e].scale / float(emitted) : 0.0f);
        photonMap->noteLightBatch(emitters[e].id, positive);
        workers.clear();
    }

    // A partial map must not replace a good file: it would load as
    // complete.
    if (!aborted) {
        const uint32_t mode = kind == PhotonRay::CAUSTIC ? gi.causticsPhotonMapUseFile.getValue()
            : kind == PhotonRay::GLOBAL                  ? gi.globalPhotonMapUseFile.getValue()
                                                         : gi.dynamicPhotonMapUseFile.getValue();
        const std::string& file = kind == PhotonRay::CAUSTIC ? gi.causticsPhotonMapFile.value
            : kind == PhotonRay::GLOBAL                      ? gi.globalPhotonMapFile.value
                                                             : gi.dynamicPhotonMapFile.value;
        // The map serves this run from memory whether or not its file is
        // written; the save logs why it failed.
        if (mode != UseMapFileMode::Off && !photonMap->leavesFileAsItIs()) {
            // Comes after every batch is scaled and before finalize().
            noteCacheSave(handler, file, photonMap->save(file));
        }
    }
    // Also reached after an abort, so the map is finalized with whatever it holds.
    photonMap->finalize();
    photonMap->emissionDone();
    // What the map holds of each light is known now.
    if (auto* manager = dynamic_cast<GIManagerImpl*>(passData->giManager)) {
        // Needs the noteLightBatch() calls of all lights, hence its place at the end.
        manager->settleLightAccount();
    }
    return true;
}

} // namespace zr
