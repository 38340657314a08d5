/*
 * Sorts the geometry of instances into pools by kind and grows two boxes over it, one for a
 * primary and one for a secondary set. Plain triangles, motion samples and cylinders are stored
 * once and count in both boxes, while a displaced triangle can get a flat counterpart for the
 * secondary set. Elements point to one another across the pools, so their addresses must hold as
 * long as the store. IntersectInstanceGrid, also here, carries rays and boxes between world space
 * and the space of the grid it shares.
 */
#include "intersect/intersectablestore.h"

#include "intersect/grid.h"
#include "intersect/intersection.h"
#include "scene/displacementshaderinterface.h"
#include "scene/motionblur.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "scene/transform.h"

namespace zr {

IntersectableStore::IntersectableStore(int32_t motionTriangleCount, int32_t triangleCount,
    int32_t motionIntersectableCount, int32_t cylinderCount, int32_t displacedCount, int32_t instanceGridCount,
    bool buildSecondary_)
    : buildSecondary(buildSecondary_ ? 1 : 0)
{
    motionTriangles.reset(motionTriangleCount);
    triangles.reset(triangleCount);
    motionIntersectables.reset(motionIntersectableCount);
    cylinders.reset(cylinderCount);
    displacedTriangles.reset(displacedCount);
    instanceGrids.reset(instanceGridCount);
    // Displaced triangles and instance grids are the kinds with separate secondary elements, so
    // their primary counts serve again as capacities.
    if (buildSecondary) {
        secondaryTriangles.reset(displacedCount);
        secondaryInstanceGrids.reset(instanceGridCount);
    }
}

IntersectableStore::~IntersectableStore()
{
    // The map goes first because its pointers lead into the instance grid pools, and
    // motionTriangles last because the elements of motionIntersectables point into it.
    secondaryOf.clear();
    secondaryInstanceGrids.clear();
    instanceGrids.clear();
    secondaryTriangles.clear();
    displacedTriangles.clear();
    cylinders.clear();
    motionIntersectables.clear();
    triangles.clear();
    motionTriangles.clear();
}

int32_t IntersectableStore::getPrimaryCount() const
{
    // Motion triangles are left out, since they are the sources of the samples: one blurred
    // triangle with 4 samples counts 4 here, not 5.
    return triangles.size() + motionIntersectables.size() + cylinders.size() + displacedTriangles.size() +
           instanceGrids.size();
}

int32_t IntersectableStore::getPrimitiveCount() const
{
    return triangles.size() + motionIntersectables.size() + cylinders.size() + displacedTriangles.size() +
           secondaryTriangles.size();
}

uint64_t IntersectableStore::memorySize() const
{
    return sizeof(IntersectableStore) + motionTriangles.memoryBytes() + triangles.memoryBytes() +
           motionIntersectables.memoryBytes() + cylinders.memoryBytes() + displacedTriangles.memoryBytes() +
           secondaryTriangles.memoryBytes() + instanceGrids.memoryBytes() + secondaryInstanceGrids.memoryBytes() +
           secondaryOf.size() * 48;
}

void IntersectableStore::addTriangle(const IntersectTriangle& t)
{
    BoundingBox b;
    t.getBounds(b);
    // An undisplaced triangle serves both sets, so both boxes grow although it is stored once.
    primaryBounds.extend(b);
    secondaryBounds.extend(b);
    triangles.add(t);
}

void IntersectableStore::addMotionTriangle(const IntersectMotionTriangle& t)
{
    BoundingBox b;
    t.getBounds(b);
    primaryBounds.extend(b);
    secondaryBounds.extend(b);
    motionIntersectables.add(t);
}

void IntersectableStore::addCylinder(const IntersectCylinder& c)
{
    BoundingBox b;
    c.getBounds(b);
    primaryBounds.extend(b);
    secondaryBounds.extend(b);
    cylinders.add(c);
}

void IntersectableStore::addInstanceGrid(const IntersectInstanceGrid& g)
{
    BoundingBox b;
    g.getBounds(b);
    primaryBounds.extend(b);
    secondaryBounds.extend(b);
    instanceGrids.add(g);
}

void IntersectableStore::addSecondaryInstanceGrid(const IntersectInstanceGrid& g,
    const IntersectInstanceGrid* primary)
{
    BoundingBox b;
    g.getBounds(b);
    secondaryBounds.extend(b);
    // The map must hold the address of the pool's copy, not of `g`, which may be a temporary; when
    // the pool returns null nothing is recorded.
    if (const IntersectInstanceGrid* copy = secondaryInstanceGrids.add(g)) {
        secondaryOf[primary] = copy;
    }
}

namespace {

inline Vec3<float> storeCorner(const Primitive& p, int k, const Mtx4<float>& m)
{
    const float* v = p.getVertexPosition(k);
    return applyPoint(m, Vec3<float>(v[0], v[1], v[2]));
}

} // namespace

void IntersectableStore::addInstance(const Instance& instance, const Mtx4<float>& toStore)
{
    const Shape* shape = instance.shape;
    if (!shape) {
        return;
    }
    const DisplacementShaderInterface* displacement = instance.getDisplacement();
    const MotionBlurHandler& motion = MotionBlurHandler::global();
    // Displacement is asked first, so an instance that is both displaced and motion blurred is
    // stored as displaced. A displacement with a mode other than 0 falls through to the other two
    // cases.
    if (displacement && displacement->mode == 0) {
        for (const Triangle& tri : shape->triangles) {
            const IntersectDisplaceTriangle d(&tri, &instance);
            BoundingBox b;
            d.getBounds(b);
            primaryBounds.extend(b);
            displacedTriangles.add(d);
            if (buildSecondary) {
                const IntersectTriangle flat(storeCorner(tri, 0, toStore), storeCorner(tri, 1, toStore),
                    storeCorner(tri, 2, toStore), &tri, &instance);
                flat.getBounds(b);
                secondaryBounds.extend(b);
                secondaryTriangles.add(flat);
            }
        }
    } else if (motion.enabled && motion.isMotionBlurred(instance)) {
        for (const Triangle& tri : shape->triangles) {
            // The samples share one MotionTriangle by pointer, so it must lie in the pool before
            // they are made: 100 triangles at 4 samples take 100 and 400 slots.
            const MotionTriangle* primitive = motionTriangles.add(MotionTriangle(&tri, &instance));
            if (!primitive) {
                continue;
            }
            for (int32_t s = 0; s < motion.sampleCount; ++s) {
                addMotionTriangle(IntersectMotionTriangle(primitive, uint8_t(s), motion));
            }
        }
    } else {
        for (const Triangle& tri : shape->triangles) {
            addTriangle(IntersectTriangle(storeCorner(tri, 0, toStore), storeCorner(tri, 1, toStore),
                storeCorner(tri, 2, toStore), &tri, &instance));
        }
    }
    // Line segments take this path in all three cases, so those of a displaced or blurred instance
    // become plain cylinders.
    addSegments(instance, toStore);
}

void IntersectableStore::addSegments(const Instance& instance, const Mtx4<float>& toStore)
{
    if (!instance.shape) {
        return;
    }
    for (const LineSegment& seg : instance.shape->extraPrimitives) {
        addCylinder(IntersectCylinder(storeCorner(seg, 0, toStore), storeCorner(seg, 1, toStore), seg.getVertexU(0),
            seg.getVertexU(1), seg.getVertexV(0), seg.getVertexV(1), &seg, &instance));
    }
}

void IntersectableStore::placeTriangles(const Instance& instance, const Mtx4<float>& toStore, int32_t firstSlot,
    size_t begin, size_t end, BoundingBox& box)
{
    const std::vector<Triangle>& all = instance.shape->triangles;
    for (size_t t = begin; t < end; ++t) {
        const Triangle& tri = all[t];
        // The slot counts from triangle 0 of the shape, not from `begin`: with firstSlot 100, the
        // range [50, 80) fills slots 150 to 179. The store's own boxes are shared between threads
        // and so are left alone here.
        const IntersectTriangle* placed = triangles.construct(firstSlot + int32_t(t),
            IntersectTriangle(storeCorner(tri, 0, toStore), storeCorner(tri, 1, toStore), storeCorner(tri, 2, toStore),
                &tri, &instance));
        BoundingBox b;
        placed->getBounds(b);
        box.extend(b);
    }
}

namespace {

// Minimum with minimum and maximum with maximum, as extending by every box
// that `box` was grown from would: the first of equal values stays, and an
// axis that none of them set (all NaN) changes nothing.
void merge(BoundingBox& into, const BoundingBox& box)
{
    const auto lower = [](float& a, float b) {
        if (b < a) {
            a = b;
        }
    };
    const auto raise = [](float& a, float b) {
        if (b > a) {
            a = b;
        }
    };
    lower(into.min.x, box.min.x);
    lower(into.min.y, box.min.y);
    lower(into.min.z, box.min.z);
    raise(into.max.x, box.max.x);
    raise(into.max.y, box.max.y);
    raise(into.max.z, box.max.z);
}

} // namespace

void IntersectableStore::extendBounds(const BoundingBox& box)
{
    merge(primaryBounds, box);
    merge(secondaryBounds, box);
}

namespace {

BoundingBox transformedBox(const BoundingBox& b, const Mtx4<float>& m)
{
    BoundingBox out;
    // All eight corners are needed because a rotation can make any of them extreme. Bits 0, 1 and
    // 2 of `corner` pick the x, y and z side, so 5 is max x, min y, max z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3<float> p((corner & 1) ? b.max.x : b.min.x, (corner & 2) ? b.max.y : b.min.y,
            (corner & 4) ? b.max.z : b.min.z);
        out.extend(applyPoint(m, p));
    }
    return out;
}

} // namespace

bool IntersectInstanceGrid::intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
    const Instance*) const
{
    if (!isVisibleTo(ray, instance->renderStats.mask)) {
        hit.t = -1.0f;
        return false;
    }
    Ray local(ray);
    // The local ray gets its own id, because results cached by ray id, as in
    // IntersectDisplaceTriangle, hold for one origin and direction.
    assignRayId(local);
    const Mtx4<float>& w2o = instance->inverseMatrix;
    local.origin = applyPoint(w2o, ray.origin);
    const Vec3<float> d = applyVector(w2o, ray.direction);
    // `length` is how many shape units one world unit along the ray covers. For an instance scaled
    // by 2 it is 0.5: a maxT of 10 becomes 5, and a local hit at 3 comes back as 6.
    const float invLength = reciprocalSqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float length = 1.0f / invLength;
    local.direction = Vec3<float>(d.x * invLength, d.y * invLength, d.z * invLength);
    alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES];
    local.prepareSimd(buffer);
    if (!grid->intersect(local, counter, hit, maxT * length, instance)) {
        hit.t = -1.0f;
        return false;
    }
    hit.t = hit.t / length;
    // Scaling to shape units and back rounds, so the limit is tested once more in world units.
    return hit.t <= maxT;
}

bool IntersectInstanceGrid::boxOverlap(const BoundingBox& box) const
{
    // The carried box encloses the turned one and can be larger, so a box that narrowly misses may
    // still answer true.
    return grid->anyOccupiedVoxelOverlaps(transformedBox(box, instance->inverseMatrix));
}

BoundingBox& IntersectInstanceGrid::getBounds(BoundingBox& box) const
{
    BoundingBox local;
    grid->getBounds(local);
    box = transformedBox(local, instance->matrix);
    return box;
}

uint32_t IntersectInstanceGrid::memorySize() const
{
    return grid->memorySize() + 24;
}

} // namespace zr
