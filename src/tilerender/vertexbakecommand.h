// The vertex bake: a command that starts one bake thread per render thread
// over a vertex sample set and watches the set's progress, and the thread
// that takes vertices and triangles from the set, samples them through a
// vertex generator, evaluates them through a bake operator and adds the
// values to the set's buffers.
#pragma once

#include "platform/renderio.h"
#include "tilerender/bakingthread.h"

#include <cstdint>
#include <string>

namespace zr {

class Instance;
class Triangle;
class VertexBakeSamplingOptionsBase;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// Samples of one TriangleSubdiv triangle of world area `area`, given the
// largest area of the bake: proportional to the area up to MaxSamples when
// SubDivStepSize is below 1, else one per square of that edge, capped at
// MaxSamples; never fewer than MinSamples. MinSamples alone when the
// largest area is not above 0.
int64_t triangleSampleCount(const VertexBakeSamplingOptionsBase& options, float area, float maxTriangleArea);

// The seed of the random draws of one handed-out item: a fixed mix of the
// list (0 a vertex bake's vertices, 1 its triangles, 2 the points of a point
// bake), the instance's place in it, the triangle (or point) and the corner,
// so that a bake gives the same samples whatever thread takes the item.
// Never below 1.
int32_t vertexSampleSeed(uint32_t list, uint32_t listIndex, uint32_t triangle, uint32_t corner);

class VertexBakeThread : public SampleBakingThread {
public:
    // Borrows everything; its own records are made from `templateData`.
    VertexBakeThread(uint32_t index, VertexSampleSet* sampleSet, const VertexSampleGenerator* generator,
        VertexBakeOperator* bakeOperator, const VertexBakeSettingsBase* vertexBakeSettings,
        const PassThreadData& templateData, IntersectionExtraDataRegistry* registry);
    ~VertexBakeThread() override;

    // Works through both lists of the set, then returns.
    void run() override;
    std::string getName() const override { return "Vertex Baking Thread"; }

private:
    const VertexBakeSamplingOptionsBase* optionsFor(const Instance& instance) const;
    // One sample at barycentric (u, v) of `triangle`, evaluated into
    // `values`; returns the stored count.
    uint64_t sample(const Instance& instance, const Triangle& triangle, float u, float v, float footprint,
        float spacing);

    uint32_t index;
    VertexSampleSet* sampleSet;
    const VertexSampleGenerator* generator;
    const VertexBakeSettingsBase* vertexBakeSettings;
};

class VertexBakeCommand : public CommandInterface {
public:
    // Owns none of the pointed-to objects. `threadData` is the template of
    // the threads' records and receives their ray counts.
    VertexBakeCommand(VertexSampleSet* sampleSet, const VertexSampleGenerator* generator,
        VertexBakeOperator* bakeOperator, PassThreadData* threadData, const VertexBakeSettingsBase* vertexBakeSettings,
        IntersectionExtraDataRegistry* registry, const std::string& progressTitle, const std::string& name);

    // True when the bake ran to its end; false when there was nothing to
    // bake or the run was aborted (after every thread has been joined).
    bool execute(RenderIOInterface& io) override;
    // Rewinds the set; logs why and returns false when it holds no instance
    // or no sample.
    bool rewindAndCheck();
    // The bake on `threadCount` threads (at least one) without the checks
    // of an empty set: operator, progress, threads, join. False after an
    // abort.
    bool bake(RenderIOInterface& io, int32_t threadCount);

private:
    VertexSampleSet* sampleSet;
    const VertexSampleGenerator* generator;
    VertexBakeOperator* bakeOperator;
    PassThreadData* threadData;
    const VertexBakeSettingsBase* vertexBakeSettings;
    IntersectionExtraDataRegistry* registry;
    std::string progressTitle;
};

} // namespace zr
