// A photon map: the integrator that answers from stored photons, as the
// photon shaders store into it (through its photon store) and the GI
// manager configures it.
#pragma once

#include "gi/lightintegrator.h"
#include "platform/vec.h"
#include "shading/photonstore.h"

#include <cstdint>
#include <string>

namespace zr {

class PhotonMap : public LightIntegrator, public PhotonStore {
public:
    // Per-query options of a photon map.
    class SamplingOptions : public LightIntegrator::SamplingOptions {
    public:
        // 0 or less lets the map choose its radius.
        float radius = 0.0f;
        // Photons per estimate.
        int32_t photons = 0;
    };

    explicit PhotonMap(const std::string& name_) : LightIntegrator(name_) {}

    // Stores one photon of that power (r, g, b) at the position.
    void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) override = 0;
    // The largest luminance of a stored photon; estimates derive their
    // radius from it when none is configured.
    virtual float getMaxPhotonLuminance() const = 0;
    // Adds the photons of a photon map file; true when it was read.
    virtual bool load(const std::string& file) = 0;

    // What the run does with the map's file, decided before the emission.
    // A map read from its file for reuse holds what it loaded, no photon
    // too: it is neither emitted nor written.
    bool loadedFromFile() const { return fileLoaded; }
    void noteFileLoaded() { fileLoaded = true; }
    // A file read for reuse that held other light, or that did not load
    // and the run may not write: the map is emitted for this run alone and
    // the file left as it is.
    bool leavesFileAsItIs() const { return fileLeftAsItIs; }
    void leaveFileAsItIs() { fileLeftAsItIs = true; }

private:
    bool fileLoaded = false;
    bool fileLeftAsItIs = false;
};

} // namespace zr
