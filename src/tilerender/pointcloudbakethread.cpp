#include "tilerender/pointcloudbakethread.h"

#include "scene/extradata.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/convertpointsample.h"
#include "tilerender/vertexbakecommand.h"

namespace zr {

PointCloudBakeThread::PointCloudBakeThread(uint32_t index_, BakeWorkQueue* queue_,
    const PointCloudBakeSettingsBase* bakeSettings_, VertexBakeOperator* bakeOperator_,
    const PassThreadData& templateData, IntersectionExtraDataRegistry* registry_)
    : SampleBakingThread(bakeOperator_, templateData, registry_), index(index_), queue(queue_),
      bakeSettings(bakeSettings_)
{
}

PointCloudBakeThread::~PointCloudBakeThread()
{
    join();
}

void PointCloudBakeThread::run()
{
    beginRun();
    RandomGenerator& random = threadData->getRandom();
    BakeWorkItem item;
    while (queue->nextPoint(item)) {
        // Seeded from the point's place, as vertex bakes seed theirs: the
        // draws of a point do not depend on the thread that takes it nor on
        // where the thread's record lies in memory.
        random.seed(vertexSampleSeed(2, item.source, item.index, 0));
        extraDataManager->push();
        Ray ray;
        ShadingIntersection hit;
        convertPointSample(*threadData, *item.instance, *item.point, hit, ray);
        ShaderContext context(&hit, &ray, threadData);
        const uint64_t count = shade(context, false);
        if (queue->storesResults()) {
            queue->storeResult(item, values.data(), count);
        }
        extraDataManager->pop();
    }
}

} // namespace zr
