// Surface transfer: locates the target texel as a texture bake does, then
// probes along and against the target's normal for a source surface and
// hands that to the passes; the target's own record stays readable under
// the "targetIntersection" entry. Envelope meshes can choose where the
// search starts.
#pragma once

#include "tilerender/texbakesamplegenerator.h"
#include "tilerender/transferprobesearch.h"

namespace zr {

class SurfaceTransferSettingsBase;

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

private:
    TexBakeSampleGenerator texBake;
    TransferProbeSearch probes;
    int32_t targetIntersectionSlot;
    const TransferInstanceMap* sourceInstances;
    const TransferInstanceMap* envelopeInstances;
};

} // namespace zr
