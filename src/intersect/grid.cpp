// Nested uniform grids walked with a 3-D digital differential analyser
// (Amanatides and Woo, 1987).
#include "intersect/grid.h"

#include "intersect/intersectablestore.h"
#include "intersect/voxelwalk.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <new>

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

bool Grid::chooseResolution(uint32_t elements, float density, const float* d, int32_t* n)
{
    const float v = float(elements) * density;
    if (!(v > 0.0f)) {
        return false;
    }
    const float fz = std::ceil(std::cbrt(d[2] * v * d[2] / (d[0] * d[1])));
    const float fy = std::ceil(std::sqrt(v * d[1] / (d[0] * fz)));
    const double yz = double(fy) * double(fz);
    double r[3] = {NAN, fy, fz};
    if (yz >= 1.0 && yz < 9e18) {
        r[0] = std::ceil(v / float(int64_t(yz)));
    }
    if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) {
        // Float overflow on huge extents: the same formula in double.
        const double dv = double(elements) * double(density);
        const double dd[3] = {d[0], d[1], d[2]};
        r[2] = std::ceil(std::cbrt(dd[2] * dv * dd[2] / (dd[0] * dd[1])));
        r[1] = std::ceil(std::sqrt(dv * dd[1] / (dd[0] * r[2])));
        r[0] = std::ceil(dv / (r[1] * r[2]));
    }
    for (double& x : r) {
        if (!(x >= 1.0)) {
            x = 1.0; // also NaN
        }
        x = std::min(x, double(Grid::MAX_VOXELS));
    }
    double product = r[0] * r[1] * r[2];
    while (product > double(Grid::MAX_VOXELS)) {
        const double shrink = std::cbrt(double(Grid::MAX_VOXELS) / product);
        for (double& x : r) {
            x = std::max(1.0, std::floor(x * shrink));
        }
        product = r[0] * r[1] * r[2];
    }
    n[0] = int32_t(r[0]);
    n[1] = int32_t(r[1]);
    n[2] = int32_t(r[2]);
    return true;
}

namespace {

inline float sanitizedDensity(float density)
{
    return (density >= 0.0f && std::isfinite(density)) ? density : 1.0f;
}

} // namespace

Grid::Grid(IntersectableStore* store_, float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_,
    bool useSSE)
    : depth(depth_), maxDepth(maxDepth_), mode(useSSE ? 3 : 2), threshold(threshold_),
      density(sanitizedDensity(density_)), store(store_)
{
    box = BoundingBox();
    if (!store) {
        return;
    }
    setup(uint32_t(store->getPrimaryCount()), store->primaryBounds);
    for (int32_t i = 0; i < store->triangles.size(); ++i) insert(&store->triangles[i]);
    for (int32_t i = 0; i < store->motionIntersectables.size(); ++i) insert(&store->motionIntersectables[i]);
    for (int32_t i = 0; i < store->displacedTriangles.size(); ++i) insert(&store->displacedTriangles[i]);
    for (int32_t i = 0; i < store->cylinders.size(); ++i) insert(&store->cylinders[i]);
    for (int32_t i = 0; i < store->instanceGrids.size(); ++i) insert(&store->instanceGrids[i]);
}

Grid::Grid(float density_, uint32_t threshold_, uint8_t depth_, uint8_t maxDepth_, uint8_t mode_)
    : depth(depth_), maxDepth(maxDepth_), mode(mode_), threshold(threshold_), density(sanitizedDensity(density_))
{
}

Grid::~Grid()
{
    delete[] voxels;
    voxels = nullptr;
    sseRecords.clear();
    delete store;
}

void Grid::clearLayout()
{
    box = BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 0.0f));
    nx = ny = nz = 0;
    voxelCount = 0;
    cellSize = Vec3<float>(0.0f, 0.0f, 0.0f);
}

void Grid::setup(uint32_t elementCount, const BoundingBox& bounds)
{
    if (elementCount == 0) {
        clearLayout();
        return;
    }
    if (!bounds.isValid()) {
        clearLayout();
        logMessage(LOG_ERROR, 0, "Scene Bounding Box is broken, not rendering (%s)\n", bounds.toString().c_str());
        return;
    }
    box = bounds;
    box.enlarge(0.0015f, 1.001f);
    const float d[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    int32_t n[3];
    if (!chooseResolution(elementCount, density, d, n)) {
        const BoundingBox broken = bounds;
        clearLayout();
        logMessage(LOG_ERROR, 0, "Scene Bounding Box is broken, not rendering (%s)\n", broken.toString().c_str());
        return;
    }
    nx = n[0];
    ny = n[1];
    nz = n[2];
    voxelCount = uint32_t(nx) * uint32_t(ny) * uint32_t(nz);
    cellSize = Vec3<float>(d[0] / float(nx), d[1] / float(ny), d[2] / float(nz));
    invCellSize[0] = 1.0f / cellSize.x;
    invCellSize[1] = 1.0f / cellSize.y;
    invCellSize[2] = 1.0f / cellSize.z;
    const float cellDiagonal =
        std::sqrt(cellSize.x * cellSize.x + cellSize.y * cellSize.y + cellSize.z * cellSize.z);
    eps = std::max(0.001f, 1e-5f * cellDiagonal);
    voxels = new (std::nothrow) DynamicVoxel[voxelCount];
    if (voxels) {
        try {
            occupied.assign((size_t(voxelCount) + 63) / 64, 0);
        } catch (const std::bad_alloc&) {
            delete[] voxels;
            voxels = nullptr;
        }
    }
    if (!voxels) {
        logMessage(LOG_ERROR, 0, "Not enough memory for %u voxels, not rendering (%s)", voxelCount,
            bounds.toString().c_str());
        clearLayout();
    }
}

void Grid::cellRange(const BoundingBox& b, int32_t* lo, int32_t* hi) const
{
    const float bmin[3] = {b.min.x, b.min.y, b.min.z};
    const float bmax[3] = {b.max.x, b.max.y, b.max.z};
    const float gmin[3] = {box.min.x, box.min.y, box.min.z};
    const int32_t n[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a) {
        lo[a] = clampCell((bmin[a] - gmin[a]) * invCellSize[a], n[a]);
        hi[a] = clampCell((bmax[a] - gmin[a]) * invCellSize[a], n[a]);
    }
}

void Grid::insert(Intersectable* element)
{
    if (!voxels) {
        return;
    }
    BoundingBox b;
    element->getBounds(b);
    int32_t lo[3], hi[3];
    cellRange(b, lo, hi);
    const int wideAxes = (lo[0] != hi[0]) + (lo[1] != hi[1]) + (lo[2] != hi[2]);
    for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                const int64_t index = (int64_t(z) * ny + y) * nx + x;
                DynamicVoxel& voxel = voxels[index];
                if (wideAxes <= 1) {
                    voxel.add(element);
                    occupied[size_t(index >> 6)] |= uint64_t(1) << (index & 63);
                    continue;
                }
                const Vec3<float> cmin(box.min.x + float(x) * cellSize.x, box.min.y + float(y) * cellSize.y,
                    box.min.z + float(z) * cellSize.z);
                BoundingBox cell(cmin, Vec3<float>(cmin.x + cellSize.x, cmin.y + cellSize.y, cmin.z + cellSize.z));
                cell.enlarge(0.0f, 1.0001f);
                if (element->boxOverlap(cell)) {
                    voxel.add(element);
                    occupied[size_t(index >> 6)] |= uint64_t(1) << (index & 63);
                }
            }
        }
    }
}

void Grid::build()
{
    if (!voxels || depth >= maxDepth) {
        return;
    }
    const uint64_t limit = useSSE() ? uint64_t(threshold) * 4 : uint64_t(threshold);
    std::vector<Intersectable*> elements;
    for (int32_t x = 0; x < nx; ++x) {
        for (int32_t y = 0; y < ny; ++y) {
            for (int32_t z = 0; z < nz; ++z) {
                DynamicVoxel& voxel = voxels[(int64_t(z) * ny + y) * nx + x];
                if (voxel.examined) {
                    continue;
                }
                const uint64_t c = voxel.elements.size();
                if (c <= limit) {
                    continue;
                }
                elements.clear();
                voxel.copyElementsTo(elements);
                const Vec3<float> cmin(box.min.x + float(x) * cellSize.x, box.min.y + float(y) * cellSize.y,
                    box.min.z + float(z) * cellSize.z);
                const Vec3<float> cmax(box.min.x + float(x + 1) * cellSize.x,
                    box.min.y + float(y + 1) * cellSize.y, box.min.z + float(z + 1) * cellSize.z);
                Grid* child = new Grid(density, threshold, uint8_t(depth + 1), maxDepth, mode);
                child->setup(uint32_t(c), BoundingBox(cmin, cmax));
                for (Intersectable* e : elements) {
                    child->insert(e);
                }
                uint64_t sum = 0, occupied = 0;
                for (uint32_t i = 0; i < child->voxelCount; ++i) {
                    const size_t k = child->voxels[i].elements.size();
                    if (k) {
                        sum += k;
                        ++occupied;
                    }
                }
                const uint64_t average = occupied ? sum / occupied : 0;
                if (average <= c / 4) {
                    voxel.clear();
                    child->build();
                    voxel.add(child);
                } else {
                    delete child;
                }
            }
        }
    }
}

uint32_t Grid::countSSERecords(const DynamicVoxel& voxel)
{
    uint32_t n = 0;
    for (const Intersectable* e : voxel.elements) {
        if (e->getType() == KIND_TRIANGLE) {
            ++n;
        }
    }
    return (n + 3) / 4;
}

void Grid::packSSETriangles(DynamicVoxel& voxel, BlockPool<IntersectSSETriangle>& records)
{
    std::vector<Intersectable*> packed;
    std::vector<Intersectable*> kept;
    IntersectSSETriangle pending;
    for (Intersectable* e : voxel.elements) {
        const uint32_t kind = e->getType();
        if (kind == KIND_GRID) {
            static_cast<Grid*>(e)->finalize();
            kept.push_back(e);
        } else if (kind == KIND_TRIANGLE) {
            pending.addLane(*static_cast<IntersectTriangle*>(e));
            if (pending.count == 4) {
                if (IntersectSSETriangle* r = records.add(pending)) {
                    packed.push_back(r);
                }
                pending = IntersectSSETriangle();
            }
        } else {
            kept.push_back(e);
        }
    }
    if (pending.count > 0) {
        if (IntersectSSETriangle* r = records.add(pending)) {
            packed.push_back(r);
        }
    }
    packed.insert(packed.end(), kept.begin(), kept.end());
    voxel.elements.swap(packed);
    voxel.elements.shrink_to_fit();
}

void Grid::finalize()
{
    if (!voxels || !useSSE()) {
        return;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < voxelCount; ++i) {
        sum += countSSERecords(voxels[i]);
    }
    sseRecords.reset(int32_t(std::min<uint64_t>(sum, 0x7FFFFFFF)));
    for (uint32_t i = 0; i < voxelCount; ++i) {
        packSSETriangles(voxels[i], sseRecords);
    }
}

Grid* Grid::createSecondary() const
{
    Grid* g = new Grid(density, threshold, depth, maxDepth, mode);
    if (!store) {
        return g;
    }
    g->setup(uint32_t(store->getPrimaryCount()), store->secondaryBounds);
    for (int32_t i = 0; i < store->triangles.size(); ++i) g->insert(&store->triangles[i]);
    for (int32_t i = 0; i < store->motionIntersectables.size(); ++i) g->insert(&store->motionIntersectables[i]);
    for (int32_t i = 0; i < store->cylinders.size(); ++i) g->insert(&store->cylinders[i]);
    for (int32_t i = 0; i < store->secondaryTriangles.size(); ++i) g->insert(&store->secondaryTriangles[i]);
    for (int32_t i = 0; i < store->instanceGrids.size(); ++i) {
        IntersectInstanceGrid* primary = &store->instanceGrids[i];
        const auto it = store->secondaryOf.find(primary);
        g->insert(it != store->secondaryOf.end() ? const_cast<IntersectInstanceGrid*>(it->second) : primary);
    }
    return g;
}

uint32_t Grid::getPrimitiveCount() const
{
    return store ? uint32_t(store->getPrimitiveCount()) : 0;
}

uint32_t Grid::memorySize() const
{
    uint32_t size = sizeof(Grid);
    for (uint32_t i = 0; i < voxelCount; ++i) {
        size += voxels[i].memorySize();
    }
    return size;
}

bool Grid::anyOccupiedVoxelOverlaps(const BoundingBox& query) const
{
    if (!voxels) {
        return false;
    }
    int32_t lo[3], hi[3];
    cellRange(query, lo, hi);
    for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                if (!voxels[(int64_t(z) * ny + y) * nx + x].elements.empty()) {
                    return true;
                }
            }
        }
    }
    return false;
}

void Grid::printStatistics() const
{
    if (!voxels) {
        return;
    }
    uint32_t occupied = 0, largest = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < voxelCount; ++i) {
        const uint32_t k = uint32_t(voxels[i].elements.size());
        sum += k;
        if (k) {
            ++occupied;
        }
        largest = std::max(largest, k);
    }
    logMessage(LOG_VERBOSE, 0, "Number of voxels                    : %d", int(voxelCount));
    logMessage(LOG_VERBOSE, 0, "Number of occupied voxels           : %d", int(occupied));
    logMessage(LOG_VERBOSE, 0, "Average elements per voxel          : %f", double(sum) / double(voxelCount));
    logMessage(LOG_VERBOSE, 0, "Average elements per occupied voxel : %f",
        occupied ? double(sum) / double(occupied) : 0.0);
    logMessage(LOG_VERBOSE, 0, "Max elements in a voxel             : %d", int(largest));
}

bool Grid::intersect(Ray& ray, RayCounter* counter, Intersection& hit, float maxT, const Instance* instance) const
{
    if (!voxels) {
        hit.t = -1.0f;
        return false;
    }
    float tEntry;
    if (!BoundingBox::rayEntry(box, ray, tEntry)) {
        hit.t = -1.0f;
        return false;
    }
    const float start[3] = {ray.origin.x + ray.direction.x * tEntry, ray.origin.y + ray.direction.y * tEntry,
        ray.origin.z + ray.direction.z * tEntry};
    const float gmin[3] = {box.min.x, box.min.y, box.min.z};
    const float cs[3] = {cellSize.x, cellSize.y, cellSize.z};
    const int32_t n[3] = {nx, ny, nz};
    VoxelWalk walk;
    walk.setup(gmin, cs, n, start, ray);
    for (;;) {
        const float tExit = tEntry + std::min(walk.tMax[0], std::min(walk.tMax[1], walk.tMax[2]));
        const float limit = std::min(tExit + eps, maxT);
        const int64_t index = (int64_t(walk.cell[2]) * ny + walk.cell[1]) * nx + walk.cell[0];
        if (isOccupied(index) && voxels[index].intersect(ray, counter, hit, limit, instance)) {
            return true;
        }
        if (tExit > maxT || !walk.step()) {
            break;
        }
    }
    hit.clear();
    return false;
}

} // namespace zr
