// "tpRnm": a radiosity normal map, the light arriving along three fixed
// directions of the tangent frame (and optionally along the normal), so a
// real-time renderer can recombine them with a per-pixel normal.
#pragma once

#include "config/instantiator.h"
#include "passes/passtarget.h"
#include "schema/rnmsettings.h"
#include "shading/gatherparameters.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"

#include <memory>

namespace zr {

class GISettingsBase;
class IntersectionExtraDataRegistry;

// The RNM basis of `basis` in tangent space (x along tangent U, y along
// tangent V, z along the normal); an unknown value gives HL2's.
void getRnmBasisVectors(uint32_t basis, Vec3<float>& first, Vec3<float>& second, Vec3<float>& third);

class RnmPass : public RenderPass {
public:
    static constexpr const char* OUTPUT_NAME = "rnmPassWideOutput";

    RnmPass(const RNMSettingsBase& settings, const GISettingsBase& giSettings, IntersectionExtraDataRegistry& registry);

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
    WideOutputMapper* getWideOutputMapper() override { return wideOutputMapper.get(); }

    // The direct light along the four world directions (the three basis
    // directions, then the normal) into four colours.
    void directLight(ShaderContext& context, const Vec3<float> directions[4], Color out[4]) const;

    const RNMSettingsBase& getSettings() const { return rnmSettings; }
    const GatherParameters& getGather() const { return gather; }
    const WideOutputSlot* getWideOutputSlot() const { return wideOutputSlot.get(); }
    const Vec3<float>* getBasisVectors() const { return basisVectors; }

private:
    // The twelve indirect values (three basis directions, then the normal,
    // RGB each).
    void indirectLight(ShaderContext& context, const Vec3<float>& N, const Vec3<float>& Tu, const Vec3<float>& Tv,
        float indirect[4][3]) const;

    ZRCComplexTypeInstantiator<RNMSettingsBase> rnmSettings;
    std::unique_ptr<WideOutputMapper> wideOutputMapper;
    GatherParameters gather;
    std::unique_ptr<WideOutputSlot> wideOutputSlot;
    PassTargetIndices passTarget;
    Vec3<float> basisVectors[3];
};

} // namespace zr
