// The owner of a grid's primitive intersectables, and instanced occurrences
// of shared shape grids.
#pragma once

#include "intersect/blockpool.h"
#include "intersect/intersectable.h"
#include "intersect/intersectdisplacetriangle.h"
#include "intersect/intersectmotion.h"
#include "intersect/intersecttriangle.h"
#include "platform/mtx4.h"

#include <map>

namespace zr {

class Grid;

// A shared shape grid seen through one instance: rays are carried into the
// shape's space and traced through the grid.
class IntersectInstanceGrid final : public Intersectable {
public:
    IntersectInstanceGrid(const Grid* grid_, const Instance* instance_) : grid(grid_), instance(instance_) {}
    IntersectInstanceGrid(const IntersectInstanceGrid&) = default;

    bool boxOverlap(const BoundingBox& box) const override;
    // The instance argument is not used: this grid's instance decides
    // visibility and is named in the hit. t comes back in world units.
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instanceArg) const override;
    BoundingBox& getBounds(BoundingBox& box) const override;
    uint32_t memorySize() const override;
    uint32_t getType() const override { return KIND_INSTANCE_GRID; }

    const Grid* grid;
    const Instance* instance;
};

class IntersectableStore {
public:
    // Capacities of the pools; the secondary pools exist only with
    // buildSecondary_. Throws std::bad_alloc when memory runs out.
    IntersectableStore(int32_t motionTriangleCount, int32_t triangleCount, int32_t motionIntersectableCount,
        int32_t cylinderCount, int32_t displacedCount, int32_t instanceGridCount, bool buildSecondary_);
    ~IntersectableStore();
    IntersectableStore(const IntersectableStore&) = delete;
    IntersectableStore& operator=(const IntersectableStore&) = delete;

    // Adds the intersectables of the instance's shape; `toStore` takes the
    // shape's object-space positions into store space.
    void addInstance(const Instance& instance, const Mtx4<float>& toStore);
    // addInstance in pieces, for an instance neither displaced nor motion
    // blurred whose triangles are put in at once by several threads: its
    // triangles [begin, end) go into the claimed slots of `triangles` from
    // `firstSlot` on, and `box` is extended by their bounds, in order;
    // then, in the order of the instances, extendBounds() with the boxes
    // of its triangles, in order, and addSegments() give the store what
    // addInstance would have.
    void placeTriangles(const Instance& instance, const Mtx4<float>& toStore, int32_t firstSlot, size_t begin,
        size_t end, BoundingBox& box);
    void extendBounds(const BoundingBox& box);
    void addSegments(const Instance& instance, const Mtx4<float>& toStore);
    void addTriangle(const IntersectTriangle& t);
    void addMotionTriangle(const IntersectMotionTriangle& t);
    void addCylinder(const IntersectCylinder& c);
    void addInstanceGrid(const IntersectInstanceGrid& g);
    void addSecondaryInstanceGrid(const IntersectInstanceGrid& g, const IntersectInstanceGrid* primary);

    // Elements of the primary set.
    int32_t getPrimaryCount() const;
    // Primitives of both sets (instance grids count nothing).
    int32_t getPrimitiveCount() const;
    // Bytes held by the store and its elements.
    uint64_t memorySize() const;

    uint8_t buildSecondary;
    BoundingBox primaryBounds;
    BoundingBox secondaryBounds;
    BlockPool<MotionTriangle> motionTriangles;
    BlockPool<IntersectTriangle> triangles;
    BlockPool<IntersectMotionTriangle> motionIntersectables;
    BlockPool<IntersectCylinder> cylinders;
    BlockPool<IntersectDisplaceTriangle> displacedTriangles;
    BlockPool<IntersectTriangle> secondaryTriangles;
    BlockPool<IntersectInstanceGrid> instanceGrids;
    BlockPool<IntersectInstanceGrid> secondaryInstanceGrids;
    std::map<const IntersectInstanceGrid*, const IntersectInstanceGrid*> secondaryOf;
};

} // namespace zr
