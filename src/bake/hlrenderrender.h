// The camera render: every output pass is rendered once, as the single
// target "shape", through the configured camera, then premultiplied as
// the frame settings ask and handed to the camera's output shaders.
#pragma once

#include "bake/imagerender.h"

#include <cstdint>
#include <set>
#include <string>

namespace zr {

class HLRenderRender : public ImageRenderBase {
public:
    // Borrows the scene and everything after the settings; without an
    // observer the main thread goes straight to the join.
    HLRenderRender(Scene* scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        LayerObserver* observer, RenderIOInterface* io, IntersectionExtraDataRegistry* extraDataRegistry,
        RunStatistics* runStatistics, GatherEventHandler* gatherEvents);

    uint32_t init(RenderPassMap* outputs) override;
    // One target per pass or prepass, named "shape".
    bool nextTarget(std::string& name) override;
    uint32_t getNumTargets() override { return 1; }
    uint32_t renderTarget(Frame* frame, const std::string& passName) override;
    uint32_t renderPrepassTarget(Frame* frame) override;

protected:
    // The premultiplication and the output shaders.
    void addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const MeshSearch* meshSearch, const Region& region) const override;

private:
    // The camera of the render; logs and gives null when the scene has
    // none.
    const Camera* requireCamera() const;

    // The instances warned of as too far from the origin (warnFarSurfaces).
    std::set<const Instance*> farWarned;
};

} // namespace zr
