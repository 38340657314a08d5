// The path tracer cache's prepasses over vertex and point bakes: each runs
// the bake's own worker threads with a path-tracing operator whose paths
// deposit into the cache, and only starts, watches and joins them.
#pragma once

#include "platform/renderio.h"

#include <cstdint>
#include <string>

namespace zr {

class BakeWorkQueue;
class IntersectionExtraDataRegistry;
class PassThreadData;
class PathTracerCache;
class PathTracerPreRenderer;
class PointCloudBakeSettingsBase;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

class VertexPathTraceCommand : public CommandInterface {
public:
    // Owns none of the pointed-to objects; `cache` is the one the paths
    // deposit into through the pre-renderer.
    VertexPathTraceCommand(VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
        IntersectionExtraDataRegistry* registry, VertexBakeSettingsBase* vertexBakeSettings,
        PathTracerPreRenderer* preRenderer, PathTracerCache* cache, PassThreadData* threadData,
        const std::string& progressTitle);

    // True when the prepass ran to its end or had nothing to do; false
    // for a set without instances or samples, or after an abort.
    bool execute(RenderIOInterface& io) override;

private:
    VertexSampleSet* sampleSet;
    VertexSampleGenerator* generator;
    PathTracerPreRenderer* preRenderer;
    PathTracerCache* cache;
    PassThreadData* threadData;
    IntersectionExtraDataRegistry* registry;
    VertexBakeSettingsBase* vertexBakeSettings;
    std::string progressTitle;
};

class PointCloudPathTraceCommand : public CommandInterface {
public:
    // Owns none of the pointed-to objects; `cache` is the one the paths
    // deposit into through the pre-renderer.
    PointCloudPathTraceCommand(BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
        IntersectionExtraDataRegistry* registry, PathTracerPreRenderer* preRenderer, PathTracerCache* cache,
        PassThreadData* threadData, const std::string& progressTitle);

    // True when the prepass ran to its end or had nothing to do; false
    // after an abort.
    bool execute(RenderIOInterface& io) override;

private:
    BakeWorkQueue* queue;
    PointCloudBakeSettingsBase* bakeSettings;
    PathTracerPreRenderer* preRenderer;
    PathTracerCache* cache;
    PassThreadData* threadData;
    IntersectionExtraDataRegistry* registry;
    std::string progressTitle;
};

// No prepass covers more than this many squares of its point spacing: a
// spacing so small that the cover would exceed it gives a count that no
// counter overflows (and that no bake could trace anyway).
constexpr double MAX_COVER_PATHS = 1e12;

// The paths that cover the cache's box at its point spacing: the squares of
// the spacing across the box's diagonal (10,000 at the default spacing),
// at most MAX_COVER_PATHS; 0 for an empty box or no spacing.
double prepassCoverPaths(const PathTracerCache& cache);

// The bake threads of a prepass: the configured count, and one when none
// is configured (the start-up has already warned about it).
int32_t prepassThreadCount(const PassThreadData& threadData);

} // namespace zr
