// "tpFullandIndirectIllumination": in one evaluation the indirect part
// (indirect light plus the fully baked lights) and the full part (indirect
// light plus every light), six floats, or 3-band spherical harmonics of both
// in point cloud bakes. Its outputs are named "tpIllumination", or after the
// component beside an illumination pass, whose outputs have that name.
#pragma once

#include "passes/passtarget.h"
#include "passes/shoutput.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"

#include <memory>
#include <set>
#include <string>

namespace zr {

class FullAndIndirectIlluminationSettingsBase;
class GISettingsBase;
class IntersectionExtraDataRegistry;
class LightSet;

class CombinedIlluminationPass : public RenderPass {
public:
    static constexpr uint32_t STANDARD_FLOATS = 6;
    // The component's name: its key in the pass map, and the name of its
    // wide output (with "WideOutput"), which no other pass shares.
    static constexpr const char* COMPONENT_NAME = "tpFullandIndirectIllumination";
    // The name its outputs take when no illumination pass is beside it.
    static constexpr const char* LAYER_NAME = "tpIllumination";

    // `name` names the pass's outputs: its layers and the files they go to.
    CombinedIlluminationPass(const FullAndIndirectIlluminationSettingsBase& settings,
        const GISettingsBase& giSettings, IntersectionExtraDataRegistry& registry, uint32_t outputMode,
        const std::string& name = LAYER_NAME);
    ~CombinedIlluminationPass() override;

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
    // Builds the two light sets from the scene's lights; runs per target.
    void prepare(Scene& scene) override;
    WideOutputMapper* getWideOutputMapper() override { return wideOutputMapper.get(); }

    const SHWideOutput& getSH() const { return sh; }
    const WideOutputSlot* getWideOutputSlot() const { return wideOutputSlot.get(); }
    const LightSet* getFullyBakedLightSet() const { return fullyBakedLightSet; }
    const LightSet* getOtherLightSet() const { return otherLightSet; }

private:
    void evaluateStandard(ShaderContext& context, SurfaceShaderInterface* shader);
    void evaluateSH(ShaderContext& context);
    void deleteLightSets();

    std::set<std::string> fullyBakedLightNames;
    // Owned; they do not own their lights.
    LightSet* fullyBakedLightSet = nullptr;
    LightSet* otherLightSet = nullptr;
    uint32_t outputMode;
    bool giDisabled;
    SHWideOutput sh;
    std::unique_ptr<WideOutputMapper> wideOutputMapper;
    std::unique_ptr<WideOutputSlot> wideOutputSlot;
    PassTargetIndices passTarget;
};

} // namespace zr
