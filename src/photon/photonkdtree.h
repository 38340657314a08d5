// The photon map as a balanced KD tree stored as an implicit heap (node i
// has children 2i and 2i + 1): k-nearest density estimates of irradiance
// and spherical harmonics, optional irradiance precomputed at a subset of
// the photons, and photon point cloud files. After H. W. Jensen, "Realistic
// Image Synthesis Using Photon Mapping" (2001).
#pragma once

#include "photon/photonmapbase.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

namespace zr {

class ZRMutex;

// One photon: position, power, the packed incident direction and surface
// normal (theta, phi bytes) and the split axis the balancing gave it.
struct Photon {
    float position[3];
    float power[3];
    uint8_t theta;
    uint8_t phi;
    uint8_t normalTheta;
    uint8_t normalPhi;
    uint8_t plane;
};

// A direction packed in two bytes: theta = min(trunc(acos(z) 256 / pi),
// 255), phi = trunc(atan2(y, x) 256 / (2 pi)) with negatives kept as their
// low byte. z is held to [-1, 1]; a NaN angle packs as 0.
void packDirection(const Vec3<float>& d, uint8_t& theta, uint8_t& phi);

class PhotonKDTree final : public PhotonMapBase {
public:
    static constexpr int32_t MAX_GATHER = 4999;

    // The search record of one k-nearest query, on the caller's stack.
    struct NearestPhotons {
        int32_t max;
        int32_t found;
        bool gotHeap;
        float position[3];
        float normal[3];
        // dist2[0] is the search radius squared; 1 ... found the candidates'.
        float dist2[MAX_GATHER + 2];
        const Photon* index[MAX_GATHER + 2];
    };

    // `kind` CAUSTIC or GLOBAL; room for `capacity` photons.
    PhotonKDTree(uint8_t kind, int32_t capacity);
    ~PhotonKDTree() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool needsEmission() override { return !loadedFromFile() && storedPhotons == 0; }
    CommandInterface* createEmissionCommand(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry) override;
    void getRadianceSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
        float* green, float* blue,
        int32_t bands) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;

    uint8_t photonMapType() const override { return kind; }
    int32_t beginLightBatch() override;
    bool scaleBatchPower(float scale) override;
    // Balances the tree, then precomputes irradiance when configured.
    void finalize() override;
    void storePhoton(const float power[3], const Vec3<float>& position, const Vec3<float>& normal,
        const Vec3<float>& incoming, const Vec3<float>& emission) override;
    bool save(const std::string& file) override;
    bool load(const std::string& file) override;

    // The k nearest photons strictly inside the record's radius, the
    // search starting at node `index`.
    void locatePhotons(NearestPhotons& np, int32_t index) const;
    // Starts a k-nearest query at the point with the radius; k is held to
    // 0 ... MAX_GATHER.
    void findNearest(NearestPhotons& np, const Vec3<float>& position, const Vec3<float>& normal, float radius,
        int32_t k) const;
    Vec3<float> unpack(uint8_t theta, uint8_t phi) const;

    // Scene-independent set-up of prepare: empty map, tables, options.
    void reset(int32_t precalcStep, const SamplingOptions& precalcOptions);

    uint8_t kind;
    std::unique_ptr<Photon[]> photons;
    float boundsMin[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float boundsMax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float cosTheta[256];
    float sinTheta[256];
    float cosPhi[256];
    float sinPhi[256];
    int32_t storedPhotons = 0;
    int32_t maxPhotons;
    int32_t halfStoredPhotons = 0;
    int32_t batchStart = 0;
    bool precomputed = false;
    int32_t precalcStep = 0;
    PhotonMap::SamplingOptions precalcOptions;

private:
    void balance();
    void balanceSegment(std::unique_ptr<int32_t[]>& out, int32_t* in, int32_t index, int32_t start, int32_t end,
        float boxMin[3], float boxMax[3]);
    void medianSplit(int32_t* in, int32_t start, int32_t end, int32_t median, int axis) const;
    void precompute();
    float lookupPrecomputed(const Vec3<float>& position, const Vec3<float>& normal, float radius,
        float out[3]) const;
    void nearestPrecomputed(int32_t index, const float position[3], const Vec3<float>& normal, float& best,
        int32_t& bestIndex) const;

    std::unique_ptr<ZRMutex> storeMutex;
};

} // namespace zr
