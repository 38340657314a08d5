/*
 * Turns the occlusion found at a camera hit into a colour. The constructor builds an adaptive or a
 * plain integrator from the settings and gives it the scene bounds; the adaptive one can also hook
 * into the gather handler. For each primary hit, evaluate asks that integrator for a visibility
 * and a bent normal and packs them into the output.
 */
#include "gi/aopass.h"

#include "gi/occlusionli.h"
#include "scene/boundingbox.h"
#include "scene/ray.h"
#include "schema/aosettings.h"
#include "shading/gathereventhandler.h"
#include "shading/shadercontext.h"

namespace zr {

AOPass::AOPass(const BoundingBox* sceneBounds, const AOSettingsBase& s, GatherEventHandler* handler)
    : RenderPass("tpAO"), bentNormals(s.aoBendNormals.value)
{
    evaluatesSamples = true;
    // Without scene bounds the integrator is prepared with a default BoundingBox.
    const BoundingBox box = sceneBounds ? *sceneBounds : BoundingBox();
    if (s.aoAdaptive.value) {
        auto* adaptive = new AdaptiveOcclusionLi(s.aoMinRay.value, s.aoMaxRay.value, s.aoConeAngle.value,
            s.aoMaxDistance.value, s.aoContrast.value, s.aoScale.value, s.aoUniformSampling.value,
            s.aoObeyTransparency.value, s.aoSelfOcclusion.getValue(), s.aoAccuracy.value, s.aoSmooth.value,
            s.aoUseFile.value ? 1u : 0u, s.aoFile.value);
        integrator = adaptive;
        adaptive->prepareSceneBounds(box);
        // A null handler is allowed: the adaptive integrator is then built and prepared but
        // registers no callbacks.
        if (handler) {
            handler->setGlobalGatherMode(true);
            adaptive->registerCallbacks(*handler, "AOPass");
        }
    } else {
        integrator = new OcclusionLi(s.aoMinRay.value, s.aoMaxRay.value, s.aoConeAngle.value, s.aoMaxDistance.value,
            s.aoContrast.value, s.aoScale.value, s.aoUniformSampling.value, s.aoObeyTransparency.value,
            s.aoBendNormals.value, s.aoReflectionOcclusion.value, s.aoSelfOcclusion.getValue());
        integrator->prepareSceneBounds(box);
    }
}

AOPass::~AOPass()
{
    // The pass owns the integrator, although the member is public and a raw pointer.
    delete integrator;
}

void AOPass::evaluate(ShaderContext& context, SurfaceShaderInterface*, Color& out)
{
    if (!context.ray || context.ray->type != RAY_PRIMARY) {
        out = Color(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    float visibility = 1.0f;
    Vec3<float> bent(0.0f, 0.0f, 1.0f);
    integrator->computeOcclusion(context, visibility, bent);
    if (bentNormals) {
        // Components from -1..1 are mapped to 0..1, so the normal (0, 0, 1) becomes (0.5, 0.5, 1).
        out = Color(bent.x * 0.5f + 0.5f, bent.y * 0.5f + 0.5f, bent.z * 0.5f + 0.5f, visibility);
    } else {
        out = Color(visibility, visibility, visibility, 1.0f);
    }
}

} // namespace zr
