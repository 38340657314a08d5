// Fixtures of the photon mapping suites: a photon shader that always does
// one thing, a recording map, and the closed-form GI scene with photon
// shaders on its materials.
#pragma once

#include "giscenes.h"

#include "photon/photonmap.h"
#include "photon/photontracing.h"
#include "shading/surfaceshaderinterface.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace photontest {

using namespace zr;

// Stores every hit, then mirrors, refracts, reflects diffusely or absorbs.
class FixedPhotonShader : public PhotonShaderInterface {
public:
    enum Outcome { Mirror, Absorb, Diffuse };
    explicit FixedPhotonShader(Outcome outcome_, bool stores_ = true)
        : PhotonShaderInterface("fixed"), outcome(outcome_), stores(stores_)
    {
    }
    uint32_t scatterPhoton(ShaderContext& context, PhotonRay& path, PhotonMap& map) const override
    {
        const Vec3<float> P = context.hit->position;
        const Vec3<float> N = context.hit->normal;
        if (stores) {
            map.storePhoton(path.power, P, N, path.ray.direction, path.emissionDirection);
        }
        switch (outcome) {
        case Mirror:
            path.reflectSpecular(P, N, Color::WHITE);
            break;
        case Diffuse:
            path.reflectDiffuse(P, N, Color::WHITE);
            break;
        default:
            path.absorb();
        }
        return stores ? 1u : 0u;
    }
    Outcome outcome;
    bool stores;
};

} // namespace photontest
