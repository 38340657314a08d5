// "tpIllumination" and "tpIndirectIllumination": the light at a surface
// point, every light with the GI light included or the GI light alone, as a
// colour; in point cloud bakes as spherical harmonics.
#pragma once

#include "passes/passtarget.h"
#include "passes/shoutput.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"

#include <memory>
#include <string>

namespace zr {

class GISettingsBase;
class IntersectionExtraDataRegistry;

class IlluminationPass : public RenderPass {
public:
    IlluminationPass(const std::string& name, IntersectionExtraDataRegistry& registry,
        const GISettingsBase& giSettings, bool indirectOnly, uint32_t outputMode);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
    // Null in the standard mode: the pass writes plain colours.
    WideOutputMapper* getWideOutputMapper() override { return wideOutputMapper.get(); }

    const SHWideOutput& getSH() const { return sh; }
    const WideOutputSlot* getWideOutputSlot() const { return wideOutputSlot.get(); }

private:
    void evaluateSH(ShaderContext& context);

    PassTargetIndices passTarget;
    bool giDisabled;
    bool indirectOnly;
    uint32_t outputMode;
    SHWideOutput sh;
    std::unique_ptr<WideOutputMapper> wideOutputMapper;
    std::unique_ptr<WideOutputSlot> wideOutputSlot;
};

} // namespace zr
