// The projection maps of the photon emitters: a grid over a light's field
// of emission with the cells behind which photon-visible geometry lies
// (occupied) and those covered by specular objects, so that photons are
// shot only where they may hit something. The planar map covers the scene
// on a plane facing a direction; the spherical map covers the directions
// around a point.
#pragma once

#include "photon/projectionmap.h"
#include "platform/random.h"
#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <vector>

namespace zr {

class Scene;

// The box of the instances photons can see or light. A scene without any
// gives the unit box (0, 0, 0)-(1, 1, 1), so that every size derived from
// it stays finite.
BoundingBox photonVisibleBounds(const Scene& scene);

// The cells of a map and their two lists. A cell index is
// row * resolutionX + column.
class ProjectionCells {
public:
    static constexpr uint8_t MARKED = 1;
    static constexpr uint8_t NOT_SPECULAR = 2;
    static constexpr uint8_t SPECULAR = 4;

    // Clears every cell and both lists.
    void reset(int32_t columns, int32_t rows, float sizeX, float sizeY);
    void markCell(int32_t column, int32_t row, bool specular);
    uint8_t cellFlag(int32_t column, int32_t row) const;
    // Gives a list that stayed empty cell 0, so that sampling has a cell.
    void finish();
    // The cell of the list at u1: position floor(u1 (n - 1) + 0.5).
    int32_t pick(float u1, bool specularOnly) const;

    int32_t resolutionX = 0;
    int32_t resolutionY = 0;
    int32_t cellCount = 0;
    float cellSizeX = 0.0f;
    float cellSizeY = 0.0f;
    std::vector<int32_t> occupiedCells;
    std::vector<int32_t> specularCells;
    std::vector<uint8_t> cellFlags;
};

class PlanarProjection final : public PlanarProjectionMap {
public:
    // A square of resolution x resolution cells facing `direction`, in
    // front of the photon-visible scene; every visible instance marks the
    // cells its box covers, as specular too.
    PlanarProjection(const Vec3<float>& direction, int32_t resolution, const Scene& scene);

    void sample(Vec3<float>& out, RandomGenerator& random, bool specularOnly) const override;
    int32_t cellCount() const override { return cells.cellCount; }
    int32_t markedCellCount(bool specularOnly) const override
    {
        return int32_t((specularOnly ? cells.specularCells : cells.occupiedCells).size());
    }
    bool contains(const Vec3<float>& p) const;
    void markBox(const Vec3<float>& min, const Vec3<float>& max, bool specular);

    ProjectionCells cells;
    Vec3<float> origin;
    Vec3<float> axisU;
    Vec3<float> axisV;
    Vec3<float> direction;
    float radius = 0.0f;
};

class SphericalProjection {
public:
    // 2 resolution x resolution cells over azimuth and the direction's z;
    // every visible instance marks the directions its bounding sphere
    // covers, as specular when a triangle of its shape is.
    SphericalProjection(const Vec3<float>& position, int32_t resolution, const Scene& scene);

    // A unit direction inside a random cell of the list.
    void sample(Vec3<float>& out, RandomGenerator& random, bool specularOnly) const;
    bool contains(const Vec3<float>& d) const;
    void markSphere(const Vec3<float>& centre, float radius, bool specular);

    ProjectionCells cells;
    Vec3<float> position;
};

} // namespace zr
