// The surface transfer: every output pass is baked into one texture per
// entry of the transfer settings' targets, each texel showing what the
// target surface's sources hold there (or the target itself when it has
// no source). Targets with sources of their own are left out of the
// acceleration structure, so that the probes meet only the sources.
#pragma once

#include "bake/imagerender.h"
#include "frame/region.h"
#include "schema/surfacetransfersettings.h"
#include "schema/texturebakesettings.h"
#include "tilerender/stbakesamplegenerator.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zr {

class Instance;
class SampleGenerator;

// The render flags of an envelope: invisible to every ray type, seen only
// by the envelope rays.
constexpr uint32_t ENVELOPE_ONLY_MASK = 0x5A11C;

// Adds the name of every target surface that has a source other than
// itself: those stay out of the acceleration structure for the whole run.
void collectTransferTargets(const SurfaceTransferSettingsBase& settings, std::set<std::string>& names);

class HLSTRender : public TextureRenderBase {
public:
    // Borrows the scene and everything after the settings; the observer is
    // never null.
    HLSTRender(Scene* scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        LayerObserver* observer, RenderIOInterface* io, const TextureBakeSettingsBase& textureBakeSettings,
        const SurfaceTransferSettingsBase& transferSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RunStatistics* runStatistics, GatherEventHandler* gatherEvents);

    // Binds the next texture's targets, sources and envelopes and sets the
    // frame settings' size and region for it.
    bool nextTarget(std::string& name) override;
    uint32_t getNumTargets() override;
    uint32_t renderTarget(Frame* frame, const std::string& passName) override;
    uint32_t renderPrepassTarget(Frame* frame) override;

    const std::vector<BakeInstanceEntry>& getTargetBindings() const { return targetBindings; }
    bool getHasSources() const { return hasSources; }

protected:
    // The filters, the range remaps of the layer and the output shaders.
    void addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const MeshSearch* meshSearch, const Region& region) const override;

private:
    // The sample generator of the current texture and its UV mesh search;
    // null, after the logged error, for a texture without target surfaces.
    struct TargetSampling {
        std::unique_ptr<SampleGenerator> generator;
        MeshSearch* meshSearch = nullptr;
        Region region;
        UVRange frameUV;
    };
    bool prepareTarget(TargetSampling& sampling);

    std::vector<BakeInstanceEntry> targetBindings;
    TransferInstanceMap sourcesByTarget;
    TransferInstanceMap envelopesByTarget;
    bool hasSources = false;
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> transferSettings;
};

} // namespace zr
