// The per-light photon emitters: the photon emission asks a light's emitter
// how many photons of a kind it sends, prepares it for the scene, then has
// its threads emit the photons concurrently, each with its own path.
#pragma once

#include "shading/photonray.h"

#include <cstdint>

namespace zr {

class Scene;

class PhotonEmitter {
public:
    PhotonEmitter() = default;
    virtual ~PhotonEmitter() = default;
    PhotonEmitter(const PhotonEmitter&) = delete;
    PhotonEmitter& operator=(const PhotonEmitter&) = delete;

    // Runs once before the emitter's first photon of an emission.
    virtual void init(Scene& scene) = 0;
    // Starts the path as a photon of the kind.
    virtual void emitPhoton(PhotonRay& path, uint8_t kind) = 0;
    // Photons of the kind this emitter sends.
    virtual int32_t photonCount(uint8_t kind) const = 0;
};

} // namespace zr
