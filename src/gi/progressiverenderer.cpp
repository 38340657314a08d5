/*
 * Runs the render threads over one shared tile order repeatedly, with finer blocks each time.
 * render sets the steps before the base class takes over; each thread then loops in renderTiles,
 * asking nextProgressiveTile for a tile and shading it with renderTileAtStep. nextProgressiveTile
 * is also the barrier between passes: the last thread to arrive moves step, pass and tile order on
 * under the mutex and wakes the rest. A thread that leaves early on an abort or lack of memory
 * must wake the waiters too, as they count on its arrival.
 */
#include "gi/progressiverenderer.h"

#include "frame/frame.h"
#include "frame/region.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/renderio.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "tilerender/tileorder.h"

#include <algorithm>
#include <new>
#include <vector>

namespace zr {

namespace {

constexpr int32_t PASS_RANDOM_SEED = 13948116;

} // namespace

ProgressiveRenderer::ProgressiveRenderer(const AASettingsBase& aaSettings_,
    IntersectionExtraDataRegistry* extraDataRegistry_, RenderExtraData* renderExtraData_,
    const std::string& taskName_)
    : TileRenderer(aaSettings_, extraDataRegistry_, renderExtraData_), taskName(taskName_),
      passSignal(createSignal())
{
}

ProgressiveRenderer::~ProgressiveRenderer()
{
    delete passSignal;
}

void ProgressiveRenderer::render(Frame& frame, PassThreadData& master, SampleGenerator* generator,
    RenderIOInterface* io_)
{
    const GISettingsBase& gi = master.giManager->settings;
    const ProgressivePassPlan plan = progressivePassPlan(gi.prepassMinSampleRate.value, gi.prepassMaxSampleRate.value);
    finalStep = plan.finalStep;
    firstStep = plan.firstStep;
    passCount = plan.passCount;
    pass = 1;
    step = firstStep;
    // A renderer rendered again starts with an empty barrier.
    arrivedThreads = 0;
    io_->setProgressTitle(progressivePassTitle(taskName, pass, passCount));
    TileRenderer::render(frame, master, generator, io_);
}

bool ProgressiveRenderer::nextProgressiveTile(TileRect& tile, int32_t& tileStep)
{
    ScopedLock lock(mutex);
    // A loop, not a single test: a thread that wakes late may find the new pass already handed
    // out, and then counts as arrived at that pass's end.
    while (tileOrder->isFinished()) {
        // An abort may have woken the others for the last time already:
        // nobody would wake a thread that waits now. So may a thread that
        // ran out of memory, which never arrives.
        if (io->isAborted() || outOfMemory) {
            return false;
        }
        ++arrivedThreads;
        if (arrivedThreads < threadCount) {
            passSignal->wait(*mutex);
        } else {
            passFinished();
            // With a final step of 1 the step goes 4, 2, 1, 0; the 0 is below finalStep and ends
            // the loop for every thread.
            step >>= 1;
            if (step >= finalStep) {
                ++pass;
                // Each thread arrives after pasting its previous tile, so no coarse block can land
                // on top of a finer one.
                tileOrder->reset();
                io->setProgressTitle(progressivePassTitle(taskName, pass, passCount));
            }
            arrivedThreads = 0;
            passSignal->notifyAll();
        }
        if (step < finalStep || io->isAborted() || outOfMemory) {
            return false;
        }
    }
    tileStep = step;
    return tileOrder->nextTile(tile);
}

void ProgressiveRenderer::renderTiles(Frame& frame, PassThreadData& threadData, SampleGenerator* generator)
{
    seedGlobalRandom(PASS_RANDOM_SEED);
    const Region region = threadData.frameSettings->getRenderRegion();
    const std::string layerName = threadData.pass->name;
    TileRect tile{0, 0, 0, 0, true};
    int32_t tileStep = 1;
    try {
        while (!io->isAborted()) {
            if (!nextProgressiveTile(tile, tileStep)) {
                break;
            }
            resetTileCaches(threadData);
            renderTileAtStep(frame, layerName, tile, region, threadData, generator, tileStep);
            finishTile();
        }
    } catch (const std::bad_alloc&) {
        // The stop comes before the rethrow: this thread will never arrive, and the others would
        // go on waiting for it.
        stopForOutOfMemory();
        throw;
    }
    if (io->isAborted()) {
        // Holding the mutex keeps this wake-up from falling between another thread's abort check
        // and its wait.
        ScopedLock lock(mutex);
        passSignal->notifyAll();
    }
}

void ProgressiveRenderer::stopForOutOfMemory()
{
    ScopedLock lock(mutex);
    TileRenderer::stopForOutOfMemory();
    passSignal->notifyAll();
}

int32_t ProgressiveRenderer::renderTileAtStep(Frame& frame, const std::string& layerName, const TileRect& tile,
    const Region& region, PassThreadData& threadData, SampleGenerator* generator, int32_t blockStep)
{
    // The tile's position alone picks its random sequence, whichever thread
    // renders it.
    const uint32_t seed = uint32_t(region.maxX - region.minX) * uint32_t(tile.y0) + uint32_t(tile.x0);
    // In a region 640 wide the tile at (32, 16) gets 640 * 16 + 32 = 10272, in each pass alike.
    // The unsigned arithmetic wraps where large or negative positions would overflow.
    threadData.getRandom().seed(int32_t(seed));

    // Tile bounds are inclusive: columns 32 to 63 make 32 pixels.
    const int32_t width = tile.x1 - tile.x0 + 1;
    const int32_t height = tile.y1 - tile.y0 + 1;
    const size_t channels = size_t(std::max(channelCount, 0));
    std::vector<float> buffer(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * channels, 0.0f);
    std::vector<float> values(channels, 0.0f);
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
    for (int32_t r = 0; r < height; r += blockStep) {
        for (int32_t c = 0; c < width; c += blockStep) {
            threadData.extraDataManager->push();
            SampleRequest sample{};
            // The full block's centre, also where the tile cuts the block.
            sample.x = float(tile.x0 + c + blockStep / 2);
            // With blockStep 4 the first block of a tile at row 32 is sampled at 34; with
            // blockStep 1 the half is 0 and the pixel's own coordinate is used.
            sample.y = float(tile.y0 + r + blockStep / 2);
            sample.lensU = 0.5f;
            sample.lensV = 0.5f;
            sample.sequenceIndex = uint32_t(-1);
            preparePrimarySample(ray, point, hit);
            generator->generate(sample, ray, point, hit, threadData);
            {
                // The inner scope ends the context before the extra data pushed for this sample is
                // popped.
                ShaderContext context(&point, &ray, &threadData);
                context.secondary = true;
                std::fill(values.begin(), values.end(), 0.0f);
                shadeSample(context, values.data());
            }
            const int32_t rowEnd = std::min(r + blockStep, height);
            const int32_t columnEnd = std::min(c + blockStep, width);
            for (int32_t y = r; y < rowEnd; ++y) {
                for (int32_t x = c; x < columnEnd; ++x) {
                    std::copy(values.begin(), values.end(), buffer.begin() + (size_t(y) * size_t(width) + size_t(x)) * channels);
                }
            }
            threadData.extraDataManager->pop();
        }
    }
    // The paste region counts from the render region's corner and excludes its end: with minX 100,
    // columns 132 to 163 become 32 to 64.
    const int32_t x0 = tile.x0 - region.minX;
    const int32_t y0 = tile.y0 - region.minY;
    const int32_t x1 = tile.x1 - region.minX + 1;
    const int32_t y1 = tile.y1 - region.minY + 1;
    const Region paste(x0, y0, x1, y1, x0 <= x1 && y0 <= y1);
    if (wideOutputMapper) {
        frame.pasteCustomFloatRegion(layerName, paste, buffer.data(), -1);
    } else {
        // The cast needs channelCount floats to make up exactly one Color.
        frame.pasteColorRegion(layerName, paste, reinterpret_cast<const Color*>(buffer.data()), -1);
    }
    return 0;
}

} // namespace zr
