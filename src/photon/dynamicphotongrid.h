// The photon map of the dynamic photon map integrator: how indirect light
// at a point depends on the light's direction. Like the photon grid it
// sorts the photons of each grid cell into direction bins by normal; after
// the emission every bin fits spherical harmonics over the light direction
// to its photons' power (least squares) and forgets them. A bin's first
// query gathers the fits of the shells of cells around it.
#pragma once

#include "photon/gridlayout.h"
#include "photon/photonmapbase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class ZRMutex;

struct DynamicPhoton {
    float power[3];
    // Of travel at the hit.
    float direction[3];
    float normal[3];
    // In which the photon left its light.
    float emittedDirection[3];
};

struct DynamicPhotonBin {
    bool computed = false;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    // Photons fitted into ownSH; 0 until the fit.
    uint32_t photonCount = 0;
    std::vector<DynamicPhoton> photons;
    std::vector<float> ownSH[3];
    std::vector<float> gatheredSH[3];
};

class DynamicPhotonGrid final : public PhotonMapBase {
public:
    // The band count is held to 1 ... 11 and the gather cells to
    // fewestGatherCells(bands) ... 524287.
    DynamicPhotonGrid(int32_t maxPhotons, int32_t cellTarget, int32_t shBands, int32_t shGatherCells,
        const Vec3<float>& previewLightDirection);
    ~DynamicPhotonGrid() override;

    // Sets up an empty grid over the scene.
    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool needsEmission() override { return !loadedFromFile() && photonCount.load() == 0; }
    CommandInterface* createEmissionCommand(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void getDynamicSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
        float* green, float* blue,
        int32_t bands) override;

    uint8_t photonMapType() const override { return 2; }
    int32_t beginLightBatch() override { return photonCount.load() + 1; }
    bool scaleBatchPower(float scale) override;
    // Fits every bin and releases its photons.
    void finalize() override;
    void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) override;
    bool save(const std::string& file) override;
    bool load(const std::string& file) override;

    // The fewest gather cells whose direction set the fit of `bands` bands
    // can tell apart: the set lays its cells out in rings of equal area,
    // and with fewer rings than bands two zonal harmonics agree on every
    // ring, which leaves the least-squares fit singular.
    static int32_t fewestGatherCells(int32_t bands);

    // The set-up of prepare over a box.
    void setUp(const BoundingBox& box);
    // The cached estimate of the bin for (position, normal) into three
    // arrays of shCoefficientCount floats.
    void lookup(const Vec3<float>& position, const Vec3<float>& normal, float radius, int32_t photons, float* red,
        float* green, float* blue);

    GridLayout layout;
    std::vector<std::vector<DynamicPhotonBin>> cells;
    int32_t gridCellTarget;
    int32_t shBands;
    int32_t shCoefficientCount;
    int32_t shGatherCells;
    Vec3<float> previewLightDirection;
    std::atomic<int32_t> photonCount{0};
    int32_t maxPhotons;

private:
    void estimate(DynamicPhotonBin& bin, int32_t ix, int32_t iy, int32_t iz, float radius, int32_t photons);
    DynamicPhotonBin& binFor(std::vector<DynamicPhotonBin>& cell, const float normal[3]);

    std::unique_ptr<ZRMutex> mutex;
};

// The limits of the band and gather-cell counts.
constexpr int32_t MAX_SH_BANDS = 11;
constexpr int32_t MAX_SH_GATHER_CELLS = 524287;

} // namespace zr
