#include "tilerender/pointcloudbakethread.h"

#include "bake/bakeworkqueue.h"
#include "bake/convertpointsample.h"
#include "passes/passthreaddata.h"
#include "scene/extradata.h"
#include "shading/shadercontext.h"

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
    BakeWorkItem item;
    while (queue->nextPoint(item)) {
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
