// Everything a ray can be tested against: primitives and the acceleration
// structure's own containers.
#pragma once

#include "intersect/intersection.h"
#include "scene/boundingbox.h"
#include "scene/instance.h"
#include "scene/ray.h"

#include <cstdint>

namespace zr {

class RayCounter;

// The kind numbers of the intersectables.
enum IntersectableKind : uint32_t {
    KIND_INTERSECTABLE = 0,
    KIND_GRID = 1,
    KIND_DYNAMIC_VOXEL = 2,
    KIND_TRIANGLE = 3,
    KIND_SSE_TRIANGLE = 4,
    KIND_DISPLACE_TRIANGLE = 5,
    KIND_MOTION_TRIANGLE = 6,
    KIND_CYLINDER = 7,
    KIND_INSTANCE_GRID = 8,
};

// Render-flag bits the primitives read beside the visibility bits.
constexpr uint32_t RENDER_FLAG_DOUBLE_SIDED = 0x100;
constexpr uint32_t RENDER_FLAG_OPPOSITE = 0x200;

// Whether an instance with render flags `flags` is seen by the ray.
inline bool isVisibleTo(const Ray& ray, uint32_t flags)
{
    return (flags & rayTypeMask(ray.type)) != 0;
}

// Objects are immutable once built; every operation may run on many render
// threads at once.
class Intersectable {
public:
    virtual ~Intersectable() = default;

    // Whether the object may overlap `box`; kinds never distributed over
    // cells answer false.
    virtual bool boxOverlap(const BoundingBox& box) const = 0;
    // The nearest hit strictly closer than maxT. `instance`, when not null,
    // is the instance through which the object is seen (its render flags
    // decide visibility and it is written into the hit). On a miss the
    // caller reads nothing from `hit` unless the kind says otherwise.
    virtual bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instance) const = 0;
    // Writes the object's box into `box` and returns it.
    virtual BoundingBox& getBounds(BoundingBox& box) const = 0;
    // Bytes occupied, with what a container holds.
    virtual uint32_t memorySize() const = 0;
    virtual uint32_t getType() const { return KIND_INTERSECTABLE; }
};

} // namespace zr
