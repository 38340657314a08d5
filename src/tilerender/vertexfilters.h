// The filters that run over a vertex bake's buffers after the bake: a
// smoothing of every vertex with its neighbours within a radius whose
// normals deviate little, and the reduction of the three RNM basis colours
// to an average colour and the largest component of each.
#pragma once

#include "platform/renderio.h"
#include "tilerender/bakingthread.h"

#include <cstdint>
#include <string>

namespace zr {

class VertexBakeSettingsBase;
class VertexSampleSet;
struct VertexBakeBuffer;

// Smooths one buffer with its neighbours: averages it, then replaces each
// vertex's values by the average of the averaged values of the instance's
// vertices within "filterSize" x the instance's diagonal whose normals
// pass the deviation test (1 - cos below "filterNormalDev" in radians),
// weighted by 1 - distance / radius / shape. A vertex no neighbour counts
// for keeps its average. Returns the number of neighbour samples tested.
uint64_t filterVertexBuffer(VertexBakeBuffer& buffer, float filterSize, float filterShape, float filterNormalDev);

// "filterShape" when it is a finite number above 0, else 1.1 (with a
// warning when `warn`).
float checkedFilterShape(const VertexBakeSettingsBase& settings, bool warn);

class VertexFilterThread : public BakingThread {
public:
    VertexFilterThread(uint32_t index, VertexSampleSet* sampleSet, const VertexBakeSettingsBase* vertexBakeSettings);
    ~VertexFilterThread() override;

    // Filters buffers until the set hands out no more.
    void run() override;
    std::string getName() const override { return "Vertex Filtering Thread"; }

private:
    uint32_t index;
    VertexSampleSet* sampleSet;
    const VertexBakeSettingsBase* vertexBakeSettings;
};

class VertexFilterCommand : public CommandInterface {
public:
    // Borrows the set and the settings.
    VertexFilterCommand(VertexSampleSet* sampleSet, const VertexBakeSettingsBase* vertexBakeSettings,
        int32_t threadCount, const std::string& progressTitle);

    // True when every buffer was filtered; false after an abort (the
    // threads finish the buffer they hold and are joined first).
    bool execute(RenderIOInterface& io) override;

private:
    VertexSampleSet* sampleSet;
    const VertexBakeSettingsBase* vertexBakeSettings;
    std::string progressTitle;
    int32_t threadCount;
};

// Turns a buffer's three RNM colours (channels 0-3, 4-7, 8-11) into eight
// values: the average colour divided by its largest component, alpha 1,
// then the largest component of each colour, alpha 1. Every vertex is
// averaged first. A buffer of fewer than 12 channels is left unchanged,
// with an error; false then.
bool rnmAverageMaxFilter(VertexBakeBuffer& buffer);

class RNMAverageMaxVertexFilterCommand : public CommandInterface {
public:
    RNMAverageMaxVertexFilterCommand(VertexSampleSet* sampleSet, const std::string& progressTitle);

    // Filters every buffer on the calling thread; always true.
    bool execute(RenderIOInterface& io) override;

private:
    VertexSampleSet* sampleSet;
    std::string progressTitle;
};

} // namespace zr
