// The miss shading shared by everything that shades a ray which found no
// surface to evaluate.
#pragma once

#include "passes/passthreaddata.h"
#include "platform/color.h"
#include "scene/camera.h"
#include "scene/ray.h"
#include "shading/shadercontext.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

// The colours of the context's registered environment shaders, plus the
// ray's own environment shader or else the pass camera's shader for the
// ray's type times its weight.
inline Color& shadeSurfacePoint(ShaderContext& context, Color& out)
{
    out = Color::BLACK;
    Color c;
    for (const EnvironmentShaderInterface* shader : context.environmentShaders) {
        shader->shade(c, context);
        out = Color(out.r + c.r, out.g + c.g, out.b + c.b, out.a + c.a);
    }
    const Ray* ray = context.ray;
    if (!ray) {
        return out;
    }
    if (ray->environmentShader) {
        ray->environmentShader->shade(c, context);
        out = Color(out.r + c.r, out.g + c.g, out.b + c.b, out.a + c.a);
        return out;
    }
    const Camera* camera = context.passData ? context.passData->camera : nullptr;
    if (!camera) {
        return out;
    }
    float w = 1.0f;
    const EnvironmentShaderInterface* shader = lookupByRayType(*camera, *ray, w);
    if (shader) {
        shader->shade(c, context);
        out = Color(out.r + w * c.r, out.g + w * c.g, out.b + w * c.b, out.a + w * c.a);
    }
    return out;
}

} // namespace zr
