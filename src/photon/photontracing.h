// Photon paths: the outcomes a photon shader picks at each hit (diffuse and
// mirror reflection, refraction, absorption) and the trace step that
// follows a path from hit to hit through the scene.
#pragma once

#include "shading/photonray.h"

#include <cstdint>

namespace zr {

class PassThreadData;
class PhotonMap;

// The frame of the photon code about a direction n: t is the first
// coordinate axis whose component of n lies strictly inside (-0.6, 0.6),
// crossed with n; b is n crossed with t; both normalised.
void photonFrame(const Vec3<float>& n, Vec3<float>& t, Vec3<float>& b);

// A cosine-weighted direction about n from u1 (azimuth) and u2.
Vec3<float> cosineDirection(const Vec3<float>& n, float u1, float u2);

class PhotonRayImpl final : public PhotonRay {
public:
    // `bias` moves every new origin off the surface.
    PhotonRayImpl(int32_t seed, float bias_) : PhotonRay(seed), bias(bias_) {}

    void emit(uint8_t kind, const Vec3<float>& origin, const Vec3<float>& direction, const float power[3]) override;
    void reflectDiffuse(const Vec3<float>& P, const Vec3<float>& N, const Color& colour) override;
    void reflectSpecular(const Vec3<float>& P, const Vec3<float>& N, const Color& colour) override;
    void refract(const Vec3<float>& P, const Vec3<float>& N, const Color& colour, float refractiveIndex) override;
    void absorb() override { state = STATE_ABSORBED; }

    float bias;

private:
    void tint(const Color& colour);
};

// Follows a started path: intersects it with the scene, lets the hit
// material's photon shader store into `map` and pick the outcome, and goes
// on while the path lives, its depth stays below `maxDepth` (at most 255)
// and the hit instance casts GI. Returns the photons stored. The caller pushed a frame
// on the thread's extra-data stack.
uint32_t tracePhoton(PassThreadData& thread, PhotonMap& map, PhotonRay& path, uint32_t maxDepth);

} // namespace zr
