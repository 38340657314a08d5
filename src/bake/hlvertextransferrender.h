// The vertex transfer: every output pass is baked at the vertices of each
// transfer texture's target surfaces, a vertex taking what the target's
// source surfaces show along its normal (or its own value without
// sources), into one point cloud per texture and pass. Targets with sources
// of their own are left out of the acceleration structure.
#pragma once

#include "bake/vertexrender.h"
#include "schema/surfacetransfersettings.h"
#include "tilerender/transferprobesearch.h"

#include <string>
#include <vector>

namespace zr {

// The name a vertex transfer texture's light passes know its vertices by:
// the name of its first target surface, or "defaultVertexTransferTarget"
// when that has none; empty for a texture without target surfaces.
std::string vertexTransferTargetName(const SurfaceTransferTextureBase& texture);

class HLVertexTransferRender : public VertexRenderBase {
public:
    // Borrows the scene and everything after the settings.
    HLVertexTransferRender(Scene* scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
        const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings, RenderIOInterface* io,
        const VertexBakeSettingsBase& vertexBakeSettings, const SurfaceTransferSettingsBase& transferSettings,
        IntersectionExtraDataRegistry* extraDataRegistry, RunStatistics* runStatistics,
        GatherEventHandler* gatherEvents);

    // 2 without a texture, with a first texture without target surfaces, or
    // without outputs.
    uint32_t init(RenderPassMap* outputs) override;
    // The next texture, named by its texture name: collects its targets,
    // their sources and envelopes (which from then on only envelope rays
    // see).
    bool nextTarget(std::string& name) override;
    uint32_t getNumTargets() override;
    // A new cloud in `result`; 2 for a texture without target surfaces (no
    // cloud) or when a command failed, 1 after an abort.
    uint32_t renderTarget(PointCloud*& result) override;
    // Samples the sources of the texture's targets.
    uint32_t renderPrepassTarget() override;

    const std::vector<const Instance*>& getTargetInstances() const { return targetInstances; }
    const std::vector<const Instance*>& getSourceInstances() const { return sourceInstances; }
    const TransferInstanceMap& getSourcesByTarget() const { return sourcesByTarget; }

private:
    // False, after the logged error, when the texture has no target
    // surfaces.
    bool checkTarget() const;

    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> transferSettings;
    std::vector<const Instance*> targetInstances;
    std::vector<const Instance*> sourceInstances;
    TransferInstanceMap sourcesByTarget;
    TransferInstanceMap envelopesByTarget;
};

} // namespace zr
