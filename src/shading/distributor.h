// Hemisphere distributors: a cone of directions around local +Z divided into
// rings in theta by sectors in phi, with the geometry the gather asks of the
// grid. Immutable once built and shared by all threads through a cache.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class RandomGenerator;
class ZRMutex;

struct DistributorCell {
    // Unit direction at the cell centre.
    Vec3<float> direction;
    // Share of the distributor's solid angle.
    float weight;
    float cosWeight;
    // Unit phi tangent scaled to half the cell's arc in phi.
    Vec3<float> phiEdge;
    // direction x phi tangent (towards the axis), scaled.
    Vec3<float> thetaEdge;
};

// Cells are numbered ring-major: t * P + p. A grid coordinate (u, v) in
// [0, 1]^2 runs over the rings (u) and over phi (v = phi / 2 pi).
class Distributor {
public:
    enum Kind : uint32_t { COSINE_WEIGHTED = 0, EQUIAREAL = 1 };

    virtual ~Distributor() = default;
    Distributor(const Distributor&) = delete;
    Distributor& operator=(const Distributor&) = delete;

    // The two edge vectors of the grid rectangle [uLo, uHi] x [vLo, vHi].
    virtual void cellEdges(float uLo, float vLo, float uHi, float vHi, Vec3<float>& phiEdge,
        Vec3<float>& thetaEdge) const;
    // A random direction inside the cell: draws phi's number, then the
    // ring's.
    virtual Vec3<float>& sampleCell(Vec3<float>& out, RandomGenerator& rng, uint32_t cellIndex) const;
    // The cell holding a local direction; the base logs that it has none and
    // answers 0.
    virtual uint32_t getCellIndex(const Vec3<float>& direction) const;
    virtual Vec3<float>& cellDirection(Vec3<float>& out, float u, float v) const;
    uint32_t getPhiCount() const { return phiCount; }
    uint32_t getThetaCount() const { return thetaCount; }

    // The clamped angle and the identity the cache compares: kind, count
    // and whole degrees.
    static float clampAngle(float coneAngle);
    static uint32_t wholeDegrees(float clampedAngle);
    static uint32_t makeKey(uint32_t kind, float clampedAngle, uint32_t count);

    uint32_t key;
    uint32_t kind;
    // Full apex angle in radians, within [0, 2 pi].
    float coneAngle;
    float solidAngle;
    uint32_t cellCount;
    std::vector<DistributorCell> cells;
    uint32_t thetaCount;
    uint32_t phiCount;
    // 1 - cos(coneAngle / 2): 1 for a hemisphere, 2 for the sphere.
    float scale;
    // The request as built, for the cache's comparison.
    uint32_t requestedCount;
    uint32_t degrees;

protected:
    Distributor(uint32_t kind, float coneAngle, uint32_t count);
    // Fills `cells` through the kind's centre geometry.
    void buildCells();
    // The kind's direction at a grid coordinate and the radius (sine of
    // theta) it has; the cosine kind does not normalise.
    virtual Vec3<float> gridDirection(double u, double phi, float& radius) const = 0;
    // The factor of the theta edge besides its width: the radius for the
    // cosine kind, 1 for the equiareal one.
    virtual float thetaEdgeScale(float radius) const = 0;
};

// Rings of equal cosine-weighted measure.
class RectCosweightedDistributor final : public Distributor {
public:
    RectCosweightedDistributor(float coneAngle, uint32_t count);

private:
    Vec3<float> gridDirection(double u, double phi, float& radius) const override;
    float thetaEdgeScale(float radius) const override { return radius; }
};

// Rings of equal solid angle.
class RectEquiarealDistributor final : public Distributor {
public:
    RectEquiarealDistributor(float coneAngle, uint32_t count);

    uint32_t getCellIndex(const Vec3<float>& direction) const override;

private:
    Vec3<float> gridDirection(double u, double phi, float& radius) const override;
    float thetaEdgeScale(float) const override { return 1.0f; }
};

// Owns its distributors; one mutex around lookup and construction.
class DistributorCache {
public:
    DistributorCache();
    ~DistributorCache();
    DistributorCache(const DistributorCache&) = delete;
    DistributorCache& operator=(const DistributorCache&) = delete;

    // The shared distributor of that kind, angle (radians) and cell request,
    // built on first use; null (with an error) for an unknown kind. Counts
    // above MAX_COUNT are clamped with a warning.
    const Distributor* get(uint32_t type, float coneAngle, uint32_t count);
    size_t size() const;

    static constexpr uint32_t MAX_COUNT = 524287;

private:
    std::unique_ptr<ZRMutex> mutex;
    std::vector<std::unique_ptr<Distributor>> distributors;
};

const Distributor* getDistributor(DistributorCache& cache, uint32_t type, float coneAngle, uint32_t count);
// The process-wide cache.
DistributorCache& globalDistributorCache();
const Distributor* getSharedDistributor(uint32_t type, float coneAngle, uint32_t count);

} // namespace zr
