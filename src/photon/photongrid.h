// The global photon map of the "Grid" algorithm: a uniform grid over the
// photon-visible scene whose cells merge their photons into direction bins
// (a photon joins the first bin of its cell whose normal lies within
// acos 0.707 of its own); a bin's irradiance is estimated once, on its first
// query, from the bins of the shells of cells around it.
#pragma once

#include "photon/gridlayout.h"
#include "photon/photonmapbase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class ZRMutex;

// A photon of the light batch under way.
struct GridPhoton {
    float position[3];
    float normal[3];
    float power[3];
};

struct PhotonGridBin {
    // A red irradiance of 2^32 marks a bin not yet estimated.
    static constexpr float UNESTIMATED = 4294967296.0f;

    float normal[3];
    float power[3];
    uint32_t photonCount = 0;
    float irradiance[3] = {UNESTIMATED, 0.0f, 0.0f};
    // The cell's next bin; owned by the cell's list.
    PhotonGridBin* next = nullptr;
};

class PhotonGrid final : public PhotonMapBase {
public:
    // The expected photon count is not needed; `cellTarget` is the wanted
    // number of cells.
    PhotonGrid(uint32_t expectedPhotons, uint32_t cellTarget);
    ~PhotonGrid() override;

    // Sets the grid up over the scene unless it has cells already.
    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool needsEmission() override { return !loadedFromFile() && photonCount == 0; }
    CommandInterface* createEmissionCommand(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;

    uint8_t photonMapType() const override { return 1; }
    int32_t beginLightBatch() override;
    bool scaleBatchPower(float scale) override;
    void finalize() override {}
    void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) override;
    bool save(const std::string& file) override;
    bool load(const std::string& file) override;

    // The set-up of prepare over a box.
    void setUp(const BoundingBox& box);
    // The irradiance of the bin for (position, normal).
    void irradianceAt(const Vec3<float>& position, const Vec3<float>& normal, float radius, int32_t photons,
        float out[3]);
    // The bins of cell `index`, head first.
    const PhotonGridBin* bins(uint32_t index) const { return cells[index]; }
    // The cells an estimate visited on the last shell walk.
    uint32_t lastVisitedCells = 0;

    GridLayout layout;
    std::vector<PhotonGridBin*> cells;
    uint32_t gridCellTarget;
    uint32_t photonCount = 0;
    int32_t gatherBox[6] = {0, 0, 0, 0, 0, 0};
    std::vector<GridPhoton> pendingPhotons;

private:
    void estimate(PhotonGridBin& bin, int32_t ix, int32_t iy, int32_t iz, float radius, int32_t photons);
    static void releaseCells(std::vector<PhotonGridBin*>& table);

    std::unique_ptr<ZRMutex> pendingMutex;
    std::unique_ptr<ZRMutex> lookupMutex;
};

} // namespace zr
