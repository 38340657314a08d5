/*
 * Sorts photons into per-cell bins by surface normal, fits each bin's power as a function of the
 * direction back to the light, and answers queries from those fits. The order is setUp, then
 * storePhoton and scaleBatchPower, then finalize, then lookup, which both query methods go
 * through. The first lookup of a bin sums the fits around it and caches the sum in the bin. Stores
 * and lookups share one mutex; setUp, scaleBatchPower and finalize take no lock, so they must not
 * overlap with either.
 */
#include "photon/dynamicphotongrid.h"

#include "photon/photonemission.h"
#include "platform/densematrix.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/vecops.h"
#include "scene/materialinterface.h"
#include "shading/colorops.h"
#include "shading/distributor.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/shbasis.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

// The cone angle of the fit's direction sets: every direction.
constexpr float FULL_SPHERE = 6.2831855f;

float dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A normal that can pick a bin: finite and not of zero length (a
// flattened surface has none).
bool usableNormal(const Vec3<float>& n)
{
    // One test covers all three components: a NaN or an infinity in one of them makes the sum
    // non-finite, as does a square that overflows.
    const float lengthSquared = n.x * n.x + n.y * n.y + n.z * n.z;
    return std::isfinite(lengthSquared) && lengthSquared > 0.0f;
}

} // namespace

// The coefficient and gather-cell counts are computed from the clamped shBands, so that member
// must stay declared before them. A request for 20 bands becomes 11, hence 121 coefficients.
DynamicPhotonGrid::DynamicPhotonGrid(int32_t maxPhotons_, int32_t cellTarget, int32_t bands, int32_t gatherCells,
    const Vec3<float>& previewLightDirection_)
    : PhotonMapBase("DynamicPhotonMap"), gridCellTarget(cellTarget),
      shBands(std::min(std::max(bands, 1), MAX_SH_BANDS)), shCoefficientCount(shBands * shBands),
      shGatherCells(std::min(std::max(gatherCells, fewestGatherCells(shBands)), MAX_SH_GATHER_CELLS)),
      previewLightDirection(previewLightDirection_), maxPhotons(maxPhotons_), mutex(createMutex(true, true))
{
}

// Defined here because the header only forward-declares ZRMutex, and deleting it through the
// unique_ptr needs the complete type.
DynamicPhotonGrid::~DynamicPhotonGrid() = default;

int32_t DynamicPhotonGrid::fewestGatherCells(int32_t bands)
{
    const int32_t b = std::min(std::max(bands, 1), MAX_SH_BANDS);
    // The distributor decides how many rings and cells a requested count really yields, so
    // candidates are built and measured one by one. The search starts at b * b, nine for three
    // bands, since fewer cells than coefficients cannot determine the fit.
    for (int32_t count = b * b;; ++count) {
        const RectEquiarealDistributor set(FULL_SPHERE, uint32_t(count));
        if (set.getThetaCount() >= uint32_t(b) && set.cellCount >= uint32_t(b * b))
            return count;
    }
}

bool DynamicPhotonGrid::prepare(Scene* scene, GIManagerImpl* manager)
{
    PhotonMapBase::prepare(scene, manager);
    if (scene) {
        setUp(photonGridBounds(*scene));
    }
    return true;
}

void DynamicPhotonGrid::setUp(const BoundingBox& box)
{
    layout.setUp(box, gridCellTarget);
    // Clearing first matters: resize alone would keep the bins of the cells that survive it.
    cells.clear();
    cells.resize(layout.cellCount());
    photonCount = 0;
    maxPhotonLuminance = 0.0f;
}

CommandInterface* DynamicPhotonGrid::createEmissionCommand(PassThreadData* threadData, Scene* scene,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry)
{
    return needsEmission() ? new PhotonEmitterCommand(threadData, scene, this, registry, handler) : nullptr;
}

// The first bin within about 45 degrees wins, and its normal stays that of whoever created it. For
// unit normals 30 degrees apart the dot product is 0.866 and they share a bin; at 60 degrees it is
// 0.5 and a new one is made. Callers filter normals first, as a zero one would match nothing and
// add a bin at each call. Adding a bin can move the others, so references into the cell do not
// outlive the next call.
DynamicPhotonBin& DynamicPhotonGrid::binFor(std::vector<DynamicPhotonBin>& cell, const float normal[3])
{
    for (DynamicPhotonBin& bin : cell) {
        if (dot3(bin.normal, normal) > 0.707f) {
            return bin;
        }
    }
    cell.emplace_back();
    DynamicPhotonBin& bin = cell.back();
    std::copy(normal, normal + 3, bin.normal);
    for (int c = 0; c < 3; ++c) {
        // Full-length zeros let a bin first created by a query, after the fit, be summed and
        // copied like a fitted one.
        bin.ownSH[c].assign(size_t(shCoefficientCount), 0.0f);
        bin.gatheredSH[c].assign(size_t(shCoefficientCount), 0.0f);
    }
    return bin;
}

void DynamicPhotonGrid::storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
    const Vec3<float>& incoming, const Vec3<float>& emission)
{
    if (photonCount.load() >= maxPhotons || cells.empty() || !usableNormal(normal)) {
        return;
    }
    int32_t ix, iy, iz;
    layout.cellOf(position, ix, iy, iz);
    const DynamicPhoton photon{{power[0], power[1], power[2]}, {incoming.x, incoming.y, incoming.z},
        {normal.x, normal.y, normal.z}, {emission.x, emission.y, emission.z}};
    ScopedLock lock(mutex.get());
    // Checked again under the lock, because other threads may have filled the last places since
    // the unlocked test, which only spares a full map the locking.
    if (photonCount.load() >= maxPhotons) {
        return;
    }
    ++photonCount;
    binFor(cells[layout.index(ix, iy, iz)], photon.normal).photons.push_back(photon);
}

// Works on the raw photons, so it has an effect only before finalize releases them. The result
// tells whether some power is above zero after scaling; an empty grid gives false.
bool DynamicPhotonGrid::scaleBatchPower(float scale)
{
    bool positive = false;
    for (auto& cell : cells) {
        for (DynamicPhotonBin& bin : cell) {
            for (DynamicPhoton& photon : bin.photons) {
                for (float& p : photon.power) {
                    p *= scale;
                    positive = positive || p > 0.0f;
                }
            }
        }
    }
    return positive;
}

void DynamicPhotonGrid::finalize()
{
    logMessage(LOG_PROGRESS, 5, "Generating dynamic irradiance cache...");
    RandomGenerator random(262484787);
    SampleSetList list;
    SampleSet set;
    set.create(Distributor::EQUIAREAL, FULL_SPHERE, uint32_t(shGatherCells), 0, random, list);
    // The set's own cell count sizes the matrix, since it need not equal the count asked for.
    const uint32_t n = set.distributor->cellCount;
    DenseMatrix basis(uint32_t(shCoefficientCount), n);
    std::vector<float> values;
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3<float>& d = set.distributor->cells[i].direction;
        const float direction[3] = {d.x, d.y, d.z};
        evalSHBasisDirection(values, direction, uint32_t(shBands), true);
        for (uint32_t k = 0; k < uint32_t(shCoefficientCount) && k < values.size(); ++k) {
            basis(k, i) = values[k];
        }
    }
    set.release();
    DenseMatrix projection;
    DenseMatrix::pseudoInverse(basis, projection);

    for (auto& cell : cells) {
        for (DynamicPhotonBin& bin : cell) {
            SampleSet fit;
            // Created with the same arguments as the set behind the projection, whose columns
            // stand for these cells.
            fit.create(Distributor::EQUIAREAL, FULL_SPHERE, uint32_t(shGatherCells), 0, random, list);
            for (const DynamicPhoton& photon : bin.photons) {
                // The fit's argument points back towards the light: a photon emitted along (0, 0,
                // -1) counts at (0, 0, 1).
                const Vec3<float> towards(-photon.emittedDirection[0], -photon.emittedDirection[1],
                    -photon.emittedDirection[2]);
                fit.accumulate(towards, photon.power, 0.0f, 0.0f, 0);
                maxPhotonLuminance = std::max(maxPhotonLuminance, photonLuminance(photon.power));
            }
            for (int c = 0; c < 3; ++c) {
                fit.computeBasisCoefficients(bin.ownSH[c], projection, c);
                bin.ownSH[c].resize(size_t(shCoefficientCount), 0.0f);
            }
            fit.release();
            // The count has to be taken before the photons go; estimate uses it to skip empty
            // bins. Swapping with a temporary frees the memory, which clear would keep. A second
            // finalize would find no photons and replace the fits with empty ones.
            bin.photonCount = uint32_t(bin.photons.size());
            std::vector<DynamicPhoton>().swap(bin.photons);
        }
    }
}

void DynamicPhotonGrid::lookup(const Vec3<float>& position, const Vec3<float>& normal, float radius, int32_t photons,
    float* red, float* green, float* blue)
{
    float* out[3] = {red, green, blue};
    for (float* channel : out) {
        std::fill(channel, channel + shCoefficientCount, 0.0f);
    }
    // A point without a usable normal matches no bin and has no projected
    // area to spread the light over: it gathers nothing.
    if (cells.empty() || !usableNormal(normal)) {
        return;
    }
    int32_t ix, iy, iz;
    layout.cellOf(position, ix, iy, iz);
    const float n[3] = {normal.x, normal.y, normal.z};
    ScopedLock lock(mutex.get());
    // A normal that no photon had gets a new, empty bin here, which then lives off its neighbours'
    // fits.
    DynamicPhotonBin& bin = binFor(cells[layout.index(ix, iy, iz)], n);
    // Radius and photon count matter only to the query that fills the bin; later ones get the
    // cached sum whatever they pass.
    if (!bin.computed) {
        estimate(bin, ix, iy, iz, radius, photons);
    }
    for (int c = 0; c < 3; ++c) {
        std::copy(bin.gatheredSH[c].begin(), bin.gatheredSH[c].end(), out[c]);
    }
}

// Runs with the lock held by lookup. Whole shells are added until the neighbours' photons exceed
// the wanted number; the bin's own are not in that total. With 100 wanted, shells of 80 and 40
// reach 120, so the search ends after the second. The sum is then divided by the projected area of
// the cells covered, making it a density.
void DynamicPhotonGrid::estimate(DynamicPhotonBin& bin, int32_t ix, int32_t iy, int32_t iz, float radius,
    int32_t photons)
{
    bin.computed = true;
    for (int c = 0; c < 3; ++c) {
        bin.gatheredSH[c] = bin.ownSH[c];
    }
    const int32_t shells = layout.shellCount(radius);
    int32_t box[6] = {ix, iy, iz, ix, iy, iz};
    uint32_t total = 0;
    for (int32_t s = 1; s <= shells; ++s) {
        layout.visitShell(ix, iy, iz, s, [&](int32_t x, int32_t y, int32_t z) {
            for (const DynamicPhotonBin& other : cells[layout.index(x, y, z)]) {
                // Negated rather than written as <=, so that a NaN dot product is skipped too.
                if (!(dot3(other.normal, bin.normal) > 0.707f) || other.photonCount == 0) {
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const size_t m = std::min(bin.gatheredSH[c].size(), other.ownSH[c].size());
                    for (size_t k = 0; k < m; ++k) {
                        bin.gatheredSH[c][k] += other.ownSH[c][k];
                    }
                }
                total += other.photonCount;
                // Only cells that contribute widen the box, and its ends are inclusive: from cell
                // 4 with contributors at 3 and 6 it spans 3 to 6, four cells wide.
                box[0] = std::min(box[0], x);
                box[1] = std::min(box[1], y);
                box[2] = std::min(box[2], z);
                box[3] = std::max(box[3], x);
                box[4] = std::max(box[4], y);
                box[5] = std::max(box[5], z);
            }
        });
        if (total > uint32_t(photons)) {
            break;
        }
    }
    const Vec3<float> c = layout.cellSize();
    const float area = projectedArea(Vec3<float>(bin.normal[0], bin.normal[1], bin.normal[2]),
        c.x * float(box[3] - box[0] + 1), c.y * float(box[4] - box[1] + 1), c.z * float(box[5] - box[2] + 1));
    for (auto& channel : bin.gatheredSH) {
        for (float& v : channel) {
            v /= area;
        }
    }
}

void DynamicPhotonGrid::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float& r, float& g,
    float& b)
{
    r = g = b = 0.0f;
    if (!context.hit) {
        return;
    }
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    std::vector<float> sh[3];
    for (auto& channel : sh) {
        channel.assign(size_t(shCoefficientCount), 0.0f);
    }
    lookup(context.hit->position, context.hit->normal, searchRadius(options), o ? o->photons : 0, sh[0].data(),
        sh[1].data(), sh[2].data());
    const Vec3<float> d = vecops::normalized(previewLightDirection);
    const float direction[3] = {d.x, d.y, d.z};
    std::vector<float> basis;
    evalSHBasisDirection(basis, direction, uint32_t(shBands), true);
    // A fit of few bands rings around a sharp change of the light with
    // lobes below zero, yet incoming light is never negative.
    r = std::max(0.0f, dotFloatVectors(sh[0], basis));
    g = std::max(0.0f, dotFloatVectors(sh[1], basis));
    b = std::max(0.0f, dotFloatVectors(sh[2], basis));
}

void DynamicPhotonGrid::getDynamicSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
    float* red,
    float* green, float* blue, int32_t bands)
{
    if (bands <= 0) {
        return;
    }
    int32_t m = bands * bands;
    // With three bands fitted and five asked for, all 25 places are zeroed and the first nine
    // filled. Asking for fewer copies just the leading bands * bands coefficients.
    if (m > shCoefficientCount) {
        clearSHBuffers(red, green, blue, bands);
        m = shCoefficientCount;
    }
    if (!context.hit) {
        return;
    }
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    std::vector<float> sh[3];
    for (auto& channel : sh) {
        channel.assign(size_t(shCoefficientCount), 0.0f);
    }
    lookup(context.hit->position, context.hit->normal, searchRadius(options), o ? o->photons : 0, sh[0].data(),
        sh[1].data(), sh[2].data());
    std::copy(sh[0].begin(), sh[0].begin() + m, red);
    std::copy(sh[1].begin(), sh[1].begin() + m, green);
    std::copy(sh[2].begin(), sh[2].begin() + m, blue);

    const MaterialInterface* material = context.hit->material;
    const SurfaceShaderInterface* shader = material ? material->surfaceShader : nullptr;
    const ShadingSampleInterface* sample = shader ? shader->sample : nullptr;
    const GIManager* manager = context.passData ? context.passData->giManager : nullptr;
    // Without a surface sample or a manager the caller gets the incoming light's coefficients, not
    // multiplied by a surface colour.
    if (!sample || !manager) {
        return;
    }
    Color D, E, unused;
    sample->getDiffuse(D, context);
    sample->getIncandescence(E, context);
    manager->adjustGIMaterialColors(*sample, D, unused);
    E = colorops::mul(E, sample->getEmissiveGIScale() * manager->settings.emissiveScale.value);
    red[0] += E.r;
    green[0] += E.g;
    blue[0] += E.b;
    const double invPi = 0.318309886183791;
    // Diffuse colour over pi is the Lambert reflection factor: a coefficient of 2 under a diffuse
    // of 0.5 becomes 0.318.
    for (int32_t i = 0; i < m; ++i) {
        red[i] = float(double(red[i]) * (double(D.r) * invPi));
        green[i] = float(double(green[i]) * (double(D.g) * invPi));
        blue[i] = float(double(blue[i]) * (double(D.b) * invPi));
    }
}

} // namespace zr
