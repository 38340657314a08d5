// The texture bake: every output pass is baked into one texture per target
// over the UV sets of the target's surfaces. A target's list of commands
// (render, then the filters the settings ask for, then the camera's output
// shaders) runs on the render command thread while the main thread keeps
// the preview alive.
#pragma once

#include "bake/imagerender.h"
#include "frame/region.h"
#include "schema/texturebakesettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class HLBakeRender : public TextureRenderBase {
public:
    // Borrows the scene and everything after the settings; the observer is
    // never null.
    HLBakeRender(Scene* scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        LayerObserver* observer, RenderIOInterface* io, const TextureBakeSettingsBase& textureBakeSettings,
        IntersectionExtraDataRegistry* extraDataRegistry, RunStatistics* runStatistics,
        GatherEventHandler* gatherEvents);

    // Resolves the target's surfaces and sets the frame settings' size and
    // region for it.
    bool nextTarget(std::string& name) override;
    uint32_t getNumTargets() override;
    uint32_t renderTarget(Frame* frame, const std::string& passName) override;
    uint32_t renderPrepassTarget(Frame* frame) override;

    // The surfaces of the current target.
    const std::vector<BakeInstanceEntry>& getTargetBindings() const { return targetBindings; }

protected:
    // The filters (dilating also for a bilinear filter with no dilation
    // size) and the output shaders.
    void addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const MeshSearch* meshSearch, const Region& region) const override;

private:
    // The pixel region of the current target and the UV rectangles of the
    // frame and of that region.
    struct TargetFrame {
        Region region;
        UVRange frameUV;
        UVRange regionUV;
    };
    TargetFrame targetFrame() const;

    std::vector<BakeInstanceEntry> targetBindings;
};

} // namespace zr
