/*
 * Divides a cone around +z into theta rings and phi sectors, and precomputes a direction, weights
 * and edge vectors for each cell. The base class does the grid arithmetic, while each subclass
 * supplies gridDirection, the mapping from (u, phi) to a direction that decides the sample
 * density. The cache builds a distributor on first request and hands out the same one for later
 * matching requests, under a mutex.
 */
#include "shading/distributor.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/vecops.h"

#include <cmath>

namespace zr {

using namespace vecops;

namespace {

const float kTwoPi = 6.2831855f;
const double kPi = 3.141592653589793;

// The unit phi tangent of a direction, zero on the axis.
Vec3<float> phiTangent(const Vec3<float>& d)
{
    const Vec3<float> t(-d.y, d.x, 0.0f);
    return d.x * d.x + d.y * d.y > 0.0f ? normalized(t) : t;
}

} // namespace

float Distributor::clampAngle(float a)
{
    if (a > kTwoPi) {
        a = kTwoPi;
    }
    // The negated test also turns a NaN into 0.
    if (!(a > 0.0f)) {
        a = 0.0f;
    }
    return a;
}

uint32_t Distributor::wholeDegrees(float clampedAngle)
{
    // The 0.01 absorbs rounding before the truncation: 89.9999 degrees counts as 90, while 89.5
    // gives 89.
    return uint32_t(int32_t(double(clampedAngle) / kPi * 180.0 + double(0.01f)));
}

uint32_t Distributor::makeKey(uint32_t kind, float clampedAngle, uint32_t count)
{
    // The count has the low 19 bits, the degrees the next 9 and the kind the top 4; a count of
    // 2^19 or more would spill into the degrees. 360 degrees wraps to 0.
    return (kind << 28) + count + ((wholeDegrees(clampedAngle) % 360u) << 19);
}

Distributor::Distributor(uint32_t kind_, float coneAngle_, uint32_t count)
    : kind(kind_), requestedCount(count)
{
    coneAngle = clampAngle(coneAngle_);
    key = makeKey(kind, coneAngle, count);
    degrees = wholeDegrees(coneAngle);
    // Height of the spherical cap: 1 for a 180 degree cone (solid angle 2 pi), 2 for the full
    // sphere.
    scale = 1.0f - std::cos(coneAngle / 2.0f);
    solidAngle = scale * kTwoPi;
    // About pi times as many sectors as rings, so cellCount only approximates the request: 64
    // gives 5 rings of 16, 80 cells, and 0 still gives 1 ring of 3.
    int t = int(std::sqrt(double(count) / kPi) + 0.5);
    thetaCount = uint32_t(t < 1 ? 1 : t);
    int p = int(double(thetaCount) * kPi + 0.5);
    phiCount = uint32_t(p < 1 ? 1 : p);
    cellCount = thetaCount * phiCount;
}

uint32_t Distributor::getCellIndex(const Vec3<float>&) const
{
    logMessage(LOG_ERROR, 6, "getCellIndex() not implemented for chosen distributor");
    return 0;
}

Vec3<float>& Distributor::cellDirection(Vec3<float>& out, float u, float v) const
{
    float radius;
    out = gridDirection(u, 2.0 * kPi * double(v), radius);
    return out;
}

Vec3<float>& Distributor::sampleCell(Vec3<float>& out, RandomGenerator& rng, uint32_t cellIndex) const
{
    // Same row order as buildCells. The index must be below cellCount, or u passes 1 and the
    // direction leaves the cone.
    const uint32_t t = cellIndex / phiCount, p = cellIndex % phiCount;
    const float u1 = rng.nextFloat();
    const float u2 = rng.nextFloat();
    const double phi = (p + double(u1)) * 2.0 * kPi / phiCount;
    float radius;
    out = gridDirection((t + double(u2)) / thetaCount, phi, radius);
    return out;
}

void Distributor::cellEdges(float uLo, float vLo, float uHi, float vHi, Vec3<float>& phiEdge,
    Vec3<float>& thetaEdge) const
{
    float radius;
    const Vec3<float> d = gridDirection((uLo + uHi) / 2.0f, 2.0 * kPi * ((vLo + vHi) / 2.0f), radius);
    const Vec3<float> tangent = phiTangent(d);
    // Both edges are half extents; a range of 1/phiCount by 1/thetaCount reproduces those of
    // buildCells.
    phiEdge = mul(tangent, float(kPi * (vHi - vLo) * radius));
    thetaEdge = mul(cross(d, tangent), float(kPi * (uHi - uLo) / 2.0 * thetaEdgeScale(radius)));
}

void Distributor::buildCells()
{
    cells.resize(cellCount);
    const uint32_t T = thetaCount, P = phiCount;
    for (uint32_t t = 0; t < T; ++t) {
        for (uint32_t p = 0; p < P; ++p) {
            DistributorCell& c = cells[t * P + p];
            const double phi = (p + 0.5) * 2.0 * kPi / P;
            float radius = 0.0f;
            const Vec3<float> raw = gridDirection((t + 0.5) / T, phi, radius);
            const Vec3<float> tangent = phiTangent(raw);
            c.phiEdge = mul(tangent, float(kPi * radius / P));
            c.thetaEdge = mul(cross(raw, tangent), float(kPi / 2.0 * thetaEdgeScale(radius) / T));
            // Either way the weights sum to solidAngle. Here the square roots telescope over the
            // rings: with T = 4 the first ring gets 0.5 of the total, the last 0.134. The cosine
            // already lies in the sample density, so cosWeight is just a horizon test; the
            // equal-area cells carry it explicitly.
            if (kind == COSINE_WEIGHTED) {
                c.direction = normalized(raw);
                c.weight = float(solidAngle * (std::sqrt(double(t + 1) / T) - std::sqrt(double(t) / T)) / P);
                c.cosWeight = raw.z > 0.0f ? 1.0f : 0.0f;
            } else {
                c.direction = raw;
                c.weight = solidAngle / float(cellCount);
                c.cosWeight = raw.z > 0.0f ? raw.z : 0.0f;
            }
        }
    }
}

RectCosweightedDistributor::RectCosweightedDistributor(float coneAngle_, uint32_t count)
    : Distributor(COSINE_WEIGHTED, coneAngle_, count)
{
    // Must run here, not in the base constructor, where a virtual call would not yet reach this
    // class's gridDirection.
    buildCells();
}

Vec3<float> RectCosweightedDistributor::gridDirection(double u, double phi, float& radius) const
{
    // The square root spreads points evenly over a disc; lifting them to the hemisphere gives the
    // cosine density.
    const float r = float(std::sqrt(u)) * scale;
    radius = r;
    const float cp = float(std::cos(phi)), sp = float(std::sin(phi));
    return Vec3<float>(r * cp, r * sp, std::sqrt(std::max(0.0f, 1.0f - r * r)));
}

RectEquiarealDistributor::RectEquiarealDistributor(float coneAngle_, uint32_t count)
    : Distributor(EQUIAREAL, coneAngle_, count)
{
    buildCells();
}

Vec3<float> RectEquiarealDistributor::gridDirection(double u, double phi, float& radius) const
{
    // Equal steps in z cut equal areas from a sphere, so a linear u suffices.
    const float z = 1.0f - float(u) * scale;
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    radius = s;
    return Vec3<float>(float(std::cos(phi)) * s, float(std::sin(phi)) * s, z);
}

uint32_t RectEquiarealDistributor::getCellIndex(const Vec3<float>& d) const
{
    // Inverts gridDirection. With 5 rings of 16 and scale 1, (0.48, -0.6, 0.64) gives ring
    // int(1.8) = 1, f = 0.857 and sector 13, so index 29. Directions outside the cone land in the
    // last ring.
    uint32_t t = uint32_t(int32_t((1.0f - d.z) / scale * float(thetaCount)));
    if (t > thetaCount - 1) {
        t = thetaCount - 1;
    }
    const float planar = std::sqrt(d.x * d.x + d.y * d.y);
    double f = planar > 0.0f ? double(std::acos(std::max(-1.0f, std::min(1.0f, d.x / planar)))) / (2.0 * kPi) : 0.0;
    // acos covers just half a turn; negative y takes the other half.
    if (d.y < 0.0f && planar > 0.0f) {
        f = 1.0 - f;
    }
    const uint32_t p = uint32_t(int32_t(f * phiCount));
    uint32_t index = t * phiCount + p;
    // f can reach 1 for a tiny negative y, which in the last ring would index one past the end.
    if (index > cellCount - 1) {
        index = cellCount - 1;
    }
    return index;
}

DistributorCache::DistributorCache() : mutex(createMutex(true, true)) {}

DistributorCache::~DistributorCache() = default;

size_t DistributorCache::size() const
{
    ScopedLock lock(mutex.get());
    return distributors.size();
}

const Distributor* DistributorCache::get(uint32_t type, float coneAngle, uint32_t count)
{
    if (type > Distributor::EQUIAREAL) {
        logMessage(LOG_ERROR, 6, "getDistributor(): Distributor type not found");
        return nullptr;
    }
    if (count > MAX_COUNT) {
        logMessage(LOG_WARNING, 6, "getDistributor(): cell count %u too large, using %u", count, MAX_COUNT);
        count = MAX_COUNT;
    }
    // Matching is by whole degrees, so 90.2 and 90.7 share whichever was built first.
    const uint32_t degrees = Distributor::wholeDegrees(Distributor::clampAngle(coneAngle));
    // Held through the construction, so two threads cannot both build the same entry.
    ScopedLock lock(mutex.get());
    for (const std::unique_ptr<Distributor>& d : distributors) {
        if (d->kind == type && d->requestedCount == count && d->degrees == degrees) {
            return d.get();
        }
    }
    if (type == Distributor::COSINE_WEIGHTED) {
        distributors.emplace_back(new RectCosweightedDistributor(coneAngle, count));
    } else {
        distributors.emplace_back(new RectEquiarealDistributor(coneAngle, count));
    }
    return distributors.back().get();
}

const Distributor* getDistributor(DistributorCache& cache, uint32_t type, float coneAngle, uint32_t count)
{
    return cache.get(type, coneAngle, count);
}

DistributorCache& globalDistributorCache()
{
    // Never destroyed: distributors stay valid for threads that outlive
    // main's statics.
    static DistributorCache* cache = new DistributorCache();
    return *cache;
}

const Distributor* getSharedDistributor(uint32_t type, float coneAngle, uint32_t count)
{
    // The cache keeps ownership; callers must not delete the result, and an unknown type gives
    // null.
    return getDistributor(globalDistributorCache(), type, coneAngle, count);
}

} // namespace zr
