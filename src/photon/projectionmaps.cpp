/*
 * Builds grids that tell a photon emitter where shooting is worthwhile, and draws random start
 * points or directions from them. Each constructor sizes its grid, projects the photon-visible
 * instances onto it to mark cells, and then calls finish. After that, sample picks a marked cell
 * and a random place inside it, while contains maps a point or direction back to its cell. Both
 * maps keep their marks in a ProjectionCells, and sample and contains must use the same mapping as
 * the marking code.
 */
#include "photon/projectionmaps.h"

#include "photon/photontracing.h"
#include "platform/renderstats.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/scenelength.h"
#include "scene/shape.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

constexpr double PI = 3.141592653589793;
// The constructors accept an instance that has either of the two bits.
constexpr uint32_t PHOTON_VISIBLE = RF_CAST_GI | RF_RECEIVE_GI;

// trunc(v) as an index, held far inside int range; NaN counts as 0.
int32_t truncIndex(double v)
{
    // Written as a negated test so that NaN lands here too. The limits matter because converting a
    // double outside int's range is undefined. Truncation goes towards zero: 3.9 gives 3 and -0.4
    // gives 0.
    if (!(v > -1e9)) {
        return v < 0.0 ? -1000000000 : 0;
    }
    return v < 1e9 ? int32_t(v) : 1000000000;
}

} // namespace

BoundingBox photonVisibleBounds(const Scene& scene)
{
    RenderStats mask;
    mask.clear();
    mask.mask |= PHOTON_VISIBLE;
    BoundingBox box;
    scene.getInstanceBounds(mask, box);
    if (!box.isValid()) {
        return BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 1.0f, 1.0f));
    }
    return box;
}

void ProjectionCells::reset(int32_t columns, int32_t rows, float sizeX, float sizeY)
{
    // At least one cell each way, so the index arithmetic and finish's cell 0 remain valid for a
    // resolution of 0 or less.
    resolutionX = std::max(columns, 1);
    resolutionY = std::max(rows, 1);
    cellCount = resolutionX * resolutionY;
    cellSizeX = sizeX;
    cellSizeY = sizeY;
    occupiedCells.clear();
    specularCells.clear();
    cellFlags.assign(size_t(cellCount), 0);
}

void ProjectionCells::markCell(int32_t column, int32_t row, bool specular)
{
    // Column and row must lie inside the grid; the callers clip them beforehand, as there is no
    // check here.
    const int32_t c = row * resolutionX + column;
    uint8_t& flag = cellFlags[size_t(c)];
    // The flags keep each list free of repeats however many instances cover a cell. A cell listed
    // twice would be picked more often.
    if (flag == 0) {
        flag = MARKED;
        occupiedCells.push_back(c);
    }
    if (specular && !(flag & SPECULAR)) {
        flag |= SPECULAR;
        specularCells.push_back(c);
    } else {
        flag |= NOT_SPECULAR;
    }
}

uint8_t ProjectionCells::cellFlag(int32_t column, int32_t row) const
{
    return cellFlags[size_t(row * resolutionX + column)];
}

void ProjectionCells::finish()
{
    // This adds to the lists only: cell 0 keeps its flag of 0, so contains still reports it as
    // empty while the list's size is 1. Marking must be over by now, since marking cell 0 later
    // would list it twice.
    if (occupiedCells.empty()) {
        occupiedCells.push_back(0);
    }
    if (specularCells.empty()) {
        specularCells.push_back(0);
    }
}

int32_t ProjectionCells::pick(float u1, bool specularOnly) const
{
    const std::vector<int32_t>& list = specularOnly ? specularCells : occupiedCells;
    const int32_t n = int32_t(list.size());
    // Rounds to the nearest list position. With three entries, u1 below 0.25 takes the first, from
    // 0.75 on the last, and values between them the middle one. A single entry gives 0 for any u1,
    // and the clamp keeps the index inside the list.
    const int32_t i = int32_t(std::floor(u1 * float(n - 1) + 0.5f));
    return list[size_t(std::min(std::max(i, 0), n - 1))];
}

PlanarProjection::PlanarProjection(const Vec3<float>& direction_, int32_t resolution, const Scene& scene)
    : direction(direction_)
{
    const BoundingBox box = photonVisibleBounds(scene);
    const Vec3<float> c = box.getCenter();
    const Vec3<float> h = box.getHalfExtent();
    // A margin past the box's corners, shrunk with a scene drawn small.
    radius = float(double(std::sqrt(lengthSquared(h))) + 0.001 * lengthScale(box));
    // Stepping back by the radius from the centre puts the plane ahead of the whole box, provided
    // direction has unit length. Radius, origin, axes and cells must all be set before markBox,
    // which reads them.
    origin = sub(c, mul(direction, radius));
    photonFrame(direction, axisU, axisV);
    const int32_t n = std::max(resolution, 1);
    cells.reset(n, n, 2.0f * radius / float(n), 2.0f * radius / float(n));
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* instance = scene.getInstance(i);
        if (instance->renderStats.mask & PHOTON_VISIBLE) {
            markBox(instance->worldBox.min, instance->worldBox.max, true);
        }
    }
    cells.finish();
}

void PlanarProjection::markBox(const Vec3<float>& min, const Vec3<float>& max, bool specular)
{
    float uMin = INFINITY, uMax = -INFINITY, vMin = INFINITY, vMax = -INFINITY;
    // The three low bits of k choose min or max for x, y and z, which visits the eight corners.
    // The rectangle around their projections may mark cells the box itself does not cover, but
    // misses none that it does.
    for (int k = 0; k < 8; ++k) {
        const Vec3<float> corner((k & 1) ? max.x : min.x, (k & 2) ? max.y : min.y, (k & 4) ? max.z : min.z);
        const Vec3<float> q = sub(corner, origin);
        const float u = dot(q, axisU), v = dot(q, axisV);
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    }
    // Adding the radius turns plane coordinates from -radius..radius into 0..2 radius. With radius
    // 2 and cells of size 1, a span from -0.5 to 1.2 covers columns 1 to 3.
    const int32_t c0 = std::max(truncIndex((uMin + radius) / cells.cellSizeX), 0);
    const int32_t c1 = std::min(truncIndex((uMax + radius) / cells.cellSizeX), cells.resolutionX - 1);
    const int32_t r0 = std::max(truncIndex((vMin + radius) / cells.cellSizeY), 0);
    const int32_t r1 = std::min(truncIndex((vMax + radius) / cells.cellSizeY), cells.resolutionY - 1);
    for (int32_t row = r0; row <= r1; ++row) {
        for (int32_t column = c0; column <= c1; ++column) {
            cells.markCell(column, row, specular);
        }
    }
}

void PlanarProjection::sample(Vec3<float>& out, RandomGenerator& random, bool specularOnly) const
{
    // Three numbers are drawn in a fixed order: the cell, then the place across it, then the place
    // up it.
    const int32_t c = cells.pick(random.nextFloat(), specularOnly);
    const int32_t column = c % cells.resolutionX, row = c / cells.resolutionX;
    const float u2 = random.nextFloat();
    const float u3 = random.nextFloat();
    const float x = float(column) * cells.cellSizeX + u2 * cells.cellSizeX - radius;
    const float y = float(row) * cells.cellSizeY + u3 * cells.cellSizeY - radius;
    out = add(add(origin, mul(axisU, x)), mul(axisV, y));
}

bool PlanarProjection::contains(const Vec3<float>& p) const
{
    // The part of q along the direction drops out in the products with the axes, so a point
    // anywhere in front of or behind the plane is judged by its projection.
    const Vec3<float> q = sub(p, origin);
    const int32_t column = truncIndex((dot(axisU, q) + radius) / cells.cellSizeX);
    const int32_t row = truncIndex((dot(axisV, q) + radius) / cells.cellSizeY);
    if (column < 0 || column >= cells.resolutionX || row < 0 || row >= cells.resolutionY) {
        return false;
    }
    return cells.cellFlag(column, row) != 0;
}

SphericalProjection::SphericalProjection(const Vec3<float>& position_, int32_t resolution, const Scene& scene)
    : position(position_)
{
    const int32_t n = std::max(resolution, 1);
    // Both coordinates run from 0 to 1: azimuth over the columns, (z + 1) / 2 over the rows.
    cells.reset(2 * n, n, 1.0f / float(2 * n), 1.0f / float(n));
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* instance = scene.getInstance(i);
        if (!(instance->renderStats.mask & PHOTON_VISIBLE)) {
            continue;
        }
        const Vec3<float> centre = instance->worldBox.getCenter();
        const Vec3<float> h = instance->worldBox.getHalfExtent();
        markSphere(centre, std::sqrt(lengthSquared(h)), instance->shape && instance->shape->anyTriangleFlag());
    }
    cells.finish();
}

void SphericalProjection::markSphere(const Vec3<float>& centre, float r, bool specular)
{
    Vec3<float> v = sub(centre, position);
    const float dxy = std::sqrt(v.x * v.x + v.y * v.y);
    const float dxz = std::sqrt(v.x * v.x + v.z * v.z);
    v = normalized(v);

    // Azimuth as a fraction of a turn: the +x direction gives 0.5, and the seam between 0 and 1
    // lies at -x.
    const double a = (std::atan2(v.y, v.x) / PI + 1.0) * 0.5;
    double aMin = 0.0, aMax = 1.0;
    // Seen from above, a sphere that does not reach the vertical axis spans asin(r / dxy) to
    // either side. One that does can lie at any azimuth and keeps the full range.
    if (r < dxy) {
        const double w = std::asin(r / dxy);
        aMin = a - w / (2.0 * PI);
        aMax = a + w / (2.0 * PI);
        // An end past the seam wraps round, which leaves aMin above aMax. With a = 0.98 and a half
        // width of 0.05 the range runs from 0.93 to 0.03. The half width is below a quarter turn,
        // so the two ends cannot both wrap.
        if (aMax > 1.0) {
            aMax -= 1.0;
        }
        if (aMin < 0.0) {
            aMin += 1.0;
        }
    }
    const float e = std::asin(((v.z + 1.0f) * 0.5f) * 1.99999f - 1.0f);
    const float de = r < dxz ? std::asin(r / dxz) : 0.0f;
    const float eHi = e + de, eLo = e - de;
    float tMin = 0.0f, tMax = 1.0f;
    if (r < dxz) {
        tMax = (std::sin(eHi) + 1.0f) / 2.0f;
        tMin = (std::sin(eLo) + 1.0f) / 2.0f;
    }
    const int32_t nx = cells.resolutionX, ny = cells.resolutionY;
    const int32_t c0 = std::max(truncIndex(aMin / double(cells.cellSizeX)), 0);
    const int32_t c1 = std::min(truncIndex(aMax / double(cells.cellSizeX)), nx - 1);
    const int32_t r0 = std::max(truncIndex(tMin / cells.cellSizeY), 0);
    const int32_t r1 = std::min(truncIndex(tMax / cells.cellSizeY), ny - 1);

    // An upper edge beyond the pole comes down on the other side, so the rows from there up are
    // marked at every azimuth. With 10 rows and eHi = 2.0, sin(eHi) is about 0.909, the gap to the
    // top is 0.45 of a row, and ceil makes that one full row.
    if (double(eHi) > PI / 2.0) {
        const int32_t k = std::min(truncIndex(std::ceil(((1.0f - std::sin(eHi)) / 2.0f) / cells.cellSizeY)), ny);
        for (int32_t row = ny - 1; row >= ny - k; --row) {
            for (int32_t column = 0; column < nx; ++column) {
                cells.markCell(column, row, specular);
            }
        }
    }
    // The same at the lower pole, counting rows up from 0.
    if (double(eLo) < -PI / 2.0) {
        const int32_t k = std::min(truncIndex(std::ceil(((std::sin(eLo) + 1.0f) / 2.0f) / cells.cellSizeY)), ny);
        for (int32_t row = 0; row < k; ++row) {
            for (int32_t column = 0; column < nx; ++column) {
                cells.markCell(column, row, specular);
            }
        }
    }
    for (int32_t row = r0; row <= r1; ++row) {
        // Columns in order mean no wrap. With 20 columns the range 0.93 to 0.03 gives c0 = 18 and
        // c1 = 0, and the other branch marks 18, 19 and then 0.
        if (c0 <= c1) {
            for (int32_t column = c0; column <= c1; ++column) {
                cells.markCell(column, row, specular);
            }
        } else {
            for (int32_t column = c0; column < nx; ++column) {
                cells.markCell(column, row, specular);
            }
            for (int32_t column = 0; column <= c1; ++column) {
                cells.markCell(column, row, specular);
            }
        }
    }
}

void SphericalProjection::sample(Vec3<float>& out, RandomGenerator& random, bool specularOnly) const
{
    const int32_t c = cells.pick(random.nextFloat(), specularOnly);
    const int32_t column = c % cells.resolutionX, row = c / cells.resolutionX;
    const float u2 = random.nextFloat();
    const float u3 = random.nextFloat();
    const float s = float(column) * cells.cellSizeX + u2 * cells.cellSizeX;
    const float t = float(row) * cells.cellSizeY + u3 * cells.cellSizeY;
    // Inverse of the azimuth used for marking: s = 0.5 gives phi = 0, the +x direction.
    const float phi = float((2.0 * double(s) - 1.0) * PI);
    // Equal steps in z cut a sphere into bands of equal area, so every cell covers the same solid
    // angle and a uniform place in a cell is uniform over its directions.
    const float z = 2.0f * t - 1.0f;
    const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
    out = Vec3<float>(rho * std::cos(phi), rho * std::sin(phi), z);
}

bool SphericalProjection::contains(const Vec3<float>& d) const
{
    // d must have unit length, since its z is used directly as the row coordinate.
    const int32_t row = truncIndex(((1.0f + d.z) * 0.5f) / cells.cellSizeY);
    const int32_t column = truncIndex(((std::atan2(d.y, d.x) / PI + 1.0) * 0.5) / double(cells.cellSizeX));
    if (column < 0 || column >= cells.resolutionX || row < 0 || row >= cells.resolutionY) {
        return false;
    }
    return cells.cellFlag(column, row) != 0;
}

} // namespace zr
