/*
 * Estimates the light at a hit by gathering a new sample set on each irradiance request, up to a
 * depth limit. prepare must run first, as it stores the manager and the limits the other methods
 * read. Below the limit getIrradiance gathers and getDiffuseRadiance shades the hit directly; past
 * it, hits are passed to the secondary integrator.
 */
#include "gi/bruteforceli.h"

#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/integratorsupport.h"
#include "scene/ray.h"
#include "shading/gatherparameters.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"

namespace zr {

bool BruteForceLi::prepare(Scene* scene, GIManagerImpl* manager_)
{
    manager = manager_;
    const GISettingsBase& gi = manager->settings;
    clampRadiance = gi.fgClampRadiance.value;
    maxDepth = int32_t(gi.fgDepth.value);
    maxRayLength = gatherRayLength(*scene, gi.fgMaxRayLength.value);
    return true;
}

GatherParameters BruteForceLi::gatherParameters(int32_t d, uint32_t rays) const
{
    return finalGatherParameters(manager->settings, d, rays, maxRayLength, clampRadiance,
        GatherSpace::SourceOrthonormal);
}

void BruteForceLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
    float& g, float& b)
{
    r = g = b = 0.0f;
    const int32_t d = context.ray->giDepth;
    // With maxDepth 2, depths 0 and 1 gather here and depth 2 asks the secondary.
    if (d >= maxDepth) {
        // A gather's hit beyond its depth is the secondary's, as under the
        // irradiance cache: a secondary that shades the hit under the lights
        // asks here for the light it holds there (MonteCarlo its paths, none
        // nothing). The shading point itself gathers nothing at fgDepth 0.
        if (d > 0) {
            secondary->getIrradiance(context,
                optionsForHit(manager->secondaryOverrides, manager->secondaryOptions, context), r, g, b);
        }
        return;
    }
    const GISettingsBase& gi = manager->settings;
    // The cast is unchecked: on this path options must be non-null and of this class's own
    // SamplingOptions type. The branch above never reads them.
    const GatherParameters params = gatherParameters(d, static_cast<const SamplingOptions*>(options)->rays);

    PassThreadData& thread = *context.passData;
    SampleSet set;
    set.create(0, 3.1415927f, params.minSamples, params.maxSamples, context.getRandom(), *thread.sampleSets);
    context.gather(set, params);
    float mean[3];
    set.meanRadiance(mean, false);
    const float occlusion = set.meanOcclusion(params.aoScale, params.aoContrast, true);
    // Occlusion darkens the result by the chosen influence: occlusion 0.5 with influence 0.4 keeps
    // 1 - 0.2 = 0.8 of the light.
    const float keep = 1.0f - occlusion * gi.fgAOInfluence.value;
    // Equal radiance L over a hemisphere gives an irradiance of pi times L, hence the factor on
    // the mean.
    r = mean[0] * 3.1415927f * keep;
    g = mean[1] * 3.1415927f * keep;
    b = mean[2] * 3.1415927f * keep;
    // The ray count is read before release gives the set up. A new early return after create would
    // have to release the set too.
    thread.rayCounter.addSample(BRUTE_FORCE_RAY_CATEGORY, float(set.raysTraced()));
    set.release();
}

void BruteForceLi::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions*, float& r,
    float& g, float& b)
{
    // This is the same limit as in getIrradiance, so both methods switch to the secondary at the
    // same depth.
    if (int32_t(context.ray->giDepth) < maxDepth) {
        shadeDirect(context, r, g, b);
        return;
    }
    secondaryDiffuseRadiance(context, r, g, b);
}

void BruteForceLi::secondaryDiffuseRadiance(ShaderContext& context, float& r, float& g, float& b)
{
    secondary->getDiffuseRadiance(context, optionsForHit(manager->secondaryOverrides, manager->secondaryOptions,
        context), r, g, b);
}

} // namespace zr
