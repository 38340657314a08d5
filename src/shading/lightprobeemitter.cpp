/*
 * Launches photons for the probe's regions from copies of their energies and directions, so
 * emission never reads the light itself again. init has to run before emitPhoton, since it
 * supplies the projection maps and the scene sphere that give a photon its start and its power.
 * Until then the missing maps make emitPhoton send photons of zero power.
 */
#include "shading/lightprobeemitter.h"

#include "platform/vecops.h"
#include "scene/scene.h"
#include "shading/lightprobe.h"
#include "shading/photoncreation.h"

#include <cmath>

namespace zr {

KDHDRLightPhotonEmitter::KDHDRLightPhotonEmitter(const KDHDRLight& light_, int32_t globalCount_,
    int32_t causticCount_, float power_)
    : causticCount(causticCount_), globalCount(globalCount_), light(&light_),
      regionCount(int32_t(light_.regions.size())), power(power_)
{
    light_.getRegionEnergies(energies);
    light_.getRegionDirections(directions);
}

KDHDRLightPhotonEmitter::~KDHDRLightPhotonEmitter()
{
    for (PlanarProjectionMap* map : maps) {
        delete map;
    }
}

void KDHDRLightPhotonEmitter::init(Scene& scene)
{
    if (maps.empty()) {
        for (int32_t i = 0; i < regionCount; ++i) {
            maps.push_back(createPlanarProjectionMap(vecops::neg(directions[size_t(i)]), MAP_RESOLUTION, scene));
        }
    }
    // The bounds are measured again on each call, even when the maps are kept.
    RenderStats photons;
    photons.clear();
    photons.mask |= 0xC00;
    BoundingBox box = BoundingBox::empty();
    scene.getInstanceBounds(photons, box);
    const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    sceneRadius = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f;
    sceneCentre = box.getCenter();
}

// With n = 5, r = 0.1 gives floor(0.9) = 0 and r = 0.125 gives floor(1.5 - 0.5) = 1; n = 1 always
// gives 0.
int32_t KDHDRLightPhotonEmitter::regionFor(float r, int32_t n)
{
    return int32_t(std::floor(r * float(n - 1) + 0.5f));
}

void KDHDRLightPhotonEmitter::emitPhoton(PhotonRay& path, uint8_t kind)
{
    if (regionCount <= 0) {
        path.absorb();
        return;
    }
    const int32_t i = regionFor(path.random.nextFloat(), regionCount);
    // A missing map and a null entry both take the path without cells below.
    const PlanarProjectionMap* map = size_t(i) < maps.size() ? maps[size_t(i)] : nullptr;
    const Color& E = energies[size_t(i)];
    const Vec3<float> d = vecops::neg(directions[size_t(i)]);
    const bool caustic = kind == PhotonRay::CAUSTIC;
    const int32_t cells = map ? map->markedCellCount(caustic) : 0;
    const int32_t total = map ? map->cellCount() : 0;
    // The marked share of the plane scales the power: 500 marked cells of 2500 give f = 0.2, and
    // no cells give 0 without a division by zero.
    const float f = total > 0 ? float(cells) / float(total) : 0.0f;
    const float R = sceneRadius;
    const float photonPower[3] = {E.r * power * f * R * R / 100.0f, E.g * power * f * R * R / 100.0f,
        E.b * power * f * R * R / 100.0f};
    Vec3<float> origin;
    if (cells > 0) {
        map->sample(origin, path.random, caustic);
    } else {
        origin = vecops::sub(sceneCentre, vecops::mul(d, sceneRadius));
    }
    path.emit(kind, origin, d, photonPower);
}

int32_t KDHDRLightPhotonEmitter::photonCount(uint8_t kind) const
{
    if (kind == PhotonRay::CAUSTIC) {
        return causticCount;
    }
    if (kind == PhotonRay::GLOBAL) {
        return globalCount;
    }
    return 0;
}

} // namespace zr
