// The GI shading scope: while a shader sums its direct lights, indirect
// light must not see surfaces that GI ignores, and a final-gather hit sees
// the material's GI colours. Lives on the shader's stack for one shading.
#pragma once

#include "passes/passthreaddata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

class GIShadingScope {
public:
    // Applies when the context takes part in GI (its flag is set, a GI
    // manager exists) and the hit instance receives GI. For a final-gather
    // ray the colours become the material's GI colours and the
    // incandescence is scaled for GI. Marks the flag for clearing where GI
    // is to ignore the surface.
    GIShadingScope(ShaderContext& context_, Color& diffuse, Color& specular, Color& incandescence)
        : context(context_)
    {
        const ShadingIntersection* hit = context.hit;
        GIManager* manager = context.passData ? context.passData->giManager : nullptr;
        if (!manager || !context.giEnabled || !hit || !hit->instance ||
            !(hit->instance->renderStats.mask & RF_RECEIVE_GI)) {
            return;
        }
        applies = true;
        const SurfaceShaderInterface* shader = hit->material ? hit->material->surfaceShader : nullptr;
        const bool finalGather = context.ray && context.ray->type == RAY_FINAL_GATHER;
        if (finalGather && shader && shader->sample) {
            manager->adjustGIMaterialColors(*shader->sample, diffuse, specular);
            const float scale = manager->settings.emissiveScale.value * shader->sample->getEmissiveGIScale();
            incandescence = Color(incandescence.r * scale, incandescence.g * scale, incandescence.b * scale,
                incandescence.a * scale);
        }
        const float luminance = 0.299f * diffuse.r + 0.587f * diffuse.g + 0.114f * diffuse.b;
        marked = (finalGather || manager->settings.ignoreNonDiffuse.value) &&
            ((shader && !shader->giEnabled) || luminance < 1e-5f);
    }
    GIShadingScope(const GIShadingScope&) = delete;
    GIShadingScope& operator=(const GIShadingScope&) = delete;

    void suspend()
    {
        if (applies && marked) {
            context.giEnabled = false;
        }
    }
    void restore()
    {
        if (applies) {
            context.giEnabled = true;
        }
    }

    bool appliesHere() const { return applies; }
    bool isMarked() const { return marked; }

private:
    ShaderContext& context;
    bool applies = false;
    bool marked = false;
};

} // namespace zr
