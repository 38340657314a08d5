// What the vertex bake and the vertex transfer share: the vertex bake
// settings, the vertex GI prepasses, and the bake of one target's
// instances into a point cloud of their vertices.
#pragma once

#include "bake/pointrender.h"
#include "schema/vertexbakesettings.h"

#include <string>
#include <vector>

namespace zr {

class Instance;
class VertexSampleGenerator;

class VertexRenderBase : public PointRenderBase<HLVertexRender> {
public:
    VertexRenderBase(Scene* scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
        const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings, RenderIOInterface* io,
        const VertexBakeSettingsBase& vertexBakeSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RunStatistics* runStatistics, GatherEventHandler* gatherEvents, CameraFallbackLog fallbackLog,
        const std::set<std::string>& excludeNames);

    uint32_t getNumPrepasses() override;

    const VertexBakeSettingsBase& getVertexBakeSettings() const { return vertexBakeSettings; }

protected:
    CommandInterface* createFinalize(PassThreadData* record) override;

    // The values per vertex of the current pass: its wide output's size,
    // else 4.
    uint32_t passChannels() const;
    // Bakes the current pass at the vertices of `instances` through the
    // bake command (`title`, `name`), the vertex filter when asked for and,
    // for "tpRnm" with monochrome, the RNM reduction, and exports the
    // vertices into a new cloud in `result`: as many values per sample as
    // the buffers hold after the commands.
    uint32_t bakeVertices(const std::vector<const Instance*>& instances, const VertexSampleGenerator& generator,
        const std::string& title, const std::string& name, PointCloud*& result);
    // Runs the current GI prepass at the vertices of `instances`.
    uint32_t prepassVertices(const std::vector<const Instance*>& instances);

    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBakeSettings;
};

} // namespace zr
