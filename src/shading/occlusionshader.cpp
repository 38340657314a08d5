/*
 * Turns an occlusion integrator's result into a surface colour. The constructor obtains the
 * integrator and prepares it for the scene box, shade queries it per point, and the destructor
 * deletes it.
 */
#include "shading/occlusionshader.h"

#include "platform/log.h"
#include "schema/aosettings.h"
#include "shading/occlusionintegrator.h"

namespace zr {

OcclusionShader::OcclusionShader(const std::string& name_, const BoundingBox& sceneBounds,
    const AOSettingsBase& settings, GatherEventHandler* handler)
    : SurfaceShaderInterface(name_, new ShadingSampleInterface()), bentNormalOutput(settings.aoBendNormals.value)
{
    integrator = occlusionIntegratorHook ? occlusionIntegratorHook(settings) : nullptr;
    // Leaving the pointer null is enough, because shade tests it before use.
    if (!integrator) {
        logMessage(LOG_ERROR, 6, "No occlusion integrator for occlusion shader %s, it shades black", name_.c_str());
        return;
    }
    integrator->prepareSceneBounds(sceneBounds);
    if (settings.aoAdaptive.value && handler) {
        integrator->registerCallbacks(*handler, name);
    }
}

OcclusionShader::~OcclusionShader()
{
    delete integrator;
}

void OcclusionShader::shade(ShaderContext& context, Color& out) const
{
    if (!integrator) {
        out = ShadingSampleInterface::OPAQUE_BLACK;
        return;
    }
    float o = 0.0f;
    Vec3<float> n(0.0f, 0.0f, 0.0f);
    integrator->computeOcclusion(context, o, n);
    if (bentNormalOutput) {
        // Maps normal components from -1..1 to 0..1, so (0, 0, 1) is stored as (0.5, 0.5, 1).
        out = Color(0.5f * n.x + 0.5f, 0.5f * n.y + 0.5f, 0.5f * n.z + 0.5f, o);
    } else {
        out = Color(o, o, o, 1.0f);
    }
}

void OcclusionShader::getTransparency(ShaderContext&, Color& out) const
{
    // Black means nothing passes through, so the surface counts as opaque.
    out = Color::BLACK;
}

void OcclusionShader::shadeShadow(ShaderContext&, Color& out) const
{
    out = Color::BLACK;
}

} // namespace zr
