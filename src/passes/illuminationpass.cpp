/*
 * Evaluates a shading sample in a mode fixed at construction. The standard mode sums the lights at
 * the hit point into the output colour. The spherical harmonics mode gathers coefficients in a
 * local array, first the indirect part and then the direct lights, and writes them to the wide
 * output slot. Final gather rays go to the surface shader in every mode.
 */
#include "passes/illuminationpass.h"

#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "schema/gisettings.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <vector>

namespace zr {

IlluminationPass::IlluminationPass(const std::string& name_, IntersectionExtraDataRegistry& registry,
    const GISettingsBase& giSettings, bool indirectOnly_, uint32_t outputMode_)
    : RenderPass(name_), giDisabled(!giSettings.enableGI.value), indirectOnly(indirectOnly_),
      outputMode(outputMode_)
{
    setupPassTarget(passTarget, registry, extraDataNames);
    evaluatesSamples = true;
    // evaluateSH dereferences wideOutputSlot without a test, so it may run only in the mode that
    // sets the slot up here.
    if (outputMode == PassOutputMode::SphericalHarmonics) {
        setupSHWideOutput(sh, name, SH_RESULT_FLOATS, giSettings, registry, extraDataNames, wideOutputMapper,
            wideOutputSlot);
    }
}

void IlluminationPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // A sample without a ray counts as primary.
    const uint8_t rayType = context.ray ? context.ray->type : uint8_t(RAY_PRIMARY);
    if (rayType == RAY_FINAL_GATHER) {
        shader->shade(context, out);
        return;
    }
    if (outputMode == PassOutputMode::Standard) {
        const MappedNormalScope mapped(passTarget, context, shader);
        const Vec3<float> P = context.hit->position;
        if (indirectOnly) {
            context.sumLightsIncluding(out, P, mapped.normal());
        } else {
            context.sumLightsAt(out, P, mapped.normal());
        }
        out.a = 1.0f;
        return;
    }
    if (rayType != RAY_PRIMARY) {
        shader->shade(context, out);
        return;
    }
    // This red stays as the colour in spherical harmonics mode too, since evaluateSH never touches
    // out.
    out = Color(1.0f, 0.0f, 0.0f, 1.0f);
    if (outputMode == PassOutputMode::SphericalHarmonics) {
        evaluateSH(context);
    }
}

void IlluminationPass::evaluateSH(ShaderContext& context)
{
    // Starts at zero, so an indirect-only pass with GI disabled still writes a full record of
    // zeros.
    float coefficients[SH_RESULT_FLOATS] = {};
    if (!giDisabled) {
        indirectSH(context, sh, coefficients);
    }
    if (!indirectOnly) {
        const Vec3<float> P = context.hit->position;
        std::vector<float> basis;
        LightSetIterator it;
        context.getLights(it);
        while (LightSource* light = it.next()) {
            // Indirect lights would count twice beside the indirectSH result.
            if (light->components & ComponentIndirect) {
                continue;
            }
            addDirectSH(*light, context, P, basis, coefficients);
        }
    }
    writeWideOutput(*context.hit, *wideOutputSlot, coefficients, SH_RESULT_FLOATS);
}

} // namespace zr
