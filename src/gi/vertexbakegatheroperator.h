// The vertex and point-cloud prepasses' operator: every bake sample runs the
// gather callbacks, so the caches fill where the bake will look them up.
// The bake's own values stay as the bake set them.
#pragma once

#include "tilerender/vertexbakeoperator.h"

#include <string>

namespace zr {

class BakeWorkQueue;
class CommandInterface;
class GatherEventHandler;
class IntersectionExtraDataRegistry;
class PassThreadData;
class PointCloudBakeSettingsBase;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

class VertexBakeGatherOperator : public VertexBakeOperator {
public:
    explicit VertexBakeGatherOperator(GatherEventHandler* handler_) : handler(handler_) {}

    // Gather event 2: a prepass starts.
    void begin(uint64_t sampleEstimate) override;
    // Gather event 4: it has ended.
    void end() override;
    void evaluate(ShaderContext& context, float* values) override;

    GatherEventHandler* handler;
};

// A vertex prepass through `bakeOperator`, the owner's shared operator
// (also its point-cloud prepasses'), made on first use over that call's
// handler and kept for every later prepass.
CommandInterface* createGatherVertexPrepass(VertexBakeGatherOperator*& bakeOperator, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet,
    VertexSampleGenerator* generator, VertexBakeSettingsBase* settings, const std::string& title,
    const std::string& name);

// A point-cloud prepass through `bakeOperator`, the owner's shared
// operator, made on first use over that call's handler and kept for every
// later prepass. Null without the point-cloud bake command hook.
CommandInterface* createGatherPointCloudPrepass(VertexBakeGatherOperator*& bakeOperator, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue,
    PointCloudBakeSettingsBase* bakeSettings, const std::string& title, const std::string& name);

} // namespace zr
