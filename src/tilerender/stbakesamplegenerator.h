// Surface transfer: locates the target texel as a texture bake does, then
// probes along and against the target's normal for a source surface and
// hands that to the passes; the target's own record stays readable under
// the "targetIntersection" entry. Envelope meshes can choose where the
// search starts.
#pragma once

#include "tilerender/texbakesamplegenerator.h"

#include <map>
#include <set>

namespace zr {

class SurfaceTransferSettingsBase;

// Target instance -> the instances searched for it.
using TransferInstanceMap = std::map<const Instance*, std::set<const Instance*>>;

class STBakeSampleGenerator : public SampleGenerator {
public:
    // Borrows the two settings records and the maps (either may be null).
    STBakeSampleGenerator(const Camera* camera, const TextureBakeSettingsBase& textureBakeSettings,
        const SurfaceTransferSettingsBase& transferSettings, const RenderSettingsBase& renderSettings,
        const FrameSettingsBase& frameSettings, const Vec2<int>& resolution,
        const std::vector<BakeInstanceEntry>& instances, const TransferInstanceMap* sourceInstances,
        const TransferInstanceMap* envelopeInstances, uint32_t windingOrder,
        IntersectionExtraDataRegistry& extraDataRegistry, const UVRange& uvRange, const UVRange& regionUVRange);
    ~STBakeSampleGenerator() override = default;

    bool generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point, Intersection& hit,
        PassThreadData& threadData) override;

    TexBakeSampleGenerator& getTexBakeSampleGenerator() { return texBake; }

    // One probe: its ray, initialised as a primary ray, and its hit.
    struct Probe {
        Ray ray;
        Intersection hit;
        bool missed() const { return hit.t < 0.0f; }
    };

    // The search from the target point; true when the record holds a
    // surface to shade.
    bool findSource(Ray& ray, ShadingIntersection& point, Intersection& hit, const std::set<const Instance*>& sources,
        const std::set<const Instance*>* envelopes, PassThreadData& threadData) const;
    // Traces from start + direction * bias, stepping past rejected hits up
    // to `maxRayDepth` times; the hit distance stays -1 when nothing is
    // accepted.
    void traceProbe(Probe& probe, const Vec3<float>& start, const Vec3<float>& direction, float range, float bias,
        const Vec3<float>& targetNormal, const std::set<const Instance*>& instances, PassThreadData& threadData) const;
    // True for the forward probe.
    bool chooseProbe(const Intersection& backward, const Intersection& forward, const Vec3<float>& targetNormal) const;
    bool acceptProbe(Probe& probe, ShadingIntersection& point, const Vec3<float>& targetNormal,
        PassThreadData& threadData) const;

private:
    void initProbe(Probe& probe, const Ray& sampleRay) const;
    bool acceptHit(const Intersection& hit, Ray& probeRay, const Vec3<float>& targetNormal,
        const std::set<const Instance*>& instances, PassThreadData& threadData) const;

    const SurfaceTransferSettingsBase* transferSettings;
    const RenderSettingsBase* renderSettings;
    TexBakeSampleGenerator texBake;
    int32_t targetIntersectionSlot;
    const TransferInstanceMap* sourceInstances;
    const TransferInstanceMap* envelopeInstances;
};

} // namespace zr
