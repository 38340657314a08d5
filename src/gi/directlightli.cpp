/*
 * Answers light requests without estimating anything indirect: irradiance is black, and diffuse
 * radiance is either the hit's full shading, through a helper shared with other integrators, or
 * its emission alone.
 */
#include "gi/directlightli.h"

#include "scene/materialinterface.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

// The hit, its material and its surface shader must all be set before the call.
void shadeDirect(ShaderContext& context, float& r, float& g, float& b)
{
    Color c = Color::BLACK;
    context.hit->material->surfaceShader->shade(context, c);
    r = c.r;
    g = c.g;
    b = c.b;
}

bool DirectLightLi::prepare(Scene*, GIManagerImpl*)
{
    return true;
}

void DirectLightLi::getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b)
{
    r = g = b = 0.0f;
}

void DirectLightLi::getDiffuseRadiance(ShaderContext& context, const SamplingOptions*, float& r, float& g, float& b)
{
    shadeDirect(context, r, g, b);
}

void DirectLightGIOnlyLi::getDiffuseRadiance(ShaderContext& context, const SamplingOptions*, float& r, float& g,
    float& b)
{
    Color e;
    context.hit->material->surfaceShader->sample->getIncandescence(e, context);
    r = e.r;
    g = e.g;
    b = e.b;
}

} // namespace zr
