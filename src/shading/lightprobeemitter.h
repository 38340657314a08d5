// Photons from the light probe: every region is a distant light whose
// photons start on a plane facing it that covers the scene, at the cells of
// a planar projection map behind which geometry lies.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "shading/photonemitter.h"

#include <cstdint>
#include <vector>

namespace zr {

class KDHDRLight;
class PlanarProjectionMap;

class KDHDRLightPhotonEmitter final : public PhotonEmitter {
public:
    static constexpr int32_t MAP_RESOLUTION = 50;

    // Copies the probe's region energies and directions (global count
    // first).
    KDHDRLightPhotonEmitter(const KDHDRLight& light, int32_t globalCount, int32_t causticCount, float power);
    ~KDHDRLightPhotonEmitter() override;

    // Makes one projection map per region on the first call (later calls
    // keep them) and measures the scene's photon-visible bounds.
    void init(Scene& scene) override;
    // Picks a region (the end regions half as often), starts the photon on
    // its map's plane towards the scene. A region whose map marks no cell
    // for the kind sends a photon of zero power from the scene's centre,
    // moved back by the scene radius.
    void emitPhoton(PhotonRay& path, uint8_t kind) override;
    int32_t photonCount(uint8_t kind) const override;
    // The region i = round(r (n - 1)) for a draw r.
    static int32_t regionFor(float r, int32_t regionCount);

    int32_t causticCount;
    int32_t globalCount;
    // Owned; one per region once initialised (null entries without the
    // photon library's hook).
    std::vector<PlanarProjectionMap*> maps;
    const KDHDRLight* light;
    int32_t regionCount;
    std::vector<Color> energies;
    std::vector<Vec3<float>> directions;
    float sceneRadius = 0.0f;
    Vec3<float> sceneCentre{0.0f, 0.0f, 0.0f};
    float power;
};

} // namespace zr
