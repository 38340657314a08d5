/*
 * Keeps photons in an array numbered from 1, orders it as a balanced kd-tree and answers lighting
 * queries from the photons nearest to a point. prepare() must allocate the array first; each light
 * then runs beginLightBatch(), its storePhoton() calls and scaleBatchPower(), and finalize()
 * builds the tree after the last light. load() fills the array from a file instead and ends in
 * finalize() too. With a precalculation step, finalize() also swaps the photons for a subset whose
 * power fields hold irradiance, and getIrradiance() then looks up a single record.
 */
#include "photon/photonkdtree.h"

#include "gi/gimanagerimpl.h"
#include "gi/lightrecord.h"
#include "gi/maplightrecord.h"
#include "photon/photonemission.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/timer.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "scene/ray.h"
#include "shading/photonray.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace zr {

namespace {

constexpr double PI = 3.141592653589793;

float luminanceOf(const float p[3])
{
    return photonLuminance(p);
}

} // namespace

// Quantizes a direction to two bytes: theta in steps of pi / 256 from +z, phi in steps of 2 pi /
// 256 from +x. The direction (0, -1, 0) gives theta 128 and phi -64, stored as 192; unpack() reads
// that as 1.5 pi, the same angle.
void packDirection(const Vec3<float>& d, uint8_t& theta, uint8_t& phi)
{
    const float z = std::min(std::max(d.z, -1.0f), 1.0f);
    const double t = double(std::acos(z)) * (256.0 / PI);
    // A z of -1 gives 256, held to 255; a NaN fails the comparison and becomes 0.
    theta = t >= 0.0 ? uint8_t(std::min(int32_t(t), 255)) : 0;
    const double p = double(std::atan2(d.y, d.x)) * (256.0 / (2.0 * PI));
    if (!(p == p)) {
        phi = 0;
    } else {
        const int32_t i = int32_t(p);
        // atan2 returns -pi to pi, so i runs from -128 to 128, and the cast wraps the negative
        // half to 128 to 255.
        phi = i > 255 ? 255 : uint8_t(i);
    }
}

PhotonKDTree::PhotonKDTree(uint8_t kind_, int32_t capacity)
    : PhotonMapBase("PhotonKDTree"), kind(kind_), maxPhotons(std::max(capacity, 0))
{
    // Entry i of the theta tables is for the angle i * pi / 256 and of the phi tables for twice
    // that, matching the steps of packDirection(), so the bytes index them directly.
    for (int i = 0; i < 256; ++i) {
        const double a = double(i) / 256.0 * PI;
        cosTheta[i] = float(std::cos(a));
        sinTheta[i] = float(std::sin(a));
        cosPhi[i] = float(std::cos(2.0 * a));
        sinPhi[i] = float(std::sin(2.0 * a));
    }
}

PhotonKDTree::~PhotonKDTree() = default;

void PhotonKDTree::reset(int32_t step, const SamplingOptions& options)
{
    // One slot more than the capacity: photons count from 1 so that the children of node i are 2 i
    // and 2 i + 1. Slot 0 holds no photon.
    photons.reset(new Photon[size_t(maxPhotons) + 1]);
    storedPhotons = 0;
    batchStart = 0;
    halfStoredPhotons = 0;
    for (int k = 0; k < 3; ++k) {
        boundsMin[k] = 1e8f;
        boundsMax[k] = -1e8f;
    }
    precomputed = false;
    precalcStep = std::max(step, 0);
    precalcOptions = static_cast<const PhotonMap::SamplingOptions&>(options);
    maxPhotonLuminance = 0.0f;
    if (!storeMutex) {
        storeMutex.reset(createMutex(true, true));
    }
}

bool PhotonKDTree::prepare(Scene* scene, GIManagerImpl* manager)
{
    PhotonMapBase::prepare(scene, manager);
    PhotonMap::SamplingOptions options;
    int32_t step = 0;
    // Precalculation is for the global map alone; otherwise the step stays 0 and finalize() stops
    // after balancing.
    if (manager && kind == PhotonRay::GLOBAL && manager->settings.globalPhotonMapPrecalcIrradiance.value) {
        step = manager->settings.globalPhotonMapPrecalcStep.value;
        options.radius = manager->settings.globalPhotonMapRadius.value;
        options.photons = manager->settings.globalPhotonMapPhotons.value;
    }
    reset(step, options);
    return true;
}

CommandInterface* PhotonKDTree::createEmissionCommand(PassThreadData* threadData, Scene* scene,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry)
{
    return needsEmission() ? new PhotonEmitterCommand(threadData, scene, this, registry, handler) : nullptr;
}

int32_t PhotonKDTree::beginLightBatch()
{
    // The slot the next photon will take. A light that stores none leaves it past storedPhotons,
    // and scaleBatchPower() then has nothing to do.
    batchStart = storedPhotons + 1;
    return batchStart;
}

bool PhotonKDTree::scaleBatchPower(float scale)
{
    // The largest luminance over every light's batch, as a load finds it.
    bool positive = false;
    for (int32_t i = batchStart; i <= storedPhotons; ++i) {
        float* p = photons[size_t(i)].power;
        p[0] *= scale;
        p[1] *= scale;
        p[2] *= scale;
        positive = positive || p[0] > 0.0f || p[1] > 0.0f || p[2] > 0.0f;
        maxPhotonLuminance = std::max(maxPhotonLuminance, luminanceOf(p));
    }
    return positive;
}

void PhotonKDTree::storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
    const Vec3<float>& incoming, const Vec3<float>&)
{
    if (!photons) {
        return;
    }
    int32_t index;
    {
        ScopedLock lock(storeMutex.get());
        if (storedPhotons >= maxPhotons) {
            return;
        }
        // Each caller gets a slot of its own under the lock, together with the update of the
        // shared box; the record can then be filled outside the lock.
        index = ++storedPhotons;
        const float p[3] = {position.x, position.y, position.z};
        for (int k = 0; k < 3; ++k) {
            boundsMin[k] = std::min(boundsMin[k], p[k]);
            boundsMax[k] = std::max(boundsMax[k], p[k]);
        }
    }
    Photon& photon = photons[size_t(index)];
    photon.position[0] = position.x;
    photon.position[1] = position.y;
    photon.position[2] = position.z;
    photon.power[0] = power[0];
    photon.power[1] = power[1];
    photon.power[2] = power[2];
    packDirection(incoming, photon.theta, photon.phi);
    packDirection(normal, photon.normalTheta, photon.normalPhi);
    photon.plane = 0;
}

Vec3<float> PhotonKDTree::unpack(uint8_t theta, uint8_t phi) const
{
    return Vec3<float>(sinTheta[theta] * cosPhi[phi], sinTheta[theta] * sinPhi[phi], cosTheta[theta]);
}

void PhotonKDTree::finalize()
{
    logMessage(LOG_PROGRESS, 5, "Sorting photons...");
    balance();
    if (precalcStep > 0) {
        precompute();
    }
}

void PhotonKDTree::balance()
{
    if (storedPhotons >= 2) {
        const int32_t n = storedPhotons;
        std::unique_ptr<int32_t[]> in(new int32_t[size_t(n) + 1]);
        std::unique_ptr<int32_t[]> out(new int32_t[size_t(n) + 1]);
        for (int32_t i = 0; i <= n; ++i) {
            in[size_t(i)] = i;
            out[size_t(i)] = -1;
        }
        float boxMin[3], boxMax[3];
        std::copy(boundsMin, boundsMin + 3, boxMin);
        std::copy(boundsMax, boundsMax + 3, boxMax);
        balanceSegment(out, in.get(), 1, 1, n, boxMin, boxMax);
        in.reset();

        // Move the records into heap order by following the permutation's
        // cycles: slot j takes the photon that out[j] names.
        int32_t d, j = 1, foo = 1;
        // One record is set aside to open a cycle. With out = 2, 3, 1 for slots 1 to 3, slot 1
        // takes photon 2, slot 2 takes photon 3, and slot 3 takes the photon set aside, which
        // closes the cycle.
        Photon held = photons[size_t(j)];
        for (int32_t i = 1; i <= n; ++i) {
            d = out[size_t(j)];
            out[size_t(j)] = -1;
            if (d != foo) {
                photons[size_t(j)] = photons[size_t(d)];
            } else {
                photons[size_t(j)] = held;
                if (i < n) {
                    // The next cycle opens at the first slot not yet filled. foo does not move
                    // back, so the search passes over the array once in all.
                    for (; foo <= n; ++foo) {
                        if (out[size_t(foo)] != -1) {
                            break;
                        }
                    }
                    held = photons[size_t(foo)];
                    j = foo;
                }
                continue;
            }
            j = d;
        }
    }
    halfStoredPhotons = storedPhotons / 2 - 1;
}

// Quickselect: reorders in[start..end] until in[median] has the coordinate a full sort along the
// axis would put there, with none greater before it and none smaller after it. The two sides
// themselves stay unsorted.
void PhotonKDTree::medianSplit(int32_t* in, int32_t start, int32_t end, int32_t median, int axis) const
{
    auto coordinate = [&](int32_t i) { return photons[size_t(in[i])].position[axis]; };
    int32_t left = start, right = end;
    while (right > left) {
        const float v = coordinate(right);
        int32_t i = left - 1, j = right;
        for (;;) {
            while (coordinate(++i) < v) {
            }
            while (coordinate(--j) > v && j > left) {
            }
            if (i >= j) {
                break;
            }
            std::swap(in[i], in[j]);
        }
        std::swap(in[i], in[right]);
        // The pivot is now in its final place. Work goes on in the side with the median; when i is
        // the median, both tests hold and the loop ends.
        if (i >= median) {
            right = i - 1;
        }
        if (i <= median) {
            left = i + 1;
        }
    }
}

// Puts the median of in[start..end] at heap node `index` and hands the photons before and after it
// to nodes 2 index and 2 index + 1. The box is that of the segment and serves to choose the split
// axis.
void PhotonKDTree::balanceSegment(std::unique_ptr<int32_t[]>& out, int32_t* in, int32_t index, int32_t start,
    int32_t end, float boxMin[3], float boxMax[3])
{
    const int32_t n = end - start + 1;
    // m becomes a power of two that places the median so that the tree fills without gaps. Six
    // photons give m = 2 and a median at start + 3, with 3 photons on its left and 2 on its right;
    // five give end - 1, with 3 and 1.
    int32_t m = 1;
    while (4 * m <= n) {
        m += m;
    }
    const int32_t median = 3 * m <= n ? start + 2 * m - 1 : end - m + 1;

    const float ex = boxMax[0] - boxMin[0], ey = boxMax[1] - boxMin[1], ez = boxMax[2] - boxMin[2];
    int axis = 2;
    // The longest side of the box is split; on equal sides the later axis wins.
    if (ex > ey && ex > ez) {
        axis = 0;
    } else if (ey > ez) {
        axis = 1;
    }
    medianSplit(in, start, end, median, axis);
    out[size_t(index)] = in[median];
    photons[size_t(in[median])].plane = uint8_t(axis);
    const float split = photons[size_t(in[median])].position[axis];

    if (median > start) {
        if (start < median - 1) {
            // The box is narrowed in place for the recursion and restored after it, so that the
            // other half and the caller find it unchanged.
            const float keep = boxMax[axis];
            boxMax[axis] = split;
            balanceSegment(out, in, 2 * index, start, median - 1, boxMin, boxMax);
            boxMax[axis] = keep;
        } else {
            // A single photon becomes a leaf. Its plane is left alone, as the searches do not read
            // it on a node without children.
            out[size_t(2 * index)] = in[start];
        }
    }
    if (median < end) {
        if (median + 1 < end) {
            const float keep = boxMin[axis];
            boxMin[axis] = split;
            balanceSegment(out, in, 2 * index + 1, median + 1, end, boxMin, boxMax);
            boxMin[axis] = keep;
        } else {
            out[size_t(2 * index + 1)] = in[end];
        }
    }
}

// Walks the tree below `index` and offers the photons within reach to np, the side holding the
// query point first, so that the reach can shrink before the other side is tested. np.dist2[0] is
// the squared reach: that of the radius at first, that of the farthest kept photon once more than
// np.max have been met.
void PhotonKDTree::locatePhotons(NearestPhotons& np, int32_t index) const
{
    const Photon& p = photons[size_t(index)];
    const int32_t left = 2 * index;
    // Every existing child is searched: the last nodes of an even count
    // have one child only.
    if (left <= storedPhotons) {
        const float d = np.position[p.plane] - p.position[p.plane];
        const bool hasRight = left + 1 <= storedPhotons;
        if (d > 0.0f) {
            if (hasRight) {
                locatePhotons(np, left + 1);
            }
            // d is the distance to the splitting plane; the far side can matter only while the
            // plane is nearer than the reach.
            if (d * d < np.dist2[0]) {
                locatePhotons(np, left);
            }
        } else {
            locatePhotons(np, left);
            if (hasRight && d * d < np.dist2[0]) {
                locatePhotons(np, left + 1);
            }
        }
    }
    const float dx = p.position[0] - np.position[0];
    const float dy = p.position[1] - np.position[1];
    const float dz = p.position[2] - np.position[2];
    const float dist2 = dx * dx + dy * dy + dz * dz;
    // Negated so that a NaN distance is turned away as well; a photon exactly at the reach is out
    // too.
    if (!(dist2 < np.dist2[0])) {
        return;
    }
    // While there is room, candidates are appended unordered; slots count from 1, as slot 0 holds
    // the reach.
    if (np.found < np.max) {
        ++np.found;
        np.dist2[np.found] = dist2;
        np.index[np.found] = &p;
        return;
    }
    if (np.max <= 0) {
        return;
    }
    if (!np.gotHeap) {
        // A max-heap on the distance, the farthest candidate at its root.
        const int32_t half = np.found >> 1;
        for (int32_t k = half; k >= 1; --k) {
            int32_t parent = k;
            const Photon* photon = np.index[k];
            const float d2 = np.dist2[k];
            while (parent <= half) {
                int32_t j = parent + parent;
                if (j < np.found && np.dist2[j] < np.dist2[j + 1]) {
                    ++j;
                }
                if (d2 >= np.dist2[j]) {
                    break;
                }
                np.dist2[parent] = np.dist2[j];
                np.index[parent] = np.index[j];
                parent = j;
            }
            np.dist2[parent] = d2;
            np.index[parent] = photon;
        }
        np.gotHeap = true;
        np.dist2[0] = np.dist2[1];
        // The candidate has only beaten the radius so far.
        if (!(dist2 < np.dist2[0])) {
            return;
        }
    }
    // The new photon replaces the farthest one at the root: larger children move up until its
    // place is found, and the new root then becomes the reach.
    int32_t parent = 1, j = 2;
    while (j <= np.found) {
        if (j < np.found && np.dist2[j] < np.dist2[j + 1]) {
            ++j;
        }
        if (dist2 > np.dist2[j]) {
            break;
        }
        np.dist2[parent] = np.dist2[j];
        np.index[parent] = np.index[j];
        parent = j;
        j += j;
    }
    np.index[parent] = &p;
    np.dist2[parent] = dist2;
    np.dist2[0] = np.dist2[1];
}

void PhotonKDTree::findNearest(NearestPhotons& np, const Vec3<float>& position, const Vec3<float>& normal,
    float radius, int32_t k) const
{
    // A negative k turns into a large unsigned number and so asks for MAX_GATHER photons; 0 finds
    // none.
    np.max = uint32_t(k) > uint32_t(MAX_GATHER) ? MAX_GATHER : k;
    np.found = 0;
    np.gotHeap = false;
    np.position[0] = position.x;
    np.position[1] = position.y;
    np.position[2] = position.z;
    np.normal[0] = normal.x;
    np.normal[1] = normal.y;
    np.normal[2] = normal.z;
    np.dist2[0] = radius * radius;
    if (storedPhotons > 0) {
        locatePhotons(np, 1);
    }
}

void PhotonKDTree::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
    float& g,
    float& b)
{
    r = g = b = 0.0f;
    if (storedPhotons == 0 || !context.hit) {
        return;
    }
    const Vec3<float> position = context.hit->position;
    const Vec3<float> normal = context.hit->normal;
    const float radius = searchRadius(options);
    if (precomputed) {
        float out[3];
        lookupPrecomputed(position, normal, radius, out);
        r = out[0];
        g = out[1];
        b = out[2];
        return;
    }
    NearestPhotons np;
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    findNearest(np, position, normal, radius, o ? o->photons : 0);
    if (np.found < 8) {
        return;
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t i = 1; i <= np.found; ++i) {
        const Photon& p = *np.index[i];
        const Vec3<float> d = unpack(p.theta, p.phi);
        const Vec3<float> n = unpack(p.normalTheta, p.normalPhi);
        const float dn = normal.x * n.x + normal.y * n.y + normal.z * n.z;
        // A photon counts when it travels against the query normal and its own surface faces the
        // same side; this keeps out light that struck the far side of a thin wall.
        if (normal.x * d.x + normal.y * d.y + normal.z * d.z < 0.0f && dn > 0.0f) {
            sum[0] += p.power[0] * dn;
            sum[1] += p.power[1] * dn;
            sum[2] += p.power[2] * dn;
        }
    }
    // Power is divided by the area of the disc the search covered, pi times the squared reach; a
    // reach of 2 divides by 12.57.
    const float scale = float(1.0 / (PI * double(np.dist2[0])));
    r = std::fabs(sum[0] * scale);
    g = std::fabs(sum[1] * scale);
    b = std::fabs(sum[2] * scale);
}

// Projects the gathered photons onto spherical harmonics and adds them to the three arrays, which
// need bands * bands entries with valid starting values, as they are not cleared here, even on an
// early return.
void PhotonKDTree::getRadianceSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
    float* green,
    float* blue, int32_t bands)
{
    if (storedPhotons == 0 || !context.hit || bands <= 0) {
        return;
    }
    const Vec3<float> position = context.hit->position;
    const Vec3<float> normal = context.hit->normal;
    NearestPhotons np;
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    findNearest(np, position, normal, searchRadius(options), o ? o->photons : 0);
    if (np.found < 8) {
        return;
    }
    const float s = float(1.0 / (PI * double(np.dist2[0])));
    std::vector<float> basis;
    const size_t count = size_t(bands) * size_t(bands);
    for (int32_t i = 1; i <= np.found; ++i) {
        const Photon& p = *np.index[i];
        const Vec3<float> d = unpack(p.theta, p.phi);
        if (!(normal.x * d.x + normal.y * d.y + normal.z * d.z < 0.0f)) {
            continue;
        }
        const float towards[3] = {-d.x, -d.y, -d.z};
        evalSHBasisDirection(basis, towards, uint32_t(bands), true);
        const size_t n = std::min(count, basis.size());
        for (size_t k = 0; k < n; ++k) {
            red[k] += p.power[0] * s * basis[k];
            green[k] += p.power[1] * s * basis[k];
            blue[k] += p.power[2] * s * basis[k];
        }
    }
}

// Follows the same descent as locatePhotons() but keeps a single photon. `best` shrinks only for a
// photon whose normal is within about 45 degrees, so a nearer one on a differently facing surface
// does not hide it.
void PhotonKDTree::nearestPrecomputed(int32_t index, const float position[3], const Vec3<float>& normal,
    float& best, int32_t& bestIndex) const
{
    const Photon& p = photons[size_t(index)];
    const int32_t left = 2 * index;
    if (left <= storedPhotons) {
        const float d = position[p.plane] - p.position[p.plane];
        const bool hasRight = left + 1 <= storedPhotons;
        if (d > 0.0f) {
            if (hasRight) {
                nearestPrecomputed(left + 1, position, normal, best, bestIndex);
            }
            if (d * d < best) {
                nearestPrecomputed(left, position, normal, best, bestIndex);
            }
        } else {
            nearestPrecomputed(left, position, normal, best, bestIndex);
            if (hasRight && d * d < best) {
                nearestPrecomputed(left + 1, position, normal, best, bestIndex);
            }
        }
    }
    const float dx = p.position[0] - position[0];
    const float dy = p.position[1] - position[1];
    const float dz = p.position[2] - position[2];
    const float dist2 = dx * dx + dy * dy + dz * dz;
    if (dist2 < best) {
        const Vec3<float> n = unpack(p.normalTheta, p.normalPhi);
        if (normal.x * n.x + normal.y * n.y + normal.z * n.z > 0.707f) {
            best = dist2;
            bestIndex = index;
        }
    }
}

// Needs at least one stored photon, which getIrradiance() ensures. Returns the squared distance of
// the match, or the squared radius with `out` black when there is none; bestIndex 0 can mean none
// since photons count from 1.
float PhotonKDTree::lookupPrecomputed(const Vec3<float>& position, const Vec3<float>& normal, float radius,
    float out[3]) const
{
    out[0] = out[1] = out[2] = 0.0f;
    float best = radius * radius;
    int32_t bestIndex = 0;
    const float q[3] = {position.x, position.y, position.z};
    // nearestPrecomputed(1, ...) visits the root last, after its children.
    nearestPrecomputed(1, q, normal, best, bestIndex);
    if (bestIndex > 0) {
        const Photon& p = photons[size_t(bestIndex)];
        out[0] = p.power[0];
        out[1] = p.power[1];
        out[2] = p.power[2];
    }
    return best;
}

void PhotonKDTree::precompute()
{
    logMessage(LOG_PROGRESS, 5, "Precomputing photon irradiance...");
    Timer timer;
    timer.start(true);
    PhotonMap::SamplingOptions options = precalcOptions;
    if (!(options.radius > 0.0f)) {
        options.radius = defaultRadius(options.photons, maxPhotonLuminance);
    }
    const int32_t step = precalcStep;
    // Rounded up: 10 photons with a step of 4 give 3, taken from slots 1, 5 and 9. The sum is in
    // 64 bits so that a large step cannot overflow it.
    const int32_t count = int32_t((int64_t(storedPhotons) + step - 1) / step);
    std::unique_ptr<Photon[]> subset(new Photon[size_t(count) + 1]);
    int32_t next = 1;
    for (int32_t i = 1; i <= storedPhotons && next <= count; i += step, ++next) {
        Photon copy = photons[size_t(i)];
        ShadingIntersection hit;
        hit.position = Vec3<float>(copy.position[0], copy.position[1], copy.position[2]);
        hit.normal = unpack(copy.normalTheta, copy.normalPhi);
        Ray ray;
        ray.type = RAY_PHOTON;
        ShaderContext context(&hit, &ray, nullptr);
        // Overwrites the copy's power with the irradiance at its position. The gathering needs the
        // full set, so `photons` is not replaced until the loop is over.
        getIrradiance(context, &options, copy.power[0], copy.power[1], copy.power[2]);
        subset[size_t(next)] = copy;
    }
    photons = std::move(subset);
    storedPhotons = count;
    // Skipping photons breaks the heap order, so the subset is balanced anew; with a step of 1 the
    // order and the split axes carry over.
    if (step > 1) {
        balance();
    }
    precomputed = true;
    timer.stop();
    logMessage(LOG_BENCH, 5, "Time for precomputing photon irradiance : %s", timer.format().c_str());
}

bool PhotonKDTree::save(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Saving photon map to file %s", file.c_str());
    PhotonPointCloud cloud;
    PointSampleFactory& factory = cloud.getFactory();
    for (int32_t i = 1; i <= storedPhotons; ++i) {
        const Photon& p = photons[size_t(i)];
        auto* sample = static_cast<PhotonPointSample*>(factory.createSample());
        sample->position = Vec3<float>(p.position[0], p.position[1], p.position[2]);
        sample->normal = unpack(p.normalTheta, p.normalPhi);
        sample->incident = unpack(p.theta, p.phi);
        sample->flux = Vec3<float>(p.power[0], p.power[1], p.power[2]);
        cloud.addSample(sample);
    }
    // The point cloud has no place for the record: it goes beside it.
    return saveWithLightRecord(file, cloud, keptLightRecord(heldLightRecord(), file));
}

bool PhotonKDTree::load(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Loading photon map from file %s", file.c_str());
    // The record beside the map first: a map whose bytes cannot be read
    // whole is refused before its samples are.
    bool unreadable = false;
    const FileLightRecord record = readMapLightRecord(file, unreadable);
    if (unreadable) {
        logMessage(LOG_ERROR, 5, "Invalid photonmap file %s: %s", file.c_str(), record.why.c_str());
        return false;
    }
    PhotonPointCloud cloud;
    if (!loadPointCloud(file, cloud)) {
        return false;
    }
    const size_t n = cloud.samples.size();
    if (n > size_t(INT32_MAX) - 1) {
        logMessage(LOG_ERROR, 5, "Photon map file %s holds too many photons", file.c_str());
        return false;
    }
    // Asked before the held photons are touched, so a refusal leaves the map as it was.
    if (!acceptsFileRecord(file, record, true)) {
        return false;
    }
    std::unique_ptr<Photon[]> loaded(new Photon[n + 1]);
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float brightest = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const auto* s = static_cast<const PhotonPointSample*>(cloud.samples[i]);
        Photon& p = loaded[i + 1];
        p.position[0] = s->position.x;
        p.position[1] = s->position.y;
        p.position[2] = s->position.z;
        p.power[0] = s->flux.x;
        p.power[1] = s->flux.y;
        p.power[2] = s->flux.z;
        packDirection(s->normal, p.normalTheta, p.normalPhi);
        packDirection(s->incident, p.theta, p.phi);
        p.plane = 0;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p.position[k]);
            hi[k] = std::max(hi[k], p.position[k]);
        }
        brightest = std::max(brightest, luminanceOf(p.power));
    }
    photons = std::move(loaded);
    std::copy(lo, lo + 3, boundsMin);
    std::copy(hi, hi + 3, boundsMax);
    storedPhotons = maxPhotons = int32_t(n);
    halfStoredPhotons = 0;
    batchStart = 0;
    precomputed = false;
    maxPhotonLuminance = brightest;
    if (!storeMutex) {
        storeMutex.reset(createMutex(true, true));
    }
    // The samples carry no split axes, so the tree is built here as after an emission.
    finalize();
    return true;
}

} // namespace zr
