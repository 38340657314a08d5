/*
 * Shades primary hits with the surface's own shader while the context points at a temporary thread
 * record whose only light is a constant white one. The light ignores point, normal and context in
 * what it returns, so the result depends on how the shader answers uniform ambient light. The
 * caller's record is put back before the call ends and takes over the ray counts of the temporary
 * one.
 */
#include "passes/albedopass.h"

#include "passes/passtarget.h"
#include "passes/passthreaddata.h"
#include "passes/savedmember.h"
#include "scene/ray.h"
#include "shading/shadercontext.h"
#include "shading/surfaceshaderinterface.h"

#include <memory>

namespace zr {

AlbedoLight::AlbedoLight() : LightSource("AlbedoLight")
{
    setDiffuse(false);
    setSpecular(false);
    setAmbient(true);
}

void AlbedoLight::illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool)
{
    out = Color::WHITE;
}

void AlbedoLight::shadowColor(Color& out, const Vec3<float>&, ShaderContext&, float)
{
    out = Color::WHITE;
}

float AlbedoLight::cosineFactor(const Vec3<float>&, const Vec3<float>&)
{
    return 1.0f;
}

void AlbedoLight::getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&)
{
    out = Vec3<float>(0.0f, 0.0f, 1.0f);
}

void AlbedoLight::getDirection(Vec3<float>& out, const Vec3<float>&)
{
    out = Vec3<float>(0.0f, 0.0f, 1.0f);
}

Color& AlbedoLight::getColor(Color& out)
{
    return out = Color::BLACK;
}

void AlbedoLight::illuminateShadowed(const Vec3<float>&, const Vec3<float>&, ShaderContext&, Color& out,
    Color& unshadowed)
{
    out = Color::WHITE;
    unshadowed = Color::WHITE;
}

bool AlbedoLight::affectsPoint(const Vec3<float>&)
{
    return true;
}

AlbedoPass::AlbedoPass() : RenderPass("tpAlbedo"), albedoLights(true)
{
    evaluatesSamples = true;
    albedoLights.addLight(new AlbedoLight());
}

void AlbedoPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // A context without a ray counts as a primary hit and is shaded.
    if (context.ray && context.ray->type != RAY_PRIMARY) {
        out = Color::BLACK;
        return;
    }
    PassThreadData& own = *context.passData;
    // A record of its own for the call: the white light instead of the
    // scene's, its own caches and a freshly seeded generator.
    std::unique_ptr<PassThreadData> albedo = makeRecordOver(own, &albedoLights);
    {
        // The guard resets the pointer when this inner block closes, while the temporary record is
        // still alive, so the context isn't left pointing at a destroyed record.
        auto guard = restoreSavedMember(context.passData);
        context.passData = albedo.get();
        context.componentMask = ComponentAmbient;
        shader->shade(context, out);
    }
    // The temporary record counted its own rays; unless merged here, they would vanish with it.
    own.rayCounter.merge(albedo->rayCounter);
}

} // namespace zr
