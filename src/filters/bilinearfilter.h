// Prepares a baked layer for bilinear reads: each empty texel next to a
// chart takes the mean of its covered neighbours, but only of those whose
// half-texel strip or corner square towards it the target's UV charts reach
// into; the texels it fills count as covered afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/region.h"
#include "platform/renderio.h"

namespace zr {

class Frame;
class LayerObserver;
class MeshSearch;

class BilinearFilter : public FrameCommand {
public:
    // The mesh search is the target's, not owned; only the region's lower
    // corner is used: frame pixel (0, 0) stands for that texel of the full
    // texture.
    BilinearFilter(const MeshSearch* meshSearch, const std::string& sourceLayerName,
                   const Region& renderRegion);

    using FrameCommand::execute;
    // Replaces the source layer (colour or custom float) and "Z" by their
    // filtered copies. False when a layer is missing or cannot be made, or
    // the run was aborted.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers,
                 RenderIOInterface& io) override;
    // The filtered copies of the source layer and of "Z".
    LayerCopies layerCopies() const override { return LayerCopies{1, 1, 0}; }

private:
    const MeshSearch* m_meshSearch;
    std::string m_sourceLayerName;
    std::string m_tempLayerName;
    int32_t m_offsetX;
    int32_t m_offsetY;
};

} // namespace zr
