// The frame prepass of the cached final-gather integrators: renders the view
// coarse to fine and runs the gather callbacks at every surface point it
// sees, so the caches fill where the final render will look them up;
// through mirrors and glass in camera renders too. With the preview on it
// paints the irradiance found, over pi.
#pragma once

#include "gi/progressiverenderer.h"

namespace zr {

class GatherEventHandler;
struct Ray;

class GatherPreRenderer : public ProgressiveRenderer {
public:
    GatherPreRenderer(IntersectionExtraDataRegistry* extraDataRegistry, RenderExtraData* renderExtraData,
        GatherEventHandler* eventHandler, bool showPreview);

    // Renders with the GI manager's prepass lights between gather events 2
    // and 4; renders nothing when no gather callback listens.
    void render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io) override;
    // The rendered layer is only a preview.
    bool keepsOutputLayer() override { return false; }
    void shadeSample(ShaderContext& context, float* values) override;
    // Fires gather event 3: the pass's samples enter the caches.
    void passFinished() override;

    // Adds the preview of the point (and of what its reflections and
    // refractions reach) to out[0..3].
    void shadeGatherPoint(ShaderContext& context, float* out);
    void traceSecondaryRay(Ray& ray, ShaderContext& parent, float* out);

    GatherEventHandler* eventHandler;
    bool showPreview;
};

// The direction of d through a surface of normal n from index eta1 into
// index eta2; a total internal reflection sets `reflected` and mirrors d.
Vec3<float> refractDirection(const Vec3<float>& d, const Vec3<float>& n, float eta1, float eta2, bool& reflected);

} // namespace zr
