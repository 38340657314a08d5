// Planar projection maps: a square grid on a plane facing a direction that
// covers the scene, with the cells marked behind which geometry lies, so
// that photons start only where they may hit something.
#pragma once

#include "platform/random.h"
#include "platform/vec.h"

#include <cstdint>

namespace zr {

class PlanarProjectionMap {
public:
    PlanarProjectionMap() = default;
    virtual ~PlanarProjectionMap() = default;
    PlanarProjectionMap(const PlanarProjectionMap&) = delete;
    PlanarProjectionMap& operator=(const PlanarProjectionMap&) = delete;

    // A uniformly random point of a cell marked for caustic or for global
    // photons, on the map's plane. Needs a marked cell in that list.
    virtual void sample(Vec3<float>& out, RandomGenerator& random, bool caustic) const = 0;
    // Resolution squared.
    virtual int32_t cellCount() const = 0;
    // The cells marked for caustic or for global photons.
    virtual int32_t markedCellCount(bool caustic) const = 0;
};

} // namespace zr
