// The final gather without a cache: every irradiance request shoots a fresh
// hemisphere of gather rays and averages what they bring back.
#pragma once

#include "gi/lightintegrator.h"
#include "gi/samplingoptions.h"
#include "shading/gatherparameters.h"

#include <cstdint>

namespace zr {

class BruteForceLi : public LightIntegrator {
public:
    using SamplingOptions = BruteForceSamplingOptions;

    // The secondary integrator (not owned) answers points too deep for a
    // gather.
    explicit BruteForceLi(LightIntegrator* secondary_) : BruteForceLi("BruteForce", secondary_) {}

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    // At a gather's hit of depth maxDepth or more the secondary integrator's
    // irradiance (zero at depth 0); else the options' rays, halved per depth level, gathered
    // and averaged (times pi), darkened by the gather's occlusion as
    // fgAOInfluence says.
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    // Below maxDepth the surface shader's colour, else the secondary
    // integrator's answer with its options for the hit shape.
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;

    // The gather of `rays` at gather depth d: the rays halved per level, at
    // least 30% of them as cells, reach and fading from the GI settings.
    GatherParameters gatherParameters(int32_t d, uint32_t rays) const;

    LightIntegrator* secondary;
    GIManagerImpl* manager = nullptr;
    int32_t maxDepth = 0;
    float maxRayLength = 0.0f;
    bool clampRadiance = false;

protected:
    BruteForceLi(const char* name_, LightIntegrator* secondary_) : LightIntegrator(name_), secondary(secondary_) {}

    // The secondary integrator's diffuse radiance with the manager's
    // secondary options for the hit shape.
    void secondaryDiffuseRadiance(ShaderContext& context, float& r, float& g, float& b);
};

// The ray category of the brute-force gathers: "BruteForce - Rays".
constexpr int BRUTE_FORCE_RAY_CATEGORY = 1;

} // namespace zr
