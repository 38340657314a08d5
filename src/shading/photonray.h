// The path of one photon as the lights and photon shaders drive it: where it
// starts, what it carries, and the outcome of each hit.
#pragma once

#include "platform/color.h"
#include "platform/random.h"
#include "platform/vec.h"
#include "scene/ray.h"

#include <cstdint>

namespace zr {

class PhotonRay {
public:
    // Photon kinds.
    static constexpr uint8_t CAUSTIC = 0;
    static constexpr uint8_t GLOBAL = 1;
    static constexpr uint8_t DYNAMIC = 2;
    // Path states after a hit.
    static constexpr uint8_t STATE_ABSORBED = 1;
    static constexpr uint8_t STATE_DIFFUSE = 2;
    static constexpr uint8_t STATE_SPECULAR = 4;
    static constexpr uint8_t STATE_REFRACTED = 7;
    // The light of a photon that no light of the scene sent.
    static constexpr uint32_t NO_LIGHT = UINT32_MAX;

    explicit PhotonRay(int32_t seed = RandomGenerator::DEFAULT_SEED) : random(seed) {}
    virtual ~PhotonRay() = default;
    PhotonRay(const PhotonRay&) = delete;
    PhotonRay& operator=(const PhotonRay&) = delete;

    // Starts a photon of the kind at the origin, travelling along direction.
    virtual void emit(uint8_t kind, const Vec3<float>& origin, const Vec3<float>& direction, const float power[3]) = 0;
    // The outcomes of a hit at P with normal N; each multiplies the power by
    // the colour's r, g and b and counts the bounce.
    virtual void reflectDiffuse(const Vec3<float>& P, const Vec3<float>& N, const Color& colour) = 0;
    virtual void reflectSpecular(const Vec3<float>& P, const Vec3<float>& N, const Color& colour) = 0;
    virtual void refract(const Vec3<float>& P, const Vec3<float>& N, const Color& colour, float refractiveIndex) = 0;
    // Ends the path.
    virtual void absorb() = 0;

    uint8_t kind = GLOBAL;
    uint8_t state = 0;
    // The ray the photon travels along. Its counters count the bounces:
    // rayDepth all of them, giDepth the diffuse, reflectionDepth the
    // specular and refractionDepth the transmissions; `weight` is the index
    // of refraction of the medium and bit 0 of `flags` says it is inside.
    Ray ray;
    float power[3] = {0.0f, 0.0f, 0.0f};
    // The direction in which the photon left its light.
    Vec3<float> emissionDirection{0.0f, 0.0f, 0.0f};
    // The number of the light that sent it, whose links decide where its
    // first flight lands; NO_LIGHT for the dynamic map's own light.
    uint32_t light = NO_LIGHT;
    // The path's own generator; belongs to the tracing thread.
    RandomGenerator random;
};

} // namespace zr
