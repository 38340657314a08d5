// The point bake command: shades the points of a work queue on one bake
// thread per render thread, reporting progress while they work.
#pragma once

#include "platform/renderio.h"

#include <cstdint>
#include <string>

namespace zr {

class BakeWorkQueue;
class IntersectionExtraDataRegistry;
class PassThreadData;
class PointCloudBakeSettingsBase;
class VertexBakeOperator;

class PointCloudBakeCommand : public CommandInterface {
public:
    // Borrows everything. `threadData` is the template of the threads'
    // records and receives their ray counts; `bakeSettings` is handed on to
    // every thread.
    PointCloudBakeCommand(BakeWorkQueue* queue, const PointCloudBakeSettingsBase* bakeSettings,
        VertexBakeOperator* bakeOperator, PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
        const std::string& progressTitle, const std::string& name);

    // True when every point was handed out; false after an abort, once
    // every thread has been joined.
    bool execute(RenderIOInterface& io) override;
    // The bake on `threadCount` threads (at least one): operator, progress,
    // threads, join. False after an abort.
    bool bake(RenderIOInterface& io, int32_t threadCount);

private:
    BakeWorkQueue* queue;
    const PointCloudBakeSettingsBase* bakeSettings;
    VertexBakeOperator* bakeOperator;
    PassThreadData* threadData;
    IntersectionExtraDataRegistry* registry;
    std::string progressTitle;
};

// The GI library's way to a point bake command (its creation hook).
CommandInterface* createPointCloudBakeCommand(BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    VertexBakeOperator* bakeOperator, PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
    const std::string& progressTitle, const std::string& name);

} // namespace zr
