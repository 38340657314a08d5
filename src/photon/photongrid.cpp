/*
 * Files photons into direction bins of grid cells and answers irradiance queries from those bins.
 * For each light, beginLightBatch() empties the queue, storePhoton() fills it, and
 * scaleBatchPower() scales the queued photons and merges them into the cells, so photons stay
 * invisible to queries until that last call. A query finds or adds the bin for its normal and
 * keeps the estimate there, which means that reading the map also changes it. One mutex guards the
 * queue, another the lookups.
 */
#include "photon/photongrid.h"

#include "photon/photonemission.h"
#include "platform/mutex.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>

namespace zr {

namespace {

float dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

PhotonGrid::PhotonGrid(uint32_t, uint32_t cellTarget)
    : PhotonMapBase("PhotonGrid"), gridCellTarget(cellTarget), pendingMutex(createMutex(true, true)),
      lookupMutex(createMutex(true, true))
{
}

PhotonGrid::~PhotonGrid()
{
    releaseCells(cells);
}

void PhotonGrid::releaseCells(std::vector<PhotonGridBin*>& table)
{
    for (PhotonGridBin*& head : table) {
        while (head) {
            PhotonGridBin* next = head->next;
            delete head;
            head = next;
        }
    }
    table.clear();
}

bool PhotonGrid::prepare(Scene* scene, GIManagerImpl* manager)
{
    PhotonMapBase::prepare(scene, manager);
    // Cells that exist already, such as those of a loaded file, are kept; laying the grid out
    // again would free their bins.
    if (cells.empty() && scene) {
        setUp(photonGridBounds(*scene));
    }
    maxPhotonLuminance = 0.0f;
    return true;
}

void PhotonGrid::setUp(const BoundingBox& box)
{
    releaseCells(cells);
    layout.setUp(box, int64_t(gridCellTarget));
    cells.assign(layout.cellCount(), nullptr);
    photonCount = 0;
}

CommandInterface* PhotonGrid::createEmissionCommand(PassThreadData* threadData, Scene* scene,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry)
{
    return needsEmission() ? new PhotonEmitterCommand(threadData, scene, this, registry, handler) : nullptr;
}

int32_t PhotonGrid::beginLightBatch()
{
    pendingPhotons.clear();
    return 0;
}

void PhotonGrid::storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
    const Vec3<float>&, const Vec3<float>&)
{
    const GridPhoton photon{{position.x, position.y, position.z}, {normal.x, normal.y, normal.z},
        {power[0], power[1], power[2]}};
    ScopedLock lock(pendingMutex.get());
    pendingPhotons.push_back(photon);
}

bool PhotonGrid::scaleBatchPower(float scale)
{
    // Without cells there is nowhere to file the photons, so the batch is dropped and reported as
    // having no power.
    if (cells.empty()) {
        pendingPhotons.clear();
        return false;
    }
    bool positive = false;
    // The largest luminance over every light's batch, as a load finds it.
    for (GridPhoton& photon : pendingPhotons) {
        for (float& p : photon.power) {
            p *= scale;
            positive = positive || p > 0.0f;
        }
        ++photonCount;
        int32_t ix, iy, iz;
        layout.cellOf(Vec3<float>(photon.position[0], photon.position[1], photon.position[2]), ix, iy, iz);
        PhotonGridBin*& head = cells[layout.index(ix, iy, iz)];
        PhotonGridBin* bin = head;
        // Normals 30 degrees apart have cosine 0.866 and share a bin, 60 degrees apart 0.5 and do
        // not. The negated test also steps past a NaN cosine, so such a photon gets a bin of its
        // own.
        while (bin && !(dot3(bin->normal, photon.normal) > 0.707f)) {
            bin = bin->next;
        }
        if (bin) {
            for (int k = 0; k < 3; ++k) {
                bin->power[k] += photon.power[k];
            }
            ++bin->photonCount;
        } else {
            bin = new PhotonGridBin();
            // The first photon fixes the bin's normal; those that join later add power and count
            // but do not turn it.
            std::copy(photon.normal, photon.normal + 3, bin->normal);
            std::copy(photon.power, photon.power + 3, bin->power);
            bin->photonCount = 1;
            bin->next = head;
            head = bin;
        }
        maxPhotonLuminance = std::max(maxPhotonLuminance, photonLuminance(photon.power));
    }
    pendingPhotons.clear();
    return positive;
}

void PhotonGrid::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
    float& g, float& b)
{
    r = g = b = 0.0f;
    if (photonCount == 0 || !context.hit || cells.empty()) {
        return;
    }
    const auto* o = static_cast<const PhotonMap::SamplingOptions*>(options);
    float out[3];
    irradianceAt(context.hit->position, context.hit->normal, searchRadius(options), o ? o->photons : 0, out);
    r = out[0];
    g = out[1];
    b = out[2];
}

void PhotonGrid::irradianceAt(const Vec3<float>& position, const Vec3<float>& normal, float radius, int32_t photons,
    float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    if (photonCount == 0 || cells.empty()) {
        return;
    }
    int32_t ix, iy, iz;
    layout.cellOf(position, ix, iy, iz);
    const float n[3] = {normal.x, normal.y, normal.z};
    // Held through the search, the insertion and the estimate, as all three touch shared state:
    // the cell's list, the cached irradiance, gatherBox and lastVisitedCells.
    ScopedLock lock(lookupMutex.get());
    PhotonGridBin*& head = cells[layout.index(ix, iy, iz)];
    PhotonGridBin* bin = head;
    while (bin && !(dot3(bin->normal, n) > 0.707f)) {
        bin = bin->next;
    }
    // No bin faces this way yet, so one without power or photons is added to cache the estimate
    // for later queries.
    if (!bin) {
        bin = new PhotonGridBin();
        std::copy(n, n + 3, bin->normal);
        std::fill(bin->power, bin->power + 3, 0.0f);
        bin->next = head;
        head = bin;
    }
    // The radius and photon count of the first query settle the result; later queries of this bin
    // get it whatever they ask for.
    if (bin->irradiance[0] == PhotonGridBin::UNESTIMATED) {
        estimate(*bin, ix, iy, iz, radius, photons);
    }
    std::copy(bin->irradiance, bin->irradiance + 3, out);
}

// Adds up bins of like normal shell by shell, starting from the bin's own power, and divides by
// the projectedArea() of the box around the contributing cells.
void PhotonGrid::estimate(PhotonGridBin& bin, int32_t ix, int32_t iy, int32_t iz, float radius, int32_t photons)
{
    const int32_t shells = layout.shellCount(radius);
    int32_t* box = gatherBox;
    box[0] = box[3] = ix;
    box[1] = box[4] = iy;
    box[2] = box[5] = iz;
    float sum[3] = {bin.power[0], bin.power[1], bin.power[2]};
    uint32_t total = 0;
    lastVisitedCells = 0;
    for (int32_t s = 1; s <= shells; ++s) {
        layout.visitShell(ix, iy, iz, s, [&](int32_t x, int32_t y, int32_t z) {
            ++lastVisitedCells;
            for (const PhotonGridBin* other = cells[layout.index(x, y, z)]; other; other = other->next) {
                if (!(dot3(other->normal, bin.normal) > 0.707f)) {
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    sum[k] += other->power[k];
                }
                total += other->photonCount;
                // Bins without power, such as those added by queries, leave the box alone; they
                // would enlarge the area and darken the result.
                if ((other->power[0] + other->power[1] + other->power[2]) / 3.0f > 0.0f) {
                    box[0] = std::min(box[0], x);
                    box[1] = std::min(box[1], y);
                    box[2] = std::min(box[2], z);
                    box[3] = std::max(box[3], x);
                    box[4] = std::max(box[4], y);
                    box[5] = std::max(box[5], z);
                }
            }
        });
        // The bin's own photons are not in total. With photons 0, the walk ends after the first
        // shell that counted one.
        if (total > uint32_t(photons)) {
            break;
        }
    }
    const Vec3<float> c = layout.cellSize();
    // Both ends of the box count: cells 3 to 5 span 5 - 3 + 1 = 3 cell widths.
    const float X = c.x * float(box[3] - box[0] + 1);
    const float Y = c.y * float(box[4] - box[1] + 1);
    const float Z = c.z * float(box[5] - box[2] + 1);
    const float area = projectedArea(Vec3<float>(bin.normal[0], bin.normal[1], bin.normal[2]), X, Y, Z);
    for (int k = 0; k < 3; ++k) {
        bin.irradiance[k] = sum[k] / area;
    }
}

} // namespace zr
