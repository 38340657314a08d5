// The uniform grid shared by the photon grid and the dynamic photon grid:
// its box and resolution, the cell of a point and the shells of cells
// around a cell that their estimates gather from.
#pragma once

#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>

namespace zr {

class Scene;

struct GridLayout {
    // At most this many cells, in the set-up and in a file.
    static constexpr uint64_t MAX_CELLS = uint64_t(1) << 24;

    // Over `box` with about `cellTarget` cubic cells (a target below 1
    // counts as 1): edge s = cbrt(volume / target), n = ceil(extent / s) per
    // axis; the edge grows until the cells fit MAX_CELLS.
    void setUp(const BoundingBox& box, int64_t cellTarget);

    uint32_t cellCount() const { return nx * ny * nz; }
    // Per axis trunc((p - min) n / (max - min)) held to [0, n - 1]; a
    // coordinate that is not finite maps to 0.
    void cellOf(const Vec3<float>& p, int32_t& ix, int32_t& iy, int32_t& iz) const;
    uint32_t index(int32_t ix, int32_t iy, int32_t iz) const
    {
        return uint32_t(ix) + nx * (uint32_t(iy) + ny * uint32_t(iz));
    }
    Vec3<float> cellSize() const
    {
        return Vec3<float>((bounds.max.x - bounds.min.x) / float(nx), (bounds.max.y - bounds.min.y) / float(ny),
            (bounds.max.z - bounds.min.z) / float(nz));
    }

    // Calls visit(ix, iy, iz) for every cell inside the grid whose largest
    // coordinate distance from (cx, cy, cz) is exactly s >= 1: the two y
    // faces, then the two x faces, then the two z faces.
    template <class Visit>
    void visitShell(int32_t cx, int32_t cy, int32_t cz, int32_t s, Visit&& visit) const
    {
        auto inside = [&](int32_t x, int32_t y, int32_t z) {
            return x >= 0 && y >= 0 && z >= 0 && x < int32_t(nx) && y < int32_t(ny) && z < int32_t(nz);
        };
        for (int32_t y : {cy - s, cy + s}) {
            for (int32_t z = cz - s; z <= cz + s; ++z) {
                for (int32_t x = cx - s; x <= cx + s; ++x) {
                    if (inside(x, y, z)) {
                        visit(x, y, z);
                    }
                }
            }
        }
        for (int32_t x : {cx - s, cx + s}) {
            for (int32_t z = cz - s; z <= cz + s; ++z) {
                for (int32_t y = cy - s + 1; y <= cy + s - 1; ++y) {
                    if (inside(x, y, z)) {
                        visit(x, y, z);
                    }
                }
            }
        }
        for (int32_t z : {cz - s, cz + s}) {
            for (int32_t y = cy - s + 1; y <= cy + s - 1; ++y) {
                for (int32_t x = cx - s + 1; x <= cx + s - 1; ++x) {
                    if (inside(x, y, z)) {
                        visit(x, y, z);
                    }
                }
            }
        }
    }

    // The shells an estimate of radius r may take: trunc(r / mean cell
    // edge), at least 1, at most the grid's largest dimension.
    int32_t shellCount(float radius) const;

    BoundingBox bounds;
    uint32_t nx = 0;
    uint32_t ny = 0;
    uint32_t nz = 0;
};

// The box of the instances photon rays see, padded by 0.01; the unit box
// when there is none.
BoundingBox photonGridBounds(const Scene& scene);

// The area of the box of cells seen along n: (|nz| Y + |ny| Z) X + |nx| Y Z
// for extents X, Y, Z.
inline float projectedArea(const Vec3<float>& n, float X, float Y, float Z)
{
    const float ax = n.x < 0.0f ? -n.x : n.x, ay = n.y < 0.0f ? -n.y : n.y, az = n.z < 0.0f ? -n.z : n.z;
    return (az * Y + ay * Z) * X + ax * Y * Z;
}

} // namespace zr
