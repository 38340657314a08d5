// What the photon maps of this library share: the emission's batch
// protocol, the file operations, the largest photon luminance from which
// the default search radius follows, and the direct light that a global
// map answering for itself adds to its diffuse radiance.
#pragma once

#include "gi/lightrecord.h"
#include "gi/photonmap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class PhotonMapBase : public PhotonMap {
public:
    explicit PhotonMapBase(const std::string& name_) : PhotonMap(name_) {}
    ~PhotonMapBase() override;

    // Creates the direct light when the map is the secondary integrator
    // under another primary one; always true.
    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    // The photon estimate reflected off the hit, plus the direct light's
    // diffuse radiance when the map has one; a map that lights the scene by
    // a light of its own gives the direct light alone there.
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    float getMaxPhotonLuminance() const override { return maxPhotonLuminance; }
    // The bounced light of a light that stored photons of positive power in
    // this map (for a map read from a file, as the file records it; from a
    // file that records nothing: of a light that would send it photons);
    // never a light's direct light, as the map keeps photons from their
    // first bounce on. The dynamic map holds no light of the scene's, and no
    // map holds the environment's.
    LightHolding holdingOf(const LightSource& light) const override;
    LightHolding holdingOfEnvironment() const override { return {false, false}; }
    bool lightsByItsOwnLight() const override;
    // The emission's record of one light's batch: whether it stored photons
    // of positive power.
    void noteLightBatch(uint32_t lightIndex, bool positivePower);
    // The emission is done: the map holds what the batches recorded.
    void emissionDone();

    // The record of the light the map holds, as its file keeps it: this
    // run's lights that send it photons, each held as its batch recorded;
    // empty for the dynamic map (its light is its own) and for a map no
    // run prepared.
    std::string heldLightRecord() const;
    // Whether a file being loaded, whose record this is (none: a file that
    // records nothing), holds the light this run would put in the map; a
    // line where it holds other light, or its record beside it names other
    // bytes (the map is then emitted anew), or it records none (a warning,
    // for a record kept `beside` the map once a run for each file). Takes
    // what a record says the map holds.
    bool acceptsFileRecord(const std::string& file, const FileLightRecord& record, bool beside = false);
    // The kind of photon stored (PhotonRay::CAUSTIC, GLOBAL or DYNAMIC).
    virtual uint8_t photonMapType() const = 0;
    // Starts the photons of one light.
    virtual int32_t beginLightBatch() = 0;
    // Scales the power of the current light's photons; whether any of them
    // has positive power.
    virtual bool scaleBatchPower(float scale) = 0;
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

private:
    // By light index, 1 for a light whose batch stored positive power.
    std::vector<uint8_t> heldLights;
    bool emitted = false;
    // The lights this run sends photons into the map from, by index, and
    // their record; a file read holds what its record says, when it has one.
    std::vector<uint32_t> recordedIndices;
    std::optional<LightRecord> runRecord;
    bool loadedRecord = false;
};

// 0.299 r + 0.587 g + 0.114 b
inline float photonLuminance(const float power[3])
{
    return 0.299f * power[0] + 0.587f * power[1] + 0.114f * power[2];
}

} // namespace zr
