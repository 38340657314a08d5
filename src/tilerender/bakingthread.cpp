/*
 * Runs the life of the bake worker threads and turns one shading context into one sample's floats.
 * A run starts with beginRun, which settles whether the pass has a wide output and sizes the
 * buffer `values`; shade then fills that buffer and returns how many floats count. Both go by the
 * same wide mapper and slot, so shade without beginRun would take the four-float path. When the
 * work is done, joinAndDeleteBakingThread ends the thread and gathers its ray counts.
 */
#include "tilerender/bakingthread.h"

#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/random.h"
#include "scene/extradata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/shadesurfacepoint.h"
#include "tilerender/vertexbakeoperator.h"
#include "tilerender/workerthreaddata.h"

#include <algorithm>
#include <cstring>

namespace zr {

namespace {

constexpr int32_t BAKE_THREAD_RANDOM_SEED = 0xD4D4D4;

} // namespace

BakingThread::BakingThread() : ZRThread(&tlsData)
{
    setupWorkerThreadData(tlsData);
}

BakingThread::~BakingThread()
{
    // The thread must have ended before the data it was started with is released.
    join();
    releaseWorkerThreadData(tlsData);
}

SampleBakingThread::SampleBakingThread(VertexBakeOperator* bakeOperator_, const PassThreadData& master,
    IntersectionExtraDataRegistry* registry_)
    : bakeOperator(bakeOperator_), registry(registry_),
      extraDataManager(
          new IntersectionExtraDataManager(registry_, master.pass ? &master.pass->extraDataNames : nullptr)),
      threadData(new PassThreadData(master.ads, master.pass, master.renderSettings, master.lightSet,
          master.giManager, master.camera, extraDataManager, master.frameSettings, &renderExtraData, false)),
      values(4, 0.0f)
{
}

SampleBakingThread::~SampleBakingThread()
{
    join();
    // threadData was built with the manager's pointer, so it is deleted before the manager.
    delete threadData;
    delete extraDataManager;
    renderExtraData.clear();
}

void SampleBakingThread::beginRun()
{
    seedGlobalRandom(BAKE_THREAD_RANDOM_SEED);
    wideOutputMapper = threadData->pass ? threadData->pass->getWideOutputMapper() : nullptr;
    if (!wideOutputMapper) {
        return;
    }
    wideOutputSlot.size = wideOutputMapper->getSize();
    // The entry is sized in bytes at four per float: a size of 6 asks for 24. Without a registry
    // the index is -1, and shade reads the mapper's own values instead.
    wideOutputSlot.extraDataIndex =
        registry ? registry->define(wideOutputMapper->getDescription(), int32_t(wideOutputSlot.size * 4)) : -1;
    // At least four floats and at least the wide size, so the copies in shade fit.
    values.assign(std::max<size_t>(4, wideOutputSlot.size), 0.0f);
}

uint64_t SampleBakingThread::shade(ShaderContext& context, bool missPath)
{
    ShadingIntersection& hit = *context.hit;
    const size_t wideBytes = wideOutputMapper ? size_t(wideOutputSlot.size) * sizeof(float) : 0;
    if (hit.isSurface() || !missPath) {
        // Entries are only 4-byte aligned: bytes are copied, never cast.
        unsigned char* entry = nullptr;
        if (wideOutputMapper && hit.isSurface() && wideOutputSlot.extraDataIndex >= 0 && hit.extraData) {
            entry = hit.extraData->getEntry(wideOutputSlot.extraDataIndex);
            if (entry && wideBytes) {
                std::memset(entry, 0, wideBytes);
            }
        }
        float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        bakeOperator->evaluate(context, colour);
        if (!wideOutputMapper) {
            std::copy(colour, colour + 4, values.begin());
            return 4;
        }
        const void* source = entry ? static_cast<const void*>(entry) : wideOutputMapper->getValues();
        if (source && wideBytes) {
            std::memcpy(values.data(), source, wideBytes);
        }
        return wideOutputSlot.size;
    }
    if (wideOutputMapper) {
        const float* source = wideOutputMapper->getValues();
        if (source && wideBytes) {
            std::memcpy(values.data(), source, wideBytes);
        }
        return wideOutputSlot.size;
    }
    Color background;
    shadeSurfacePoint(context, background);
    values[0] = background.r;
    values[1] = background.g;
    values[2] = background.b;
    values[3] = 1.0f;
    return 4;
}

void joinAndDeleteBakingThread(SampleBakingThread* thread, PassThreadData& into)
{
    thread->join();
    // The counts are read after the join, when the thread no longer changes them, and before the
    // delete frees them.
    into.rayCounter.merge(thread->getPassThreadData().rayCounter);
    delete thread;
}

} // namespace zr
