// The point cloud bake: every output pass is baked at the points of each
// target's point source (a point cloud, or an instance's vertices as one)
// into a float-array cloud of the same points. The points become a point
// shape and instance of their own for the call, so that passes and GI
// shade them as surface hits; they carry the target's light links.
#pragma once

#include "bake/pointrender.h"
#include "schema/pointcloudbakesettings.h"

#include <set>
#include <string>

namespace zr {

class PCBakeTargetBase;

class HLPointCloudBakeRender : public PointRenderBase<HLPointCloudRender> {
public:
    // Borrows the scene and everything after the settings.
    HLPointCloudBakeRender(Scene* scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
        const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings, RenderIOInterface* io,
        const PointCloudBakeSettingsBase& bakeSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RunStatistics* runStatistics, GatherEventHandler* gatherEvents);

    // 2 without targets or outputs.
    uint32_t init(RenderPassMap* outputs) override;
    // The next target, named by its input; the name is cleared first.
    bool nextTarget(std::string& name) override;
    uint32_t getNumPrepasses() override;
    uint32_t getNumTargets() override;
    // Fills `output` (a float-array cloud) with one sample per point of
    // `input`, in its order, with the source indices. 2 without the
    // placeholder material or when the bake failed, 1 after an abort.
    uint32_t renderTarget(PointCloud* input, PointCloud* output) override;
    uint32_t renderPrepassTarget(PointCloud* input) override;

    // The current target's output file name.
    void copyTargetString(std::string& out) const;

protected:
    CommandInterface* createFinalize(PassThreadData* record) override;

private:
    class PointTarget;
    const PCBakeTargetBase& currentTarget() const;

    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> bakeSettings;
    // The instances warned of as too far from the origin (warnFarSurfaces).
    std::set<const Instance*> farWarned;
};

} // namespace zr
