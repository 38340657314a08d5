// The uniform voxel grid: voxels listing the intersectables that overlap
// them, crowded voxels replaced by nested grids, walked front to back.
#pragma once

#include "intersect/blockpool.h"
#include "intersect/intersectable.h"
#include "intersect/intersecttriangle.h"
#include "platform/uninitializedallocator.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace zr {

class BatchServer;
class IntersectableStore;
struct AlikeGroup;
class WorkServer;
struct VoxelWalk;

// One cell of a grid. Owns only its nested grids (kind 1 elements).
class DynamicVoxel final : public Intersectable {
public:
    DynamicVoxel() = default;
    ~DynamicVoxel() override;
    DynamicVoxel(const DynamicVoxel&) = delete;
    DynamicVoxel& operator=(const DynamicVoxel&) = delete;

    bool boxOverlap(const BoundingBox&) const override { return false; }
    // The nearest hit among the elements; marks the ray as having met
    // motion when the voxel holds moving triangles.
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instance) const override;
    BoundingBox& getBounds(BoundingBox& box) const override
    {
        box = BoundingBox();
        return box;
    }
    uint32_t memorySize() const override;
    uint32_t getType() const override { return KIND_DYNAMIC_VOXEL; }

    void add(Intersectable* element);
    // Appends every element to `out` and marks the voxel examined.
    void copyElementsTo(std::vector<Intersectable*>& out);
    // Deletes the nested grids and empties the list.
    void clear();

    std::vector<Intersectable*> elements;
    uint8_t examined = 0;
    uint8_t hasMotion = 0;
};

class ADSBase {
public:
    virtual ~ADSBase() = default;
};

class Grid final : public ADSBase, public Intersectable {
public:
    // The resolution is capped at this many voxels, whatever the settings.
    static constexpr uint64_t MAX_VOXELS = uint64_t(1) << 26;
    // The farthest jump of the walk over empty voxels.
    static constexpr int SKIP_CAP = 16;
    // Voxels per side of a block of the root grid's coarse level.
    static constexpr int BLOCK_SHIFT = 2;
    static constexpr int BLOCK = 1 << BLOCK_SHIFT;
    // The (voxel, element) pairs a layout may list per element; nested
    // grids hold to it exactly, the root to at least a few megabytes.
    static constexpr uint64_t PAIRS_PER_ELEMENT = 16;

    // Lays the voxels out over the store's primary bounds, inserts its
    // elements and takes ownership of the store. A density that is not
    // positive and finite is taken as 1.0. `threads_` threads build it and
    // its nested grids; the result is the same for every count. The steps
    // of the build that take `workers` run their batches on it (a server
    // of `threads_` threads the caller keeps for several steps); without
    // it each step starts threads of its own.
    Grid(IntersectableStore* store_, float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_,
        bool useSSE, uint32_t threads_ = 1, BatchServer* workers = nullptr);
    ~Grid() override;
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    bool boxOverlap(const BoundingBox&) const override { return false; }
    bool intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instance) const override;
    BoundingBox& getBounds(BoundingBox& out) const override
    {
        out = box;
        return out;
    }
    // The grid's own storage, its nested grids and the store it owns.
    uint32_t memorySize() const override;
    uint32_t getType() const override { return KIND_GRID; }

    // Adds the element to every voxel it overlaps.
    void insert(Intersectable* element);
    // Replaces crowded voxels by nested grids, up to the depth limit.
    void build(BatchServer* workers = nullptr);
    // Puts each voxel's plain triangles first, to be tested four at a time
    // (SSE only).
    void finalize(BatchServer* workers = nullptr);
    // A grid over the same store with the displaced triangles replaced by
    // their flat copies; owned by the caller, not yet built.
    Grid* createSecondary(BatchServer* workers = nullptr) const;
    uint32_t getPrimitiveCount() const;

    // Whether a voxel within the cells of `query` holds an element.
    bool anyOccupiedVoxelOverlaps(const BoundingBox& query) const;
    // Logs the top-level voxel statistics at VERBOSE.
    void printStatistics(BatchServer* workers = nullptr) const;

    // The resolution for `elements` elements at `density` voxels per
    // element over the extents d, as the float formula gives it, with every
    // axis at least 1 and the product at most MAX_VOXELS; where that is
    // more than 8 times the voxels asked for (extents many orders apart),
    // the voxels asked for spread over the axes in proportion to their
    // extents instead. False when the density leaves no voxels.
    static bool chooseResolution(uint32_t elements, float density, const float* d, int32_t* n);
    // Packing of a stand-alone voxel's plain triangles into four-wide
    // records; the grid itself keeps its triangles in place and tests them
    // four at a time in the same grouping.
    static uint32_t countSSERecords(const DynamicVoxel& voxel);
    static void packSSETriangles(DynamicVoxel& voxel, BlockPool<IntersectSSETriangle>& records);

    bool hasVoxels() const { return !cells.empty(); }
    // The last layout had elements but laid out no voxels (a broken box,
    // no memory for the voxels): every ray misses the grid.
    bool hasBrokenLayout() const { return layoutFailed; }
    bool useSSE() const { return (mode & 1) != 0; }
    int64_t voxelIndex(int32_t x, int32_t y, int32_t z) const { return (int64_t(z) * ny + y) * nx + x; }
    // The elements of voxel `index`, in the order they are tested: after
    // finalize the plain triangles come first (four-wide groups), then the
    // other kinds in insertion order.
    uint32_t voxelElementCount(int64_t index) const { return cells[size_t(index) + 1].begin - cells[size_t(index)].begin; }
    Intersectable* voxelElement(int64_t index, uint32_t k) const;
    // How many of them are plain triangles grouped four-wide.
    uint32_t voxelGroupedTriangles(int64_t index) const { return cells[size_t(index)].others - cells[size_t(index)].begin; }
    bool voxelExamined(int64_t index) const { return testBit(examined, index); }
    bool voxelHasMotion(int64_t index) const { return !motion.empty() && testBit(motion, index); }
    // The distance, along the farthest axis, from the voxel to the nearest
    // occupied one (0 when occupied), at most SKIP_CAP: the walk passes the
    // empty voxels closer than that in one jump. Before build 0 or 1.
    int voxelSkipDistance(int64_t index) const
    {
        if (!ahead.empty()) {
            int d = SKIP_CAP;
            for (int octant = 0; octant < 8; ++octant) {
                d = std::min(d, voxelAheadDistance(index, octant));
            }
            return d;
        }
        return distance.empty() ? (isOccupied(index) ? 0 : 1) : distance[size_t(index)];
    }
    // The same distance counting only the occupied voxels ahead of a walk
    // that moves through the voxel in direction octant `octant` (bit a set
    // when it steps down axis a): none of their coordinates lies behind
    // the voxel's. The root grid keeps these instead of the distances, so
    // that a ray leaving a surface is not held back by what lies behind
    // it; nested grids keep the distances. Before build as the distance.
    int voxelAheadDistance(int64_t index, int octant) const
    {
        return ahead.empty() ? voxelSkipDistance(index) : ahead[size_t(octant) * voxelCount + size_t(index)];
    }
    // The same distance for the root grid's block (x, y, z) of BLOCK^3
    // voxels, counted in blocks: 0 when the block holds an element. -1
    // when the grid keeps no blocks (nested grids, before build).
    int blockAheadDistance(int32_t x, int32_t y, int32_t z, int octant) const
    {
        return blockAhead.empty() ? -1 : blockAhead[size_t(octant) * blockCount + blockIndex(x, y, z)];
    }
    // The (voxel, element) pairs listed by the layouts of every nested grid
    // that the build tried below this grid, those it gave up included: the
    // nesting's work, the same on every thread count.
    uint64_t nestedLayoutPairs() const { return nestedPairs; }
    // The overlap tests of an element against a cell that the build of
    // those nested grids made: the work of deciding them.
    uint64_t nestedOverlapTests() const { return nestedTests; }
    int32_t blocksX() const { return bx; }
    int32_t blocksY() const { return by; }
    int32_t blocksZ() const { return bz; }

    uint8_t depth;
    uint8_t maxDepth;
    // 3: four-wide packing on; 2: off.
    uint8_t mode;
    uint32_t threshold;
    uint32_t voxelCount = 0;
    float density;
    int32_t nx = 0, ny = 0, nz = 0;
    Vec3<float> cellSize{0.0f, 0.0f, 0.0f};
    BoundingBox box;
    IntersectableStore* store = nullptr;

private:
    // Where a voxel's elements lie in `items`: [begin, others) are plain
    // triangles tested four at a time, [others, next voxel's begin) the
    // rest, each called through its kind.
    struct Cell {
        uint32_t begin;
        uint32_t others;
    };
    // An element with its kind in the low three bits (kind 8 as 0); every
    // intersectable is at least 8-byte aligned.
    using Item = uintptr_t;
    // Arrays written whole once sized.
    using Cells = UninitializedVector<Cell>;
    using Items = UninitializedVector<Item>;
    // The store's elements in insertion order, without a list of them.
    class Elements;
    struct Pending {
        uint32_t voxel;
        Item item;
    };
    static Item tag(Intersectable* e, uint32_t kind) { return reinterpret_cast<uintptr_t>(e) | (kind & 7u); }
    static Intersectable* element(Item item) { return reinterpret_cast<Intersectable*>(item & ~uintptr_t(7)); }
    static uint32_t kindOf(Item item)
    {
        const uint32_t k = uint32_t(item & 7u);
        return k ? k : KIND_INSTANCE_GRID;
    }
    static bool testBit(const std::vector<uint64_t>& bits, int64_t index)
    {
        return (bits[size_t(index >> 6)] >> (index & 63)) & 1u;
    }
    static void setBit(std::vector<uint64_t>& bits, int64_t index)
    {
        bits[size_t(index >> 6)] |= uint64_t(1) << (index & 63);
    }

    // Sums over elements that foretell the (voxel, element) pairs they
    // list for a given cell size.
    struct PairModel;

    // A grid without a store of its own (nested or secondary).
    Grid(float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_, uint8_t mode_);
    // Lays out empty voxels at `voxelDensity` voxels per element, or at
    // `resolution` when given, with no element listed; `server` (may be
    // null) clears them.
    void setup(uint32_t elementCount, const BoundingBox& bounds, WorkServer* server, float voxelDensity,
        const int32_t* resolution = nullptr);
    // The resolution and cells over `bounds` at `voxelDensity` (or
    // `resolution`), nothing allocated; false (logged when broken) when no
    // voxels are laid out.
    bool planLayout(
        uint32_t elementCount, const BoundingBox& bounds, float voxelDensity, const int32_t* resolution = nullptr);
    // The extents the cells divide: the box's, an axis at least the
    // widening.
    void layoutExtents(float* d) const;
    // Lays out the voxels and inserts the elements; where they would list
    // more (voxel, element) pairs than a limit in proportion to their count,
    // the layout is given up and made again (relayOut).
    void fill(uint32_t elementCount, const BoundingBox& bounds, const Elements& elements, BatchServer& workers);
    // Adds the element, as far as it lies in the box, to the model.
    void measure(const Intersectable* element, PairModel& model) const;
    // After the current layout listed more pairs than `limit`: lays out
    // again, with no more voxels, the cells shaped by the model so that
    // the pairs land near the limit, until `fits` (which inserts the
    // elements) finds them within it.
    void relayOut(uint32_t elementCount, const BoundingBox& bounds, WorkServer* server, uint64_t limit,
        const PairModel& model, const std::function<bool()>& fits);
    // The resolution over extents d grown from one voxel, the axis of the
    // widest cells first, while there are at most `voxels` and the model
    // puts the pairs at most at `target` (one voxel when none fits).
    static void boundedResolution(const PairModel& model, const float* d, uint64_t voxels, double target, int32_t* n);
    void cellRange(const BoundingBox& b, int32_t* lo, int32_t* hi) const;
    void clearLayout();
    // Insertion collects (voxel, element) pairs; seal sorts them into the
    // voxels' lists, after the elements already there.
    void insertPending(Intersectable* element);
    // The (voxel, element) pairs of one element, in voxel memory order;
    // returns the overlap tests it made. With a `spread`, those of every
    // triangle whose corners lie that far from its own on any axis at most
    // (the cells widened by it): a group of near-copies listed at once.
    uint64_t collect(Intersectable* element, std::vector<Pending>& out, float spread = 0.0f) const;
    void markVoxel(const Pending& p);
    // Inserts the elements in order, then seals; on several threads when
    // the grid is fresh, with the same lists as insertPending one by one.
    // False, with nothing listed, as soon as the pairs found pass `limit`.
    bool insertAll(const Elements& elements, BatchServer& workers, uint64_t limit);
    void seal();
    void subdivide(BatchServer& workers);
    // Lays `child` out over the part of `cell` (voxel `index`'s box) that
    // the voxel's elements take up and says whether it separates them
    // enough to replace them; adds the pairs its layouts listed and the
    // overlap tests they made. Judged from one of each set of alike
    // elements where there are such (keepGrouped), from all of them
    // otherwise (keepLaidOut); not tried where near-copies crowd the voxel.
    bool keepChild(int64_t index, const BoundingBox& cell, Grid& child, uint64_t& pairs, uint64_t& tests) const;
    bool keepLaidOut(const std::vector<Intersectable*>& elements, const BoundingBox& childBox, Grid& child,
        uint64_t& pairs) const;
    bool keepGrouped(const std::vector<Intersectable*>& elements, const std::vector<AlikeGroup>& groups,
        const std::vector<uint32_t>& groupOf, const BoundingBox& childBox, Grid& child, uint64_t& pairs,
        uint64_t& tests) const;
    // The part of `cell` that `elements` take up: where a nested grid
    // lays out its voxels.
    static BoundingBox occupiedPart(const std::vector<Intersectable*>& elements,
        const std::vector<AlikeGroup>& groups, const std::vector<uint32_t>& groupOf, const BoundingBox& cell);
    // Lists `elements` in this (nested) grid, each copy or near-copy where
    // the first of its group is listed (widened by the group's spread),
    // without testing it again.
    void insertGroups(const std::vector<Intersectable*>& elements, const std::vector<AlikeGroup>& groups,
        const std::vector<uint32_t>& groupOf);
    // Whether `sample`, standing for `count` elements, foretells far more
    // (voxel, element) pairs in this layout than `limit`; adds the pairs
    // it listed and the overlap tests it made.
    bool outOfReach(const std::vector<Intersectable*>& sample, uint32_t count, uint64_t limit, uint64_t& pairs,
        uint64_t& tests) const;
    // Whether the layout separates its `count` elements: on average a
    // voxel that lists any lists at most a quarter of them.
    bool separates(uint32_t count) const;
    void computeDistances();
    void computeAheadDistances(BatchServer& workers);
    // The server for a batch of this grid's build, or null (this thread).
    WorkServer* serverFor(BatchServer& workers, bool worth) const;
    void computeBlockAhead();
    size_t blockIndex(int32_t x, int32_t y, int32_t z) const { return (size_t(z) * by + size_t(y)) * bx + size_t(x); }
    // The distance along the row of x from voxel `row` (its first), at
    // most SKIP_CAP, from each voxel to the nearest occupied one at or
    // beyond it, looking up x (dir 1) or down; into out[0, nx).
    void scanRow(int64_t row, int dir, uint8_t* out) const;
    bool isOccupied(int64_t index) const { return testBit(occupied, index); }
    // `reach` per axis.
    static int skipEmpty(VoxelWalk& walk, const int* reach);
    bool intersectVoxel(int64_t index, Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
        const Instance* instance) const;

    Cells cells;
    Items items;
    std::vector<Pending> pending;
    // Owned nested grids.
    std::vector<Grid*> children;
    // One bit per voxel that holds an element, so that the walk passes
    // empty voxels without touching them; one per voxel that build has
    // looked at; one per voxel holding moving triangles (empty if none).
    std::vector<uint64_t> occupied;
    std::vector<uint64_t> examined;
    std::vector<uint64_t> motion;
    // Per voxel the distance, in voxels along the farthest axis, to the
    // nearest occupied voxel (0 when occupied, at most SKIP_CAP): the walk
    // passes the empty cube around a voxel in one jump. Empty until build.
    std::vector<uint8_t> distance;
    // Root grids: eight planes of voxelCount ahead distances, one per
    // direction octant (each written whole by its pass).
    UninitializedVector<uint8_t> ahead;
    // Root grids: eight planes of the blocks' ahead distances. A few bytes
    // per thousand voxels, so they stay in cache: the walk crosses empty
    // blocks without reading the voxels' planes, which bounce rays would
    // wait for.
    std::vector<uint8_t> blockAhead;
    int32_t bx = 0, by = 0, bz = 0;
    uint32_t blockCount = 0;
    float invCellSize[3] = {0.0f, 0.0f, 0.0f};
    float eps = 0.001f;
    // The least distances of a hit in the grid's own groups of triangles
    // and its single ones, scaled with its box.
    float nearLimit = FOUR_WIDE_NEAR;
    float triangleNear = TRIANGLE_NEAR;
    // Where floats lie farther apart than eps (far from the origin), the
    // walk and the insertion measure from the box's minimum corner: in the
    // world's coordinates a cell's faces and the walk's start would be
    // rounded by up to a cell there, and the walk would pass by the voxel
    // that lists a hit. `frameSlack` is that spacing (0 elsewhere).
    bool ownFrame = false;
    float frameSlack = 0.0f;
    bool layoutFailed = false;
    uint64_t nestedPairs = 0;
    uint64_t nestedTests = 0;
    // The overlap tests of this grid's own insertions one by one.
    uint64_t ownTests = 0;
    // The threads that build this grid; nested grids are built on one.
    uint32_t threads = 1;
};

} // namespace zr
