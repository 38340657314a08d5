// Grows the charts of a baked layer outwards: every empty texel within the
// radius takes the brightest covered texel of the nearest square ring around
// it, every other empty texel the background colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/color.h"
#include "platform/renderio.h"

namespace zr {

class Frame;
class LayerObserver;

class EdgeDilationFilter : public FrameCommand {
public:
    EdgeDilationFilter(int32_t radius, const Color& background, const std::string& sourceLayerName);

    using FrameCommand::execute;
    // Replaces the source layer (colour or custom float) by its dilated
    // copy; coverage is the float layer "Z" (0 or more: covered), which
    // stays as it is. False when a layer is missing or the run was aborted.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers,
                 RenderIOInterface& io) override;
    // The dilated copy of the source layer.
    LayerCopies layerCopies() const override { return LayerCopies{1, 0, 0}; }

private:
    std::string m_sourceLayerName;
    std::string m_tempLayerName;
    int32_t m_radius;
    Color m_background;
};

} // namespace zr
