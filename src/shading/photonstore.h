// Where a photon shader keeps the photons it stores: the photon maps
// implement it, so that shading stores photons without knowing the maps.
#pragma once

#include "platform/vec.h"

namespace zr {

class PhotonStore {
public:
    // Stores one photon of that power (r, g, b) at the position.
    virtual void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) = 0;

protected:
    // Never deleted through this interface.
    ~PhotonStore() = default;
};

} // namespace zr
