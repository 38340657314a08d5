// The vertex bake: every output pass is baked at the vertices of the
// instances the vertex bake settings name, all of them one target
// "targets", into one point cloud per pass.
#pragma once

#include "bake/vertexrender.h"

#include <set>
#include <string>
#include <vector>

namespace zr {

class HLVertexBakeRender : public VertexRenderBase {
public:
    // Borrows the scene and everything after the settings.
    HLVertexBakeRender(Scene* scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
        const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        const VertexBakeSettingsBase& vertexBakeSettings, RenderIOInterface* io,
        IntersectionExtraDataRegistry* extraDataRegistry, RunStatistics* runStatistics,
        GatherEventHandler* gatherEvents);

    // 2 without target surfaces or outputs.
    uint32_t init(RenderPassMap* outputs) override;
    // "targets", once per pass or prepass.
    bool nextTarget(std::string& name) override;
    uint32_t getNumTargets() override { return 1; }
    // A new cloud in `result`, also after a failure or an abort; 2 when a
    // command failed, 1 after an abort.
    uint32_t renderTarget(PointCloud*& result) override;
    uint32_t renderPrepassTarget() override;

private:
    // The target surfaces found in the scene, in settings order; a missing
    // name is logged and left out.
    std::vector<const Instance*> targetInstances() const;

    // The instances warned of as too far from the origin (warnFarSurfaces).
    std::set<const Instance*> farWarned;
};

} // namespace zr
