// The photon emitters of the light kinds: area lights shoot cosine-weighted
// from their rectangle, spot lights uniformly inside their cone, directional
// lights a parallel beam through a planar projection map, point lights
// through a spherical one; the dynamic emitter shoots parallel beams from
// uniformly chosen directions over the scene's bounding sphere.
#pragma once

#include "photon/projectionmaps.h"
#include "platform/mtx4.h"
#include "platform/vec.h"
#include "shading/photonemitter.h"

#include <cstdint>
#include <memory>

namespace zr {

// Counts of the four light emitters: kind CAUSTIC the caustic photons,
// GLOBAL the global ones, any other none.
class LightPhotonEmitter : public PhotonEmitter {
public:
    LightPhotonEmitter(int32_t globalPhotons_, int32_t causticsPhotons_, const float power_[3]);
    int32_t photonCount(uint8_t kind) const override;

    float power[3];
    int32_t causticsPhotons;
    int32_t globalPhotons;
};

class AreaPhotonEmitter final : public LightPhotonEmitter {
public:
    // From the square [-1, 1]^2 of the transform's local xy plane, about
    // its local -z axis.
    AreaPhotonEmitter(const Mtx4<float>& transform, int32_t globalPhotons, int32_t causticsPhotons,
        const float power[3]);
    void init(Scene&) override {}
    void emitPhoton(PhotonRay& path, uint8_t kind) override;

    Mtx4<float> transform;
};

class ConePhotonEmitter final : public LightPhotonEmitter {
public:
    // `angle` is the cone's half-angle in radians.
    ConePhotonEmitter(const Vec3<float>& position, const Vec3<float>& direction, float angle,
        int32_t globalPhotons, int32_t causticsPhotons, const float power[3]);
    void init(Scene&) override {}
    void emitPhoton(PhotonRay& path, uint8_t kind) override;

    Vec3<float> position;
    Vec3<float> tangent;
    Vec3<float> bitangent;
    Vec3<float> direction;
    float cosAngle;
};

class DirectionalPhotonEmitter final : public LightPhotonEmitter {
public:
    DirectionalPhotonEmitter(const Vec3<float>& direction, int32_t globalPhotons, int32_t causticsPhotons,
        const float power[3]);
    // Builds the projection map once.
    void init(Scene& scene) override;
    void emitPhoton(PhotonRay& path, uint8_t kind) override;

    Vec3<float> direction;
    float radius = 0.0f;
    std::unique_ptr<PlanarProjection> projectionMap;
};

class OmniPhotonEmitter final : public LightPhotonEmitter {
public:
    OmniPhotonEmitter(const Vec3<float>& position, int32_t globalPhotons, int32_t causticsPhotons,
        const float power[3]);
    // Builds the projection map once.
    void init(Scene& scene) override;
    void emitPhoton(PhotonRay& path, uint8_t kind) override;

    Vec3<float> position;
    std::unique_ptr<SphericalProjection> projectionMap;
};

class DynamicPhotonEmitter final : public PhotonEmitter {
public:
    DynamicPhotonEmitter(int32_t totalPhotons_, int32_t powerScale_)
        : totalPhotons(totalPhotons_), powerScale(powerScale_)
    {
    }
    // Takes the bounding sphere of the photon-visible scene.
    void init(Scene& scene) override;
    void emitPhoton(PhotonRay& path, uint8_t kind) override;
    int32_t photonCount(uint8_t kind) const override;

    Vec3<float> centre{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    int32_t totalPhotons;
    int32_t powerScale;
};

} // namespace zr
