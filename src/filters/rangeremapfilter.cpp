/*
 * Stretches the values of a colour layer in place, in two passes over the pixels. Preparation
 * measures the colour and alpha extremes of the whole layer and derives one linear mapping for
 * each; the per-pixel step then applies them. Both passes go through the same cache, which
 * finishing flushes and drops. Preparation must therefore succeed before any pixel is processed,
 * since it creates the cache and sets the mappings.
 */
#include "filters/rangeremapfilter.h"

#include <algorithm>
#include <cfloat>

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "platform/log.h"

namespace zr {

RangeRemapFilter::RangeRemapFilter(const std::string& layerName, float newRangeMin,
                                   float newRangeMax, bool remapRGB, bool remapAlpha)
    : m_layerName(layerName), m_newRangeMin(newRangeMin), m_newRangeMax(newRangeMax),
      m_remapRGB(remapRGB), m_remapAlpha(remapAlpha) {}

RangeRemapFilter::~RangeRemapFilter() {
    if (m_cache)
        m_cache->clear();
}

// Returns the identity (base 0, offset 0, scale 1) when there is nothing to stretch, so the pixel
// step needs no switch of its own. For a measured range of 2 to 6 and a new range of 0 to 1, the
// offset is -2 and the scale 0.25, which maps 3 to 0.25.
RangeRemapFilter::Mapping RangeRemapFilter::mappingFor(bool on, float minimum, float maximum,
                                                       const char* rangeName) const {
    Mapping mapping;
    if (!on)
        return mapping;
    // A constant layer or an empty frame has no range to stretch; dividing
    // by it would leave infinities or NaN in the layer.
    if (!(maximum > minimum)) {
        logMessage(LOG_WARNING, FILTER_LOG_CHANNEL, "Range remap filter: empty %s range, values kept",
                   rangeName);
        return mapping;
    }
    mapping.base = m_newRangeMin;
    mapping.offset = -minimum;
    mapping.scale = (m_newRangeMax - m_newRangeMin) / (maximum - minimum);
    return mapping;
}

bool RangeRemapFilter::prepare(Frame& frame, std::vector<LayerObserver*>& observers) {
    LayerT<Color>* layer = frame.getColorLayer(m_layerName);
    if (!layer)
        return false;
    const Resolution resolution = frame.getResolution();
    m_cache.reset(new LayerCacheGCT<Color, 2>(layer, colorCacheBudget(resolution.width),
                                              FILTER_BLOCK_SHIFT));
    // The extremes start reversed so that the first pixel replaces them. In a frame without pixels
    // they stay reversed, which the mapping treats as an empty range.
    float colorMin = FLT_MAX, colorMax = -FLT_MAX;
    float alphaMin = FLT_MAX, alphaMax = -FLT_MAX;
    for (int32_t y = 0; y < int32_t(resolution.height); ++y) {
        for (int32_t x = 0; x < int32_t(resolution.width); ++x) {
            const Color& c = m_cache->getPixel(x, y);
            colorMin = std::min({colorMin, c.r, c.g, c.b});
            colorMax = std::max({colorMax, c.r, c.g, c.b});
            alphaMin = std::min(alphaMin, c.a);
            alphaMax = std::max(alphaMax, c.a);
        }
    }
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Initialising range remap filter...");
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Found rgb range         : [%2.4f - %2.4f]", colorMin, colorMax);
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Found alpha range       : [%2.4f - %2.4f]", alphaMin, alphaMax);
    m_color = mappingFor(m_remapRGB, colorMin, colorMax, "rgb");
    m_alpha = mappingFor(m_remapAlpha, alphaMin, alphaMax, "alpha");
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Calculated rgb scale    : %f", m_color.scale);
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Calculated rgb offset   : %f", m_color.offset);
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Calculated alpha scale  : %f", m_alpha.scale);
    logMessage(LOG_INFO, FILTER_LOG_CHANNEL, "Calculated alpha offset : %f", m_alpha.offset);
    // No temporary layer is made, so the observers go on the layer itself.
    layer->addObservers(observers);
    return true;
}

bool RangeRemapFilter::processPixel(int32_t x, int32_t y) {
    // The reference points into the cached block, so the assignments below change the cache and
    // reach the layer with the flush.
    Color& c = m_cache->getPixel(x, y);
    c.r = m_color.apply(c.r);
    c.g = m_color.apply(c.g);
    c.b = m_color.apply(c.b);
    c.a = m_alpha.apply(c.a);
    return true;
}

bool RangeRemapFilter::finish(Frame&, std::vector<LayerObserver*>&) {
    m_cache->flush();
    // Dropping the cache after the flush leaves the destructor nothing to clear.
    m_cache.reset();
    return true;
}

} // namespace zr
