// The bake thread of point bakes: takes one point at a time from a work
// queue, turns it into a surface sample, evaluates it through the bake
// operator and hands the values back to the queue.
#pragma once

#include "tilerender/bakingthread.h"

#include <cstdint>
#include <string>

namespace zr {

class BakeWorkQueue;
class PointCloudBakeSettingsBase;

class PointCloudBakeThread : public SampleBakingThread {
public:
    // Borrows everything; its own records are made from `templateData`.
    // `bakeSettings` is the bake's settings record, kept for the thread's
    // owner; the work does not read it.
    PointCloudBakeThread(uint32_t index, BakeWorkQueue* queue, const PointCloudBakeSettingsBase* bakeSettings,
        VertexBakeOperator* bakeOperator, const PassThreadData& templateData, IntersectionExtraDataRegistry* registry);
    ~PointCloudBakeThread() override;

    // Evaluates points until the queue hands out no more.
    void run() override;
    std::string getName() const override { return "Point Cloud Baking Thread"; }

private:
    uint32_t index;
    BakeWorkQueue* queue;
    const PointCloudBakeSettingsBase* bakeSettings;
};

} // namespace zr
