// Takes a known background colour out of a layer's colours: where alpha a
// lies above the threshold, each colour channel c becomes
// (c - background * (1 - a)) / a. A custom-float layer (the wide outputs:
// RNM, Lua, the combined illumination) is left as it is: its fourth values
// are data, not coverage, and dividing by them would change what was baked.
#pragma once

#include <string>

#include "filters/filterlayers.h"
#include "filters/postfilter.h"
#include "platform/color.h"

namespace zr {

class PremultiplyFilter : public PostFilter {
public:
    PremultiplyFilter(const std::string& sourceLayerName, float alphaThreshold,
                      const Color& background);

    // The source is a colour layer; a custom-float source passes through
    // unchanged (no copy is made).
    bool prepare(Frame& frame, std::vector<LayerObserver*>& observers) override;
    bool processPixel(int32_t x, int32_t y) override;
    bool finish(Frame& frame, std::vector<LayerObserver*>& observers) override;
    // The premultiplied copy of the source.
    LayerCopies layerCopies() const override { return LayerCopies{1, 0, 0}; }

private:
    std::string m_sourceLayerName;
    std::string m_tempLayerName;
    float m_threshold;
    Color m_background;
    ColorGroupCaches<1> m_groups;
    // The source is a custom-float layer: nothing to do.
    bool m_passThrough = false;
};

} // namespace zr
