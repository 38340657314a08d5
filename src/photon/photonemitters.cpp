/*
 * Turns random numbers into the starting rays of photons, one emitter class per way of emitting.
 * Each emitPhoton() draws from the path's generator, works out an origin and a direction and hands
 * them to path.emit() with a power not yet divided by the photon count. The directional, omni and
 * dynamic emitters take data from the scene in init(), which must run before the first photon; the
 * area and cone emitters are complete once constructed. emitPhoton() only reads the emitter's
 * fields, and what changes is in the path.
 */
#include "photon/photonemitters.h"

#include "photon/photontracing.h"
#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/scene.h"

#include <cmath>

namespace zr {

using namespace vecops;

namespace {

void logCells(const ProjectionCells& cells)
{
    logMessage(LOG_VERBOSE, 5, "Occupied cells: %d of %d", int(cells.occupiedCells.size()), cells.cellCount);
    logMessage(LOG_VERBOSE, 5, "Specular cells: %d of %d", int(cells.specularCells.size()), cells.cellCount);
}

// The share of the map's cells in the list the kind draws from.
float cellShare(const ProjectionCells& cells, uint8_t kind)
{
    const size_t n = (kind == PhotonRay::CAUSTIC ? cells.specularCells : cells.occupiedCells).size();
    return float(n) / float(cells.cellCount);
}

} // namespace

LightPhotonEmitter::LightPhotonEmitter(int32_t globalPhotons_, int32_t causticsPhotons_, const float power_[3])
    : power{power_[0], power_[1], power_[2]}, causticsPhotons(causticsPhotons_), globalPhotons(globalPhotons_)
{
}

int32_t LightPhotonEmitter::photonCount(uint8_t kind) const
{
    if (kind == PhotonRay::CAUSTIC) {
        return causticsPhotons;
    }
    // A kind other than caustic and global gets 0.
    return kind == PhotonRay::GLOBAL ? globalPhotons : 0;
}

AreaPhotonEmitter::AreaPhotonEmitter(const Mtx4<float>& transform_, int32_t globalPhotons_,
    int32_t causticsPhotons_, const float power_[3])
    : LightPhotonEmitter(globalPhotons_, causticsPhotons_, power_), transform(transform_)
{
}

void AreaPhotonEmitter::emitPhoton(PhotonRay& path, uint8_t kind)
{
    const float* m = transform.m;
    // Photons leave along the negated third axis of the transform, spread by cosine around it.
    const Vec3<float> n = neg(normalized(Vec3<float>(m[8], m[9], m[10])));
    const float u1 = path.random.nextFloat();
    const float u2 = path.random.nextFloat();
    const Vec3<float> direction = cosineDirection(n, u1, u2);
    // x and y run from -1 to 1 and the first two axes are used at full length, so they are half
    // edges: an axis of length 2 gives a side of 4 centred on the translation.
    const float x = 2.0f * path.random.nextFloat() - 1.0f;
    const float y = 2.0f * path.random.nextFloat() - 1.0f;
    const Vec3<float> origin = add(add(mul(Vec3<float>(m[0], m[1], m[2]), x), mul(Vec3<float>(m[4], m[5], m[6]), y)),
        Vec3<float>(m[12], m[13], m[14]));
    path.emit(kind, origin, direction, power);
}

ConePhotonEmitter::ConePhotonEmitter(const Vec3<float>& position_, const Vec3<float>& direction_, float angle,
    int32_t globalPhotons_, int32_t causticsPhotons_, const float power_[3])
    : LightPhotonEmitter(globalPhotons_, causticsPhotons_, power_), position(position_), direction(direction_),
      cosAngle(std::cos(angle))
{
    // The frame depends only on the axis, so it is built once here. direction is used as given and
    // must have unit length for the emitted directions to have it too.
    photonFrame(direction, tangent, bitangent);
}

void ConePhotonEmitter::emitPhoton(PhotonRay& path, uint8_t kind)
{
    const float phi = path.random.nextFloat() * 6.2831855f;
    // Uniform in the cosine, which spreads photons evenly over the cone's solid angle. The angle
    // is measured from the axis: 60 degrees gives cosines from 0.5 to 1.
    const float cosT = cosAngle + path.random.nextFloat() * (1.0f - cosAngle);
    // Rounding can push 1 - cosT * cosT just below 0, and the root would then be NaN.
    const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
    const Vec3<float> d = add(add(mul(tangent, std::cos(phi) * sinT), mul(bitangent, std::sin(phi) * sinT)),
        mul(direction, cosT));
    path.emit(kind, position, d, power);
}

DirectionalPhotonEmitter::DirectionalPhotonEmitter(const Vec3<float>& direction_, int32_t globalPhotons_,
    int32_t causticsPhotons_, const float power_[3])
    : LightPhotonEmitter(globalPhotons_, causticsPhotons_, power_), direction(direction_)
{
}

void DirectionalPhotonEmitter::init(Scene& scene)
{
    // The projection is built once and kept, so later calls reuse it and the radius of the first.
    if (projectionMap) {
        return;
    }
    const BoundingBox box = photonVisibleBounds(scene);
    // Half the diagonal of the box, which emitPhoton() squares into the power.
    radius = std::sqrt(lengthSquared(sub(box.max, box.min))) * 0.5f;
    projectionMap.reset(new PlanarProjection(direction, 50, scene));
    logCells(projectionMap->cells);
}

void DirectionalPhotonEmitter::emitPhoton(PhotonRay& path, uint8_t kind)
{
    // Photons start only from listed cells, which packs them more densely; multiplying by the
    // share of those cells evens that out. Power 4, share 0.25 and radius 10 give 4 * 0.25 * 100 /
    // 100 = 1.
    const float f = cellShare(projectionMap->cells, kind);
    const float photonPower[3] = {power[0] * f * radius * radius / 100.0f, power[1] * f * radius * radius / 100.0f,
        power[2] * f * radius * radius / 100.0f};
    Vec3<float> origin;
    projectionMap->sample(origin, path.random, kind == PhotonRay::CAUSTIC);
    path.emit(kind, origin, direction, photonPower);
}

OmniPhotonEmitter::OmniPhotonEmitter(const Vec3<float>& position_, int32_t globalPhotons_,
    int32_t causticsPhotons_, const float power_[3])
    : LightPhotonEmitter(globalPhotons_, causticsPhotons_, power_), position(position_)
{
}

void OmniPhotonEmitter::init(Scene& scene)
{
    if (projectionMap) {
        return;
    }
    projectionMap.reset(new SphericalProjection(position, 50, scene));
    logCells(projectionMap->cells);
}

void OmniPhotonEmitter::emitPhoton(PhotonRay& path, uint8_t kind)
{
    // Only directions through listed cells are drawn, so 250 of 1000 cells leave a quarter of the
    // power on each photon. The scene's size plays no part here.
    const float f = cellShare(projectionMap->cells, kind);
    const float photonPower[3] = {power[0] * f, power[1] * f, power[2] * f};
    Vec3<float> direction;
    projectionMap->sample(direction, path.random, kind == PhotonRay::CAUSTIC);
    path.emit(kind, position, direction, photonPower);
}

void DynamicPhotonEmitter::init(Scene& scene)
{
    // Worked out again at each call, unlike the projections above.
    const BoundingBox box = photonVisibleBounds(scene);
    centre = mul(add(box.min, box.max), 0.5f);
    radius = std::sqrt(lengthSquared(sub(box.max, box.min))) / 2.0f;
}

void DynamicPhotonEmitter::emitPhoton(PhotonRay& path, uint8_t)
{
    const float phi = path.random.nextFloat() * 6.2831855f;
    // A uniform z with a uniform angle gives a uniform point on the unit sphere; p is the
    // direction of travel and n points back to where the photon comes from.
    const float z = 2.0f * path.random.nextFloat() - 1.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const Vec3<float> p(r * std::cos(phi), r * std::sin(phi), z);
    const Vec3<float> n = neg(p);
    Vec3<float> t, b;
    // Near the poles x * x + y * y in the general formula below goes to 0, so fixed axes are used
    // there.
    if (double(n.z) > 0.99999) {
        t = Vec3<float>(1.0f, 0.0f, 0.0f);
        b = Vec3<float>(0.0f, 1.0f, 0.0f);
    } else if (double(n.z) < -0.99999) {
        t = Vec3<float>(1.0f, 0.0f, 0.0f);
        b = Vec3<float>(0.0f, -1.0f, 0.0f);
    } else {
        // For a unit n this equals 1 / (1 + n.z), and t, b and n form an orthonormal frame.
        const double k = (1.0 - double(n.z)) / (double(n.x) * n.x + double(n.y) * n.y);
        t = Vec3<float>(float(n.z + k * n.y * n.y), float(-k * n.x * n.y), -n.x);
        b = Vec3<float>(float(-k * n.x * n.y), float(n.z + k * n.x * n.x), -n.y);
    }
    const float phi2 = path.random.nextFloat() * 6.2831855f;
    // The root makes the offset uniform over a disc: a draw of 0.25 gives 0.5. Lifted onto the
    // hemisphere around n and scaled by the radius, the origins lie on the sphere around the
    // scene's box, and photons of one direction cross its section evenly.
    const float s = std::sqrt(path.random.nextFloat());
    const Vec3<float> d = add(add(mul(t, s * std::cos(phi2)), mul(b, s * std::sin(phi2))),
        mul(n, std::sqrt(std::max(0.0f, 1.0f - s * s))));
    const Vec3<float> origin = add(centre, mul(d, radius));
    const float v = float(powerScale) * 1000.0f;
    // Equal in all three channels, so these photons start without colour.
    const float power[3] = {v, v, v};
    path.emit(PhotonRay::DYNAMIC, origin, p, power);
}

int32_t DynamicPhotonEmitter::photonCount(uint8_t kind) const
{
    return kind == PhotonRay::DYNAMIC ? totalPhotons : 0;
}

} // namespace zr
