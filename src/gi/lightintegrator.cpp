/*
 * Supplies the behaviour an integrator gets when it overrides nothing: no commands to run before
 * the render, spherical harmonics buffers filled with zeros, and a radiance made from its own
 * irradiance. getDiffuseRadiance is the one default with real work. It reads the hit's diffuse
 * colour, dims it by transparency and the GI material settings, and only then calls the virtual
 * getIrradiance, which each integrator must supply.
 */
#include "gi/lightintegrator.h"

#include "gi/gimaterial.h"
#include "passes/passthreaddata.h"
#include "scene/materialinterface.h"
#include "shading/colorops.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

// An integrator that overrides needsEmission to answer true has to override this as well, or its
// emission command is null.
CommandInterface* LightIntegrator::createEmissionCommand(PassThreadData*, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry*)
{
    return nullptr;
}

CommandInterface* LightIntegrator::createVertexPrepass(PassThreadData*, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry*, VertexSampleSet*, VertexSampleGenerator*, VertexBakeSettingsBase*)
{
    return nullptr;
}

CommandInterface* LightIntegrator::createPointCloudPrepass(PassThreadData*, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry*, BakeWorkQueue*, PointCloudBakeSettingsBase*, PointCloudBakeSettingsBase*)
{
    return nullptr;
}

FrameCommand* LightIntegrator::createFramePrepass(PassThreadData*, Scene*, GatherEventHandler*,
    IntersectionExtraDataRegistry*, SampleGenerator*)
{
    return nullptr;
}

CommandInterface* LightIntegrator::createFinalizeCommand(PassThreadData*)
{
    return nullptr;
}

void LightIntegrator::clearSHBuffers(float* red, float* green, float* blue, int32_t bands)
{
    if (bands <= 0) {
        return;
    }
    // Widened before the multiplication, so a large band count cannot overflow 32 bits. Three
    // bands clear 9 floats per buffer.
    const int64_t count = int64_t(bands) * bands;
    for (int64_t i = 0; i < count; ++i) {
        red[i] = green[i] = blue[i] = 0.0f;
    }
}

void LightIntegrator::getRadianceSH(ShaderContext&, const SamplingOptions*, float* red, float* green, float* blue,
    int32_t bands)
{
    clearSHBuffers(red, green, blue, bands);
}

void LightIntegrator::getDynamicSH(ShaderContext&, const SamplingOptions*, float* red, float* green, float* blue,
    int32_t bands)
{
    clearSHBuffers(red, green, blue, bands);
}

void LightIntegrator::getDiffuseRadiance(ShaderContext& context, const SamplingOptions* options, float& r, float& g,
    float& b)
{
    // Zeroed first, so every early return below leaves black.
    r = g = b = 0.0f;
    const ShadingIntersection* hit = context.hit;
    const SurfaceShaderInterface* shader = hit && hit->material ? hit->material->surfaceShader : nullptr;
    const ShadingSampleInterface* sample = shader ? shader->sample : nullptr;
    const GIManager* manager = context.passData ? context.passData->giManager : nullptr;
    if (!sample || !manager) {
        return;
    }
    Color diffuse;
    sample->getDiffuse(diffuse, context);
    // An opaque hit is seen whole; otherwise only what is not let through
    // reflects.
    if (!hit->opaque) {
        Color transparency;
        sample->getTransparency(transparency, context);
        // A diffuse of 0.8 behind a transparency of 0.25 reflects as 0.8 * 0.75 = 0.6.
        diffuse = Color(diffuse.r * (1.0f - transparency.r), diffuse.g * (1.0f - transparency.g),
            diffuse.b * (1.0f - transparency.b), diffuse.a * (1.0f - transparency.a));
    }
    Color scratch;
    adjustGIMaterialColors(manager->settings, *sample, diffuse, scratch);
    // Written as a negated "greater than" so that a NaN luminance also returns here.
    if (!(colorops::luminance(diffuse) > 0.001f)) {
        return;
    }
    getIrradiance(context, options, r, g, b);
    constexpr float INV_PI = 0.31830987f;
    // Irradiance to radiance for a diffuse surface: an irradiance of 2 on a diffuse of 0.5 leaves
    // 2 * 0.5 / pi, about 0.318.
    r *= diffuse.r * INV_PI;
    g *= diffuse.g * INV_PI;
    b *= diffuse.b * INV_PI;
}

} // namespace zr
