// What the photon maps of this library share: the emission's batch
// protocol, the file operations, the largest photon luminance from which
// the default search radius follows, and the direct light that a global
// map answering for itself adds to its diffuse radiance.
#pragma once

#include "gi/photonmap.h"

#include <cstdint>
#include <string>

namespace zr {

class PhotonMapBase : public PhotonMap {
public:
    explicit PhotonMapBase(const std::string& name_) : PhotonMap(name_) {}
    ~PhotonMapBase() override;

    // Creates the direct light when the global map is the secondary
    // integrator under another primary one, by the depth the map keeps
    // photons from; always true.
    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    // The photon estimate reflected off the hit, plus the direct light's
    // diffuse radiance when the map has one.
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    float getMaxPhotonLuminance() const override { return maxPhotonLuminance; }
    // A light with an emitter that sends photons of this map's kind; the
    // dynamic map's photons stand for every light.
    bool holdsLightOf(const LightSource& light) const override;

    // The kind of photon stored (PhotonRay::CAUSTIC, GLOBAL or DYNAMIC).
    virtual uint8_t photonMapType() const = 0;
    // Starts the photons of one light.
    virtual int32_t beginLightBatch() = 0;
    // Scales the power of the current light's photons.
    virtual void scaleBatchPower(float scale) = 0;
    // Makes the stored photons ready for queries.
    virtual void finalize() = 0;
    virtual bool save(const std::string& file) = 0;

    // The search radius of a query: the options' when above 0, else
    // sqrt(n * luminance / 0.05) / pi for n photons per estimate.
    static float defaultRadius(int32_t photons, float maxLuminance);
    float searchRadius(const LightIntegrator::SamplingOptions* options) const;

    float maxPhotonLuminance = 0.0f;
    // Owned; null unless prepare made one.
    LightIntegrator* directLight = nullptr;
};

// 0.299 r + 0.587 g + 0.114 b
inline float photonLuminance(const float power[3])
{
    return 0.299f * power[0] + 0.587f * power[1] + 0.114f * power[2];
}

} // namespace zr
