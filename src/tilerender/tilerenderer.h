// Renders one pass over the frame region: cuts it into tiles in the
// configured order, lets one render-frame thread per render thread take
// tiles, sample them through an image sampler, shade every sample through
// the render's sample generator and the pass, and paste the tile into the
// pass's layer. The pre-renderers of the GI caches derive from it.
#pragma once

#include "config/instantiator.h"
#include "platform/thread.h"
#include "schema/aasettings.h"
#include "tilerender/samplegenerator.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zr {

class AntialiasInterface;
class Frame;
class IntersectionExtraDataManager;
class IntersectionExtraDataRegistry;
class RenderExtraData;
class RenderIOInterface;
class ShaderContext;
class TileInterface;
class WideOutputMapper;
class ZRMutex;
struct Region;
struct WideOutputSlot;

class RendererInterface {
public:
    RendererInterface() = default;
    virtual ~RendererInterface() = default;
    RendererInterface(const RendererInterface&) = delete;
    RendererInterface& operator=(const RendererInterface&) = delete;

    virtual void render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io) = 0;
    virtual void renderTiles(Frame& frame, PassThreadData& threadData, SampleGenerator* generator) = 0;
    // False when the rendered layer is scratch that the caller deletes.
    virtual bool keepsOutputLayer() = 0;
};

class TileRenderer : public RendererInterface {
public:
    // Keeps its own copy of the settings; borrows the rest.
    TileRenderer(const AASettingsBase& aaSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RenderExtraData* renderExtraData);
    ~TileRenderer() override;

    // The whole render of one pass over the frame settings' render region,
    // `master` being the model of every thread's own record. Returns after
    // every thread has been joined, the ray counters merged and the layer
    // flushed, also after an abort.
    void render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io) override;
    // One render-frame thread's loop: tiles until none is left or the run
    // is aborted.
    void renderTiles(Frame& frame, PassThreadData& threadData, SampleGenerator* generator) override;
    bool keepsOutputLayer() override { return true; }
    // Samples, shades and pastes one tile; an aborted tile is not pasted.
    virtual void renderTile(Frame& frame, const std::string& layerName, TileRect& tile, const Region& region,
        PassThreadData& threadData, SampleGenerator* generator, AntialiasInterface* sampler);
    // Writes channelCount floats for one shaded sample.
    virtual void shadeSample(ShaderContext& context, float* values);

    // Empties the thread's per-tile caches; every tile loop calls it before
    // each tile, since a cache kept across tiles could change results with
    // the order in which threads take tiles.
    void resetTileCaches(PassThreadData& threadData);

    const AASettingsBase& getAASettings() const { return aaSettings; }
    int32_t getChannelCount() const { return channelCount; }
    int32_t getThreadCount() const { return threadCount; }
    IntersectionExtraDataRegistry* getExtraDataRegistry() const { return extraDataRegistry; }

protected:
    // For tile loops of derived renderers: under `mutex`, counts the tile
    // done and reports progress.
    void finishTile();
    // For tile loops of derived renderers, as a thread runs out of memory:
    // no tile is handed out any more, and threads waiting in the loop are
    // woken (overrides wake theirs and call this).
    virtual void stopForOutOfMemory();
    // The image sampler of one render-frame thread, owned by the caller.
    AntialiasInterface* createSampler(PassThreadData& threadData);

    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRMutex* mutex;
    // Owned during a render, null outside one.
    TileInterface* tileOrder = nullptr;
    RenderIOInterface* io = nullptr;
    RenderExtraData* renderExtraData;
    IntersectionExtraDataRegistry* extraDataRegistry;
    // Owned during a render with a wide output.
    WideOutputSlot* wideOutputSlot = nullptr;
    // The pass's, during a render; never deleted here.
    WideOutputMapper* wideOutputMapper = nullptr;
    int32_t channelCount = 4;
    // The threads that take tiles: those of the render that started, at
    // least 1. Set under `mutex` before any thread takes its first tile.
    int32_t threadCount = 0;
    // Set once a render thread ran out of memory; read by the tile loops.
    std::atomic<bool> outOfMemory{false};
};

// One render thread of a TileRenderer: its own pass thread data, extra-data
// manager and per-thread tables; `run` is the renderer's renderTiles.
class RenderFrameThread : public ZRThread {
public:
    RenderFrameThread(TileRenderer* renderer, Frame* frame, SampleGenerator* generator, PassThreadData& master,
        IntersectionExtraDataRegistry* extraDataRegistry);
    // Joins before anything the thread uses is freed.
    ~RenderFrameThread() override;

    void run() override;
    const char* getName() const { return "Renderframe Thread"; }
    PassThreadData& getPassThreadData() { return *threadData; }
    TLSData& getThreadLocalData() { return tlsData; }

private:
    SampleGenerator* generator;
    TileRenderer* renderer;
    Frame* frame;
    PassThreadData* threadData;
    IntersectionExtraDataManager* extraDataManager;
    TLSData tlsData;
};

} // namespace zr
