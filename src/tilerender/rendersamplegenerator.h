// Camera images: one primary ray through the camera per image sample.
#pragma once

#include "tilerender/samplegenerator.h"

#include <cstdint>

namespace zr {

class ADSInterface;
class Camera;

class RenderSampleGenerator final : public SampleGenerator {
public:
    // Borrows both; the resolution is the frame's, in pixels.
    RenderSampleGenerator(const Camera* camera, ADSInterface* ads, int32_t width, int32_t height);

    // Always true; a miss leaves the point empty.
    bool generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point, Intersection& hit,
        PassThreadData& threadData) override;

private:
    const Camera* m_camera;
    ADSInterface* m_ads;
    float m_invWidth;
    float m_invHeight;
};

} // namespace zr
