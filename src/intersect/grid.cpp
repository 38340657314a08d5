// Nested uniform grids walked with a 3-D digital differential analyser
// (Amanatides and Woo, 1987). The grids are built in gridbuild.cpp.
#include "intersect/grid.h"

#include "intersect/boxgeometry.h"
#include "intersect/fourwide.h"
#include "intersect/intersectablestore.h"
#include "intersect/voxelwalk.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace zr {

DynamicVoxel::~DynamicVoxel()
{
    clear();
}

void DynamicVoxel::add(Intersectable* element)
{
    elements.push_back(element);
    if (element->getType() == KIND_MOTION_TRIANGLE) {
        hasMotion = 1;
    }
}

void DynamicVoxel::copyElementsTo(std::vector<Intersectable*>& out)
{
    out.insert(out.end(), elements.begin(), elements.end());
    examined = 1;
}

void DynamicVoxel::clear()
{
    for (Intersectable* e : elements) {
        if (e->getType() == KIND_GRID) {
            delete e;
        }
    }
    elements.clear();
    elements.shrink_to_fit();
    hasMotion = 0;
}

uint32_t DynamicVoxel::memorySize() const
{
    uint32_t size = uint32_t(sizeof(DynamicVoxel) + 8 * elements.capacity());
    for (const Intersectable* e : elements) {
        const uint32_t kind = e->getType();
        if (kind != KIND_TRIANGLE && kind != KIND_DISPLACE_TRIANGLE) {
            size += e->memorySize();
        }
    }
    return size;
}

bool DynamicVoxel::intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
    const Instance* instance) const
{
    if (elements.empty()) {
        return false;
    }
    if (hasMotion && !(ray.flags & RAY_FLAG_MOTION)) {
        propagateRayFlag(&ray, RAY_FLAG_MOTION);
    }
    Intersection candidate;
    candidate.t = -1.0f;
    bool found = false;
    float limit = maxT;
    for (const Intersectable* e : elements) {
        if (e->intersect(ray, counter, candidate, limit, instance) && (!found || candidate.t < limit)) {
            hit = candidate;
            limit = candidate.t;
            found = true;
        }
    }
    return found;
}

Intersectable* Grid::voxelElement(int64_t index, uint32_t k) const
{
    return element(items[size_t(cells[size_t(index)].begin + k)]);
}

uint32_t Grid::getPrimitiveCount() const
{
    return store ? uint32_t(store->getPrimitiveCount()) : 0;
}

uint32_t Grid::memorySize() const
{
    uint64_t size = sizeof(Grid) + cells.capacity() * sizeof(Cell) + items.capacity() * sizeof(Item) +
                    (occupied.capacity() + examined.capacity() + motion.capacity()) * sizeof(uint64_t) +
                    distance.capacity() + ahead.capacity() + blockAhead.capacity() +
                    children.capacity() * sizeof(Grid*);
    for (const Grid* child : children) {
        size += child->memorySize();
    }
    if (store) {
        size += store->memorySize();
    }
    return uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

bool Grid::anyOccupiedVoxelOverlaps(const BoundingBox& query) const
{
    if (cells.empty()) {
        return false;
    }
    int32_t lo[3], hi[3];
    cellRange(query, lo, hi);
    for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                if (voxelElementCount(voxelIndex(x, y, z)) != 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

namespace {

// Lanes beyond a group's triangles: zero corners and edges never hit (the
// determinant is 0, so u is NaN and fails the lane mask).
alignas(16) const float NO_TRIANGLE[12] = {};

// Up to four plain triangles tested at once, exactly as a four-wide record
// made of them would test them: the same lanes, the same edges (rebuilt
// from the corners in float), the same arithmetic and order of decisions.
// A hit names the lane's triangle as the intersectable.
bool intersectFour(const uintptr_t* group, uint32_t n, Ray& ray, Intersection& hit, float maxT,
    const Instance* instanceArg, float near)
{
    const IntersectTriangle* tri[4];
    __m128 r0[4], r1[4], r2[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const float* f;
        if (i < n) {
            tri[i] = reinterpret_cast<const IntersectTriangle*>(group[i] & ~uintptr_t(7));
            f = tri[i]->p0;
        } else {
            tri[i] = nullptr;
            f = NO_TRIANGLE;
        }
        // p0 x y z, e1 x | e1 y z, e2 x y | e2 z
        r0[i] = _mm_loadu_ps(f);
        r1[i] = _mm_loadu_ps(f + 4);
        r2[i] = _mm_load_ss(f + 8);
    }
    __m128 p0x = r0[0], p0y = r0[1], p0z = r0[2], a1x = r0[3];
    _MM_TRANSPOSE4_PS(p0x, p0y, p0z, a1x);
    __m128 a1y = r1[0], a1z = r1[1], a2x = r1[2], a2y = r1[3];
    _MM_TRANSPOSE4_PS(a1y, a1z, a2x, a2y);
    const __m128 a2z = _mm_movelh_ps(_mm_unpacklo_ps(r2[0], r2[1]), _mm_unpacklo_ps(r2[2], r2[3]));
    // The edges as the difference of the rebuilt corners, in float.
    const __m128 e1x = _mm_sub_ps(_mm_add_ps(p0x, a1x), p0x);
    const __m128 e1y = _mm_sub_ps(_mm_add_ps(p0y, a1y), p0y);
    const __m128 e1z = _mm_sub_ps(_mm_add_ps(p0z, a1z), p0z);
    const __m128 e2x = _mm_sub_ps(_mm_add_ps(p0x, a2x), p0x);
    const __m128 e2y = _mm_sub_ps(_mm_add_ps(p0y, a2y), p0y);
    const __m128 e2z = _mm_sub_ps(_mm_add_ps(p0z, a2z), p0z);

    const FourWideHits r = testFourWide(*ray.getSimdData(), p0x, p0y, p0z, e1x, e1y, e1z, e2x, e2y, e2z);
    if (!r.candidates(maxT, near)) {
        return false;
    }
    const Triangle* triangles[4];
    const Instance* instances[4];
    for (uint32_t i = 0; i < n; ++i) {
        triangles[i] = tri[i]->triangle;
        instances[i] = tri[i]->instance;
    }
    int lane;
    const Instance* inst;
    if (!r.nearest(ray, int(n), triangles, instances, instanceArg, maxT, lane, inst, near)) {
        return false;
    }
    r.fill(hit, lane, tri[lane]->triangle, inst, tri[lane]);
    return true;
}

} // namespace

// Moves the walk, exactly as stepping would, through the box of voxels
// within reach[a] of its cell ahead along each axis a (all empty): every axis keeps adding its
// tDelta one crossing at a time, so every boundary distance is the one the
// step-by-step walk computes. The steps of the walk are the merge of the
// three axes' boundary sequences, taken smallest first with ties to z, then
// y, then x; the jump ends at the last voxel before the first crossing that
// leaves the box or the grid. Returns the axis of that crossing, or -1
// when no crossing fits.
int Grid::skipEmpty(VoxelWalk& walk, const int* reach)
{
    float seq[3][SKIP_CAP + 1];
    int room[3];
    for (int a = 0; a < 3; ++a) {
        const int toEdge = walk.stepDir[a] > 0 ? walk.last[a] - walk.cell[a] : walk.cell[a] - walk.last[a];
        room[a] = std::min(reach[a], toEdge);
        seq[a][0] = walk.tMax[a];
        for (int j = 0; j < room[a]; ++j) {
            seq[a][j + 1] = seq[a][j] + walk.tDelta[a];
        }
    }
    // The first crossing that leaves: as nextAxis chooses.
    const float t0 = seq[0][room[0]], t1 = seq[1][room[1]], t2 = seq[2][room[2]];
    const int e = (t0 < t1 && t0 < t2) ? 0 : (t1 < t2 ? 1 : 2);
    const float te = seq[e][room[e]];
    bool moved = false;
    for (int b = 0; b < 3; ++b) {
        int c = 0;
        if (b == e) {
            c = room[b];
        } else {
            // Crossings on b that come before the leaving one.
            while (c < room[b] && (seq[b][c] < te || (seq[b][c] == te && b > e))) {
                ++c;
            }
        }
        if (c) {
            moved = true;
            walk.tMax[b] = seq[b][c];
            walk.cell[b] += c * walk.stepDir[b];
        }
    }
    return moved ? e : -1;
}

bool Grid::intersectVoxel(int64_t index, Ray& ray, RayCounter* counter, Intersection& hit, float maxT,
    const Instance* instance) const
{
    const Cell c = cells[size_t(index)];
    const uint32_t end = cells[size_t(index) + 1].begin;
    if (c.begin == end) {
        return false;
    }
    if (voxelHasMotion(index) && !(ray.flags & RAY_FLAG_MOTION)) {
        propagateRayFlag(&ray, RAY_FLAG_MOTION);
    }
    // Ask for every triangle's line at once: the loads overlap instead of
    // waiting group by group.
    for (uint32_t k = c.begin; k < c.others; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(items[k] & ~uintptr_t(7)), _MM_HINT_T0);
    }
    Intersection candidate;
    candidate.t = -1.0f;
    bool found = false;
    float limit = maxT;
    for (uint32_t k = c.begin; k < c.others; k += 4) {
        if (intersectFour(&items[k], std::min(4u, c.others - k), ray, candidate, limit, instance, nearLimit) &&
            (!found || candidate.t < limit)) {
            hit = candidate;
            limit = candidate.t;
            found = true;
        }
    }
    for (uint32_t k = c.others; k < end; ++k) {
        const Item item = items[k];
        const Intersectable* e = element(item);
        // Nested grids and plain triangles (SSE off) are called directly,
        // the rarer kinds through their interface.
        const uint32_t kind = kindOf(item);
        const bool h = kind == KIND_GRID
                           ? static_cast<const Grid*>(e)->Grid::intersect(ray, counter, candidate, limit, instance)
                       : kind == KIND_TRIANGLE
                           ? static_cast<const IntersectTriangle*>(e)->intersect(
                               ray, counter, candidate, limit, instance, triangleNear)
                           : e->intersect(ray, counter, candidate, limit, instance);
        if (h && (!found || candidate.t < limit)) {
            hit = candidate;
            limit = candidate.t;
            found = true;
        }
    }
    return found;
}

bool Grid::intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT, const Instance* instance) const
{
    if (cells.empty()) {
        hit.t = -1.0f;
        return false;
    }
    float tEntry;
    float start[3], gmin[3] = {box.min.x, box.min.y, box.min.z};
    if (ownFrame) {
        // The ray's origin and the box measured from the box's corner: the
        // start and the faces are then as exact as near the origin.
        const float o[3] = {ray.origin.x - gmin[0], ray.origin.y - gmin[1], ray.origin.z - gmin[2]};
        const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        const BoundingBox own(
            Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(box.max.x - gmin[0], box.max.y - gmin[1], box.max.z - gmin[2]));
        if (!BoundingBox::rayEntry(own, o, d, tEntry)) {
            hit.t = -1.0f;
            return false;
        }
        for (int a = 0; a < 3; ++a) {
            start[a] = o[a] + d[a] * tEntry;
            gmin[a] = 0.0f;
        }
    } else {
        if (!BoundingBox::rayEntry(box, ray, tEntry)) {
            hit.t = -1.0f;
            return false;
        }
        start[0] = ray.origin.x + ray.direction.x * tEntry;
        start[1] = ray.origin.y + ray.direction.y * tEntry;
        start[2] = ray.origin.z + ray.direction.z * tEntry;
    }
    const float cs[3] = {cellSize.x, cellSize.y, cellSize.z};
    const int32_t n[3] = {nx, ny, nz};
    VoxelWalk walk;
    walk.setup(gmin, cs, n, start, ray);
    int32_t* cell = walk.cell;
    float* tMax = walk.tMax;
    const int64_t stride[3] = {walk.stepDir[0], walk.stepDir[1] * int64_t(nx), walk.stepDir[2] * int64_t(nx) * ny};
    int64_t index = voxelIndex(cell[0], cell[1], cell[2]);
    // Jumps need every distance of the walk to be ordered (no NaN).
    const int octant = int(walk.stepDir[0] < 0) | int(walk.stepDir[1] < 0) << 1 | int(walk.stepDir[2] < 0) << 2;
    const uint8_t* nearest = !ahead.empty() ? &ahead[size_t(octant) * voxelCount]
                             : !distance.empty() ? distance.data() : nullptr;
    bool canSkip = nearest != nullptr;
    for (int a = 0; a < 3; ++a) {
        canSkip = canSkip && !std::isnan(tMax[a]) && !std::isnan(walk.tDelta[a]);
    }
    const uint8_t* blocks = canSkip && !blockAhead.empty() ? &blockAhead[size_t(octant) * blockCount] : nullptr;
    // Within an empty block, the voxels ahead up to the block's far side on
    // each axis are empty, and so are those of the empty blocks ahead. A
    // block next to an occupied one (distance 1) is left to the voxels'
    // distances, which jump farther there.
    const int blocksAhead = SKIP_CAP / BLOCK - 1;
    const uint32_t blockStride[2] = {uint32_t(bx), uint32_t(bx) * uint32_t(by)};
    // The walk runs two occupied voxels ahead of the tests: a voxel is
    // tested once the walk has found the next two, so that their lists are
    // on their way from memory while its triangles are tested, instead of
    // each voxel waiting for its range, then its list, then its triangles.
    // The voxels are still tested in walk order with the limits they had
    // when found, and the first hit ends the walk, so the answer is the
    // same as testing each voxel as it is reached.
    int64_t found[2];
    float foundLimit[2];
    int waiting = 0;
    auto prefetchList = [this](int64_t voxel) {
        _mm_prefetch(reinterpret_cast<const char*>(items.data() + cells[size_t(voxel)].begin), _MM_HINT_T0);
    };
    for (;;) {
        const float tExit = tEntry + std::min(tMax[0], std::min(tMax[1], tMax[2]));
        // An empty block answers from cache; otherwise the voxel's distance,
        // which doubles as the occupancy (0), so the walk reads one byte per
        // voxel. -1: the block's reach.
        int reach[3];
        int near = -1;
        const int inBlock = blocks ? blocks[(uint32_t(cell[2]) >> BLOCK_SHIFT) * blockStride[1] +
                                            (uint32_t(cell[1]) >> BLOCK_SHIFT) * blockStride[0] +
                                            (uint32_t(cell[0]) >> BLOCK_SHIFT)]
                                   : 0;
        if (inBlock > 1) {
            const int further = BLOCK * std::min(inBlock - 1, blocksAhead);
            for (int a = 0; a < 3; ++a) {
                const int within = int(uint32_t(cell[a]) & (BLOCK - 1));
                reach[a] = (walk.stepDir[a] > 0 ? BLOCK - 1 - within : within) + further;
            }
        } else {
            near = canSkip ? nearest[size_t(index)] : (isOccupied(index) ? 0 : 1);
            reach[0] = reach[1] = reach[2] = near - 1;
        }
        if (near == 0) {
            _mm_prefetch(reinterpret_cast<const char*>(&cells[size_t(index)]), _MM_HINT_T0);
            if (waiting == 2) {
                prefetchList(found[1]);
                if (intersectVoxel(found[0], ray, counter, hit, foundLimit[0], instance)) {
                    return true;
                }
                found[0] = found[1];
                foundLimit[0] = foundLimit[1];
                waiting = 1;
            }
            found[waiting] = index;
            foundLimit[waiting] = std::min(tExit + eps, maxT);
            ++waiting;
        }
        if (tExit > maxT) {
            break;
        }
        if (near < 0 || near > 1) {
            const int e = skipEmpty(walk, reach);
            if (e >= 0) {
                // The walk now stands in the last empty voxel before the
                // jump's end: nothing to test there, its exit is checked
                // like any other, and its next crossing is the one that
                // left the cube (the nearest, ties to the later axis), so
                // it is taken at once.
                if (tEntry + std::min(tMax[0], std::min(tMax[1], tMax[2])) > maxT || cell[e] == walk.last[e]) {
                    break;
                }
                tMax[e] += walk.tDelta[e];
                cell[e] += walk.stepDir[e];
                index = voxelIndex(cell[0], cell[1], cell[2]);
                continue;
            }
        }
        const int a = walk.nextAxis();
        if (cell[a] == walk.last[a]) {
            break;
        }
        tMax[a] += walk.tDelta[a];
        cell[a] += walk.stepDir[a];
        index += stride[a];
    }
    if (waiting == 2) {
        prefetchList(found[1]);
    }
    for (int k = 0; k < waiting; ++k) {
        if (intersectVoxel(found[k], ray, counter, hit, foundLimit[k], instance)) {
            return true;
        }
    }
    hit.clear();
    return false;
}

} // namespace zr
