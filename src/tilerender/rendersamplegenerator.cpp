/*
 * Maps a sample's pixel position into the unit image square, has the camera build the ray there,
 * traces it and lets the hit primitive fill the shading point. The members are only read once
 * constructed, so render threads can share one generator.
 */
#include "tilerender/rendersamplegenerator.h"

#include "intersect/completegrid.h"
#include "scene/camera.h"
#include "scene/primitive.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"

namespace zr {

// Both sizes must be nonzero. With a width of 4 the factor is 0.25, so x = 1 lands at 1.5 * 0.25 =
// 0.375.
RenderSampleGenerator::RenderSampleGenerator(const Camera* camera, ADSInterface* ads, int32_t width, int32_t height)
    : m_camera(camera), m_ads(ads), m_invWidth(1.0f / float(width)), m_invHeight(1.0f / float(height))
{
}

bool RenderSampleGenerator::generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point,
    Intersection& hit, PassThreadData& threadData)
{
    // The sample position is a pixel centre at integer coordinates.
    const float imagePosition[2] = {(request.x + 0.5f) * m_invWidth, (request.y + 0.5f) * m_invHeight};
    const float lens[2] = {request.lensU, request.lensV};
    m_camera->generateRay(imagePosition, lens, ray);
    ray.time = request.time;
    if (request.flags & SampleRequest::FLAG_TIME_SAMPLE) {
        ray.flags |= RAY_FLAG_MOTION;
        if (ray.parent) {
            propagateRayFlag(ray.parent, RAY_FLAG_MOTION);
        }
    }
    // The camera's differentials are per image unit; shading wants them per
    // pixel.
    RayDifferential& d = ray.differential;
    // Scaled before the trace, because the converter below is handed this ray.
    d.dPdx = vecops::mul(d.dPdx, m_invWidth);
    d.dDdx = vecops::mul(d.dDdx, m_invWidth);
    d.dPdy = vecops::mul(d.dPdy, m_invHeight);
    d.dDdy = vecops::mul(d.dDdy, m_invHeight);
    ray.seedWord = request.sequenceIndex;

    m_ads->intersectUnbounded(ray, hit, threadData.rayCounter);
    // On a miss the point stays as the caller reset it, and so is shaded as background.
    if (hit.t >= 0.0f && hit.primitive) {
        IntersectionConverter converter(hit, ray, point, threadData);
        hit.primitive->accept(converter);
        // Kept in pixels, without the half-pixel shift.
        point.rasterPosition = Vec2<float>(request.x, request.y);
    }
    return true;
}

} // namespace zr
