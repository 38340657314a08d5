/*
 * Sizes a uniform grid over a box and turns points and radii into cell coordinates and shell
 * counts. The box and resolution that setUp() stores are all that cellOf() and shellCount() read,
 * so they must be filled in before either is called.
 */
#include "photon/gridlayout.h"

#include "photon/projectionmaps.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

uint32_t cellsAlong(double extent, double edge)
{
    const double n = std::ceil(extent / edge);
    // A flat axis over a zero edge gives 0 / 0, which fails n >= 1 and counts as one cell. The cap
    // comes before the cast because converting a double too large for uint32_t is undefined.
    return n >= 1.0 ? (n < 4e9 ? uint32_t(n) : 4000000000u) : 1u;
}

int32_t axisCell(float p, float lo, float hi, uint32_t n)
{
    const float v = (p - lo) * float(n) / (hi - lo);
    // On an axis without extent the division gives infinity or NaN, and both land in cell 0.
    if (!std::isfinite(v) || v <= 0.0f) {
        return 0;
    }
    // A point on the upper face gives v = n and is held to the last cell.
    return v < float(n - 1) ? int32_t(v) : int32_t(n - 1);
}

} // namespace

void GridLayout::setUp(const BoundingBox& box, int64_t cellTarget)
{
    bounds = box;
    const double dx = double(box.max.x) - box.min.x, dy = double(box.max.y) - box.min.y,
                 dz = double(box.max.z) - box.min.z;
    const double target = double(std::max<int64_t>(cellTarget, 1));
    // A box of 4 x 2 x 1 with target 64 gives cbrt(8 / 64) = 0.5, so 8 x 4 x 2 cells.
    double edge = std::cbrt(dx * dy * dz / target);
    if (!(edge > 0.0) || !std::isfinite(edge)) {
        // A flat box has no volume, so its longest side becomes the edge.
        edge = std::max(dx, std::max(dy, dz));
    }
    for (;;) {
        nx = cellsAlong(dx, edge);
        ny = cellsAlong(dy, edge);
        nz = cellsAlong(dz, edge);
        if (uint64_t(nx) * ny * nz <= MAX_CELLS) {
            break;
        }
        edge *= 1.01;
    }
}

void GridLayout::cellOf(const Vec3<float>& p, int32_t& ix, int32_t& iy, int32_t& iz) const
{
    ix = axisCell(p.x, bounds.min.x, bounds.max.x, nx);
    iy = axisCell(p.y, bounds.min.y, bounds.max.y, ny);
    iz = axisCell(p.z, bounds.min.z, bounds.max.z, nz);
}

int32_t GridLayout::shellCount(float radius) const
{
    const Vec3<float> c = cellSize();
    const float average = (c.x + c.y + c.z) / 3.0f;
    const float shells = radius / average;
    const int32_t most = int32_t(std::max(nx, std::max(ny, nz)));
    // Negated so that a NaN quotient also ends at one shell.
    if (!(shells >= 1.0f)) {
        return 1;
    }
    return shells < float(most) ? std::max(int32_t(shells), 1) : most;
}

BoundingBox photonGridBounds(const Scene& scene)
{
    return photonVisibleBounds(scene);
}

} // namespace zr
