// Takes a known background colour out of a layer's colours: where alpha a
// lies above the threshold, each colour channel c becomes
// (c - background * (1 - a)) / a.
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

    // The source is a colour layer or a custom-float layer filtered four
    // components at a time.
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
};

} // namespace zr
