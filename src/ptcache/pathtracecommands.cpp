#include "ptcache/pathtracecommands.h"

#include "bake/pointcloudbakecommand.h"
#include "platform/log.h"
#include "platform/vecops.h"
#include "ptcache/pathtraceoperator.h"
#include "ptcache/pathtracercache.h"
#include "ptcache/pathtracerprerenderer.h"
#include "scene/instance.h"
#include "scene/scenelength.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "shading/passthreaddata.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexsampleset.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zr {

int32_t prepassThreadCount(const PassThreadData& threadData)
{
    const int64_t requested = threadData.frameSettings ? int64_t(threadData.frameSettings->renderThreads.value) : 1;
    return int32_t(std::min<int64_t>(std::max<int64_t>(requested, 1), INT32_MAX));
}

VertexPathTraceCommand::VertexPathTraceCommand(VertexSampleSet* sampleSet_, VertexSampleGenerator* generator_,
    IntersectionExtraDataRegistry* registry_, VertexBakeSettingsBase* vertexBakeSettings_,
    PathTracerPreRenderer* preRenderer_, PathTracerCache* cache_, PassThreadData* threadData_,
    const std::string& progressTitle_)
    : CommandInterface("Path Tracer Prepass (Vertex)", LOG_INFO, false), sampleSet(sampleSet_),
      generator(generator_), preRenderer(preRenderer_), cache(cache_), threadData(threadData_), registry(registry_),
      vertexBakeSettings(vertexBakeSettings_), progressTitle(progressTitle_)
{
}

double prepassCoverPaths(const PathTracerCache& cache)
{
    const double diagonal = boxDiagonal(cache.bounds);
    const double spacing = double(cache.pointSpacing);
    if (!(diagonal > 0.0) || !(spacing > 0.0) || !std::isfinite(diagonal)) {
        return 0.0;
    }
    const double cells = diagonal / spacing;
    return std::min(cells * cells, MAX_COVER_PATHS);
}

bool VertexPathTraceCommand::execute(RenderIOInterface& io)
{
    if (!preRenderer->isPrepassNeeded()) {
        return true;
    }
    const float paths = preRenderer->gi->ptAccuracy.value;
    VertexBakePathTraceOperator tracer(preRenderer, paths);
    VertexBakeCommand check(sampleSet, generator, &tracer, threadData, vertexBakeSettings, registry, progressTitle,
        getName());
    if (!check.rewindAndCheck()) {
        return false;
    }
    // The gathers read the cache wherever their rays land, between the
    // vertices too, and on the surfaces the paths from the targets reach.
    // So the paths start evenly over the target triangles, whatever the
    // bake's own sampling and its per-triangle counts: one start per square
    // of the cache's point spacing, the cover a texture bake gets from a
    // texel of that size, and never fewer starts than the targets have
    // vertices. Small models (props in a room) get at
    // least as many starts as the scene has squares of the spacing across
    // its diagonal, as a point bake's points share: the paths from a few
    // props would leave most of the room they light empty, and its gathers
    // land there.
    VertexSampleSet surfaces;
    createVertexSampleSet(surfaces, sampleSet->instances, true, 0, sampleSet->defaultOptions, true);
    const double area = worldAreaOf(surfaces.lists[VertexSampleSet::TRIANGLE_SUBDIV]);
    double vertices = 0.0;
    for (const Instance* instance : sampleSet->instances) {
        const Shape* shape = instance ? instance->shape : nullptr;
        vertices += shape && shape->vertexList ? double(shape->vertexList->getVertexCount()) : 0.0;
    }
    const double spacing = double(cache->pointSpacing);
    const double cover = std::max(spacing > 0.0 ? area / (spacing * spacing) : 0.0,
        cache->servesSmallModels ? prepassCoverPaths(*cache) : 0.0);
    // Never fewer starts than vertices, nor more than any bake could trace.
    const double starts = std::max(vertices, std::isfinite(cover) ? std::min(cover, MAX_COVER_PATHS) : 0.0);
    sampleByArea(surfaces, area > 0.0 ? starts / area : 0.0);
    VertexBakeCommand bake(&surfaces, generator, &tracer, threadData, vertexBakeSettings, registry, progressTitle,
        getName());
    logMessage(LOG_INFO, 5, "Rendering Path Tracer prepass (%d instances)", int(sampleSet->instanceCount()));
    logMessage(LOG_INFO, 5, "Number of paths per vertex sample : %f", double(paths));
    logMessage(LOG_INFO, 5, "Path starts over the targets : %llu", (unsigned long long)surfaces.sampleEstimate);
    return bake.bake(io, prepassThreadCount(*threadData));
}

PointCloudPathTraceCommand::PointCloudPathTraceCommand(BakeWorkQueue* queue_,
    PointCloudBakeSettingsBase* bakeSettings_, IntersectionExtraDataRegistry* registry_,
    PathTracerPreRenderer* preRenderer_, PathTracerCache* cache_, PassThreadData* threadData_,
    const std::string& progressTitle_)
    : CommandInterface("Path Tracer Prepass (Point Cloud)", LOG_INFO, false), queue(queue_),
      bakeSettings(bakeSettings_), preRenderer(preRenderer_), cache(cache_), threadData(threadData_),
      registry(registry_), progressTitle(progressTitle_)
{
}

bool PointCloudPathTraceCommand::execute(RenderIOInterface& io)
{
    if (!preRenderer->isPrepassNeeded()) {
        return true;
    }
    // The gathers of a point read the cache where their rays land, about
    // the point and on everything it sees; the paths from the points
    // deposit there. A few points far apart would leave most of it empty,
    // so the points share at least as many paths as the cache has squares
    // of its point spacing across the scene's diagonal, and each traces
    // at least the paths per sample asked for: the larger of the two, not
    // their product.
    const float accuracy = preRenderer->gi->ptAccuracy.value;
    const double points = double(std::max<int32_t>(queue->getTotal(), 1));
    const float paths = float(std::max(double(accuracy), prepassCoverPaths(*cache) / points));
    logMessage(LOG_INFO, 5, "Rendering Path Tracer prepass (%d instances)", int(queue->sourceCount()));
    logMessage(LOG_INFO, 5, "Number of paths per point sample : %f", double(paths));
    VertexBakePathTraceOperator tracer(preRenderer, paths);
    PointCloudBakeCommand bake(queue, bakeSettings, &tracer, threadData, registry, progressTitle, getName());
    return bake.bake(io, prepassThreadCount(*threadData));
}

} // namespace zr
