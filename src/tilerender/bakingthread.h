// The bake worker threads: the base every one derives from, and the
// per-thread records of those that evaluate samples through a pass (the
// vertex and point-cloud bake threads).
#pragma once

#include "platform/thread.h"
#include "tilerender/outputmapper.h"
#include "tilerender/renderextradata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class IntersectionExtraDataManager;
class IntersectionExtraDataRegistry;
class PassThreadData;
class ShaderContext;
class VertexBakeOperator;
class WideOutputMapper;

// A worker thread with its own per-thread data, set up like every render
// thread's. Owners join a thread before deleting it.
class BakingThread : public ZRThread {
public:
    BakingThread();
    ~BakingThread() override;

    // For logs and debuggers: what the thread does.
    virtual std::string getName() const = 0;

protected:
    TLSData tlsData;
};

// A bake thread that shades samples: its own pass-thread record (copied from
// the template's scene-wide pointers), extra-data manager and named extra
// data, and the buffer that receives one sample's values.
class SampleBakingThread : public BakingThread {
public:
    // Borrows `bakeOperator` and `registry`.
    SampleBakingThread(VertexBakeOperator* bakeOperator, const PassThreadData& templateData,
        IntersectionExtraDataRegistry* registry);
    ~SampleBakingThread() override;

    PassThreadData& getPassThreadData() { return *threadData; }

protected:
    // Call first in `run`, on the thread: reseeds the process-wide random
    // generator as every worker does, finds the pass's wide output and
    // defines its extra-data entry.
    void beginRun();
    // Evaluates the sample of `context` into `values` and returns the count
    // stored there: four floats, or the wide output's size. A surface (and,
    // without `missPath`, every sample) goes through the operator, a wide
    // entry cleared first so that a pass writing nothing leaves zeros. A
    // miss stores the wide mapper's values, or the background colour with
    // alpha 1.
    uint64_t shade(ShaderContext& context, bool missPath);

    VertexBakeOperator* bakeOperator;
    IntersectionExtraDataRegistry* registry;
    IntersectionExtraDataManager* extraDataManager;
    RenderExtraData renderExtraData;
    PassThreadData* threadData;
    WideOutputMapper* wideOutputMapper = nullptr;
    WideOutputSlot wideOutputSlot;
    std::vector<float> values;
};

// Joins a finished worker before deleting it (the base would join only after
// the thread's own members were gone) and adds its ray counts to `into`.
void joinAndDeleteBakingThread(SampleBakingThread* thread, PassThreadData& into);

} // namespace zr
