// Stretches a colour layer linearly so that its values fill a new range:
// one range shared by red, green and blue, another for alpha.
#pragma once

#include <memory>
#include <string>

#include "filters/postfilter.h"
#include "frame/layercache.h"

namespace zr {

class RangeRemapFilter : public PostFilter {
public:
    RangeRemapFilter(const std::string& layerName, float newRangeMin, float newRangeMax,
                     bool remapRGB, bool remapAlpha);
    // Blocks of a run that stopped before finish are not written back.
    ~RangeRemapFilter() override;

    // Measures the layer's colour and alpha ranges and logs them with the
    // scales and offsets. A switched-on range maps v to
    // newRangeMin + (v + offset) * scale; a switched-off or empty one (the
    // maximum not above the minimum) keeps the values.
    bool prepare(Frame& frame, std::vector<LayerObserver*>& observers) override;
    bool processPixel(int32_t x, int32_t y) override;
    bool finish(Frame& frame, std::vector<LayerObserver*>& observers) override;

private:
    struct Mapping {
        float base = 0.0f;
        float offset = 0.0f;
        float scale = 1.0f;
        float apply(float v) const { return base + (v + offset) * scale; }
    };
    Mapping mappingFor(bool on, float minimum, float maximum, const char* rangeName) const;

    std::string m_layerName;
    float m_newRangeMin;
    float m_newRangeMax;
    bool m_remapRGB;
    bool m_remapAlpha;
    Mapping m_color;
    Mapping m_alpha;
    std::unique_ptr<LayerCacheGCT<Color, 2>> m_cache;
};

} // namespace zr
