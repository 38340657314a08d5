// A photon map being built, as the photon shaders store into it.
#pragma once

#include "platform/vec.h"

namespace zr {

class PhotonMap {
public:
    PhotonMap() = default;
    virtual ~PhotonMap() = default;
    PhotonMap(const PhotonMap&) = delete;
    PhotonMap& operator=(const PhotonMap&) = delete;

    // Stores one photon of that power (r, g, b) at the position.
    virtual void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) = 0;
};

} // namespace zr
