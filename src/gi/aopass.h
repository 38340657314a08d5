// "tpAO": the render pass that shows ambient occlusion at every point a
// camera ray reaches, through an occlusion integrator of its own; the
// adaptive one fills its cache during the AO prepass.
#pragma once

#include "shading/renderpass.h"

namespace zr {

class AOSettingsBase;
struct BoundingBox;
class GatherEventHandler;
class OcclusionLi;

class AOPass : public RenderPass {
public:
    // `sceneBounds`: the instances that cast or receive GI. The adaptive
    // integrator registers its callbacks with `handler` for every gather
    // request, and the handler keeps that mode.
    AOPass(const BoundingBox* sceneBounds, const AOSettingsBase& settings, GatherEventHandler* handler);
    ~AOPass() override;

    // Off primary rays: (0, 0, 0, 0). Else grey occlusion, alpha 1, or with
    // bent normals the normal mapped into 0..1 with the occlusion as alpha.
    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

    OcclusionLi* integrator = nullptr;
    bool bentNormals;
};

} // namespace zr
