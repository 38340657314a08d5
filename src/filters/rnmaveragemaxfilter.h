// Reduces the three basis colours of an RNM layer (components 0-3, 4-7,
// 8-11) to one shared colour, scaled so that its largest colour channel is
// 1, and the three basis intensities.
#pragma once

#include <memory>
#include <string>

#include "filters/postfilter.h"
#include "frame/layercache.h"

namespace zr {

class RNMAverageMaxFilter : public PostFilter {
public:
    explicit RNMAverageMaxFilter(const std::string& sourceLayerName);
    ~RNMAverageMaxFilter() override;

    // The source must be a custom-float layer; a colour layer of the name
    // does not qualify.
    bool prepare(Frame& frame, std::vector<LayerObserver*>& observers) override;
    // Components 0-3: the mean of the basis colours divided by its largest
    // colour channel (unless that is within 1e-7 of 0); 4-6: each basis
    // colour's largest colour channel; 7: 1. Components 8 on are not
    // written.
    bool processPixel(int32_t x, int32_t y) override;
    bool finish(Frame& frame, std::vector<LayerObserver*>& observers) override;
    // The reduced copy of the source, of as many components.
    LayerCopies layerCopies() const override { return LayerCopies{1, 0, 0}; }

private:
    void release();

    std::string m_sourceLayerName;
    std::string m_tempLayerName;
    std::unique_ptr<LayerT<Color>> m_sourceViews[3];
    std::unique_ptr<LayerT<Color>> m_targetViews[2];
    std::unique_ptr<LayerCacheGCT<Color, 0>> m_sources[3];
    std::unique_ptr<LayerCacheGCT<Color, 1>> m_targets[2];
};

} // namespace zr
