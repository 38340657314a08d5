#include "ptcache/pathtracecommands.h"

#include "bake/pointcloudbakecommand.h"
#include "platform/log.h"
#include "ptcache/pathtraceoperator.h"
#include "ptcache/pathtracerprerenderer.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "shading/passthreaddata.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexsampleset.h"

#include <algorithm>
#include <climits>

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
    // vertices too: paths from the vertices alone (one a vertex at the
    // default accuracy) leave it nearly empty, and the surfaces they
    // bounce off dark. So the paths start inside the triangles, as many as
    // a bake sampling them would take, whatever the bake's own sampling.
    VertexSampleSet surfaces;
    createVertexSampleSet(surfaces, sampleSet->instances, true, 0, sampleSet->defaultOptions, true);
    VertexBakeCommand bake(&surfaces, generator, &tracer, threadData, vertexBakeSettings, registry, progressTitle,
        getName());
    logMessage(LOG_INFO, 5, "Rendering Path Tracer prepass (%d instances)", int(sampleSet->instanceCount()));
    logMessage(LOG_INFO, 5, "Number of paths per vertex sample : %f", double(paths));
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
    const float paths = preRenderer->gi->ptAccuracy.value;
    logMessage(LOG_INFO, 5, "Rendering Path Tracer prepass (%d instances)", int(queue->sourceCount()));
    logMessage(LOG_INFO, 5, "Number of paths per point sample : %f", double(paths));
    VertexBakePathTraceOperator tracer(preRenderer, paths);
    PointCloudBakeCommand bake(queue, bakeSettings, &tracer, threadData, registry, progressTitle, getName());
    return bake.bake(io, prepassThreadCount(*threadData));
}

} // namespace zr
