// A tile renderer that renders in passes, coarse to fine: every pass covers
// each tile with square blocks, shades one sample at each block's centre and
// fills the block with it; the block size halves from pass to pass, and all
// render threads finish a pass before any starts the next.
#pragma once

#include "gi/passplan.h"
#include "tilerender/tilerenderer.h"

#include <cstdint>
#include <string>

namespace zr {

class ZRSignal;

class ProgressiveRenderer : public TileRenderer {
public:
    ProgressiveRenderer(const AASettingsBase& aaSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RenderExtraData* renderExtraData, const std::string& taskName);
    ~ProgressiveRenderer() override;

    // Plans the passes from the GI settings' prepass sample rates, titles
    // the first pass and renders.
    void render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io) override;
    // One render thread: tiles at the current block size, waiting at the
    // end of every pass for the others.
    void renderTiles(Frame& frame, PassThreadData& threadData, SampleGenerator* generator) override;
    // One sample per step x step block of the tile, pasted into the layer.
    virtual int32_t renderTileAtStep(Frame& frame, const std::string& layerName, const TileRect& tile,
        const Region& region, PassThreadData& threadData, SampleGenerator* generator, int32_t step);
    // Called by the last thread to end a pass, under the renderer's mutex,
    // while every other thread waits.
    virtual void passFinished() {}
    // Also wakes the threads waiting at the end of a pass.
    void stopForOutOfMemory() override;

    int32_t finalStep = 1;
    int32_t firstStep = 1;
    int32_t step = 1;
    int32_t passCount = 1;
    int32_t pass = 1;
    std::string taskName;
    int32_t arrivedThreads = 0;
    ZRSignal* passSignal;

private:
    // Under the mutex: the next tile of the pass and its block size, or
    // false when the passes are over or the run was aborted.
    bool nextProgressiveTile(TileRect& tile, int32_t& tileStep);
};

} // namespace zr
