// Rescales a baked layer into 0 to 1: measures the value ranges of every
// instance's texels (found through the target's UV mesh search) and of the
// whole image, widens ranges narrower than 0.05, divides every covered texel
// by its instance's or the image's range and leaves the ranges in the frame
// as "MinMaxData", marking the layer normalised (frame/normalizedlayers.h).
// The fourth value of every group of four (a colour's alpha) is measured and
// normalised only with normalizeAlpha on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filters/minmaxdata.h"
#include "frame/region.h"
#include "platform/renderio.h"

namespace zr {

class Frame;
class Instance;
class LayerObserver;
class MeshSearch;
struct MeshSearchCache;

class ShapeNormalizationFilter : public FrameCommand {
public:
    // The mesh search is the target's, not owned; only the region's lower
    // corner is used, to place frame pixels in the texture's UV space.
    ShapeNormalizationFilter(const MeshSearch* meshSearch, const std::string& sourceLayerName,
                             const std::string& depthLayerName, bool rangeIsMinMax,
                             bool outputPerChannel, bool componentIsShape, bool normalizeAlpha,
                             const Region& renderRegion);
    ~ShapeNormalizationFilter() override;

    using FrameCommand::execute;
    // Replaces the source layer by a custom-float layer of the same name and
    // component count holding the normalised values (0 on texels whose depth
    // is not above 0). False when the source or depth layer is missing, the
    // output layer cannot be made, or the run was aborted.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers,
                 RenderIOInterface& io) override;
    // The output layer beside the source.
    LayerCopies layerCopies() const override { return LayerCopies{1, 0, 0}; }

    // A custom-float source (a wide output) of four values or more whose
    // fourth values are left as they are (normalizeAlpha off) is warned
    // about once per layer name in `warned`, which outlives the filter (the
    // bake's render); without it, at every run.
    void warnOnceIn(std::set<std::string>* warned) { m_warned = warned; }

    // The instance whose UV triangles cover frame pixel (x, y), or null.
    const Instance* lookupInstance(int32_t x, int32_t y, uint32_t width, uint32_t height);

private:
    void storeMinMaxData(Frame& frame, const std::vector<ValueRange>& imageRanges);
    void warnOfValuesLeft(uint32_t components);

    const MeshSearch* m_meshSearch;
    std::unique_ptr<MeshSearchCache> m_lookupCache;
    std::string m_sourceLayerName;
    std::string m_depthLayerName;
    bool m_rangeIsMinMax;
    bool m_outputPerChannel;
    bool m_componentIsShape;
    bool m_normalizeAlpha;
    // Instance ranges, and the instances in the order the scan first met
    // them, which the value-range file keeps.
    std::map<const Instance*, std::vector<ValueRange>> m_instanceRanges;
    std::vector<const Instance*> m_instanceOrder;
    Region m_region;
    std::set<std::string>* m_warned = nullptr;
};

} // namespace zr
