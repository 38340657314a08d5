// A photon map being built, as the photon shaders store into it.
#pragma once

#include "gi/lightintegrator.h"
#include "platform/vec.h"

#include <cstdint>

namespace zr {

class PhotonMap {
public:
    // Per-query options of a photon map.
    class SamplingOptions : public LightIntegrator::SamplingOptions {
    public:
        // 0 or less lets the map choose its radius.
        float radius = 0.0f;
        // Photons per estimate.
        int32_t photons = 0;
    };

    PhotonMap() = default;
    virtual ~PhotonMap() = default;
    PhotonMap(const PhotonMap&) = delete;
    PhotonMap& operator=(const PhotonMap&) = delete;

    // Stores one photon of that power (r, g, b) at the position.
    virtual void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) = 0;
};

} // namespace zr
