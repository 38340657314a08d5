/*
 * Removes a known background colour from a layer's colour groups, working on a temporary copy.
 * Preparation opens the copy beside the source and registers the observers on it; each pixel is
 * then read from the source and written to the copy, which finally takes over the source's name.
 * For a custom-float layer a flag set in preparation skips both the copy and the swap.
 */
#include "filters/premultiplyfilter.h"

#include "frame/frame.h"

namespace zr {

namespace {
constexpr const char* FILTER_NAME = "premultiply filter";
}

PremultiplyFilter::PremultiplyFilter(const std::string& sourceLayerName, float alphaThreshold,
                                     const Color& background)
    : m_sourceLayerName(sourceLayerName), m_tempLayerName(sourceLayerName + "_premultiply"),
      m_threshold(alphaThreshold), m_background(background) {}

bool PremultiplyFilter::prepare(Frame& frame, std::vector<LayerObserver*>& observers) {
    CustomFloatLayer* wide =
        frame.getColorLayer(m_sourceLayerName) ? nullptr : frame.getCustomFloatLayer(m_sourceLayerName);
    m_passThrough = wide != nullptr;
    if (m_passThrough) {
        // The layer stays the result, observed as a filtered copy would be.
        wide->addObservers(observers);
        return true;
    }
    Layer* temp = openBesideSource(frame, m_sourceLayerName, m_tempLayerName, FILTER_NAME, m_groups);
    if (!temp)
        return false;
    temp->addObservers(observers);
    return true;
}

bool PremultiplyFilter::processPixel(int32_t x, int32_t y) {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        Color c = m_groups.source(g).getPixel(x, y);
        const float a = c.a;
        // A NaN alpha fails the comparison and keeps the pixel.
        if (a > m_threshold) {
            // With background 0.2, alpha 0.5 and colour 0.6 the result is (0.6 - 0.1) / 0.5 = 1.
            // Alpha itself is kept. A threshold of zero or more keeps the divisor above zero.
            const float rest = 1.0f - a;
            c.r = (c.r - m_background.r * rest) / a;
            c.g = (c.g - m_background.g * rest) / a;
            c.b = (c.b - m_background.b * rest) / a;
        }
        m_groups.target(g).getPixel(x, y) = c;
    }
    return true;
}

bool PremultiplyFilter::finish(Frame& frame, std::vector<LayerObserver*>&) {
    if (m_passThrough)
        return true;
    // The groups finish while both layers still exist under their own names; the source then goes
    // first to free its name for the copy.
    m_groups.finish();
    frame.deleteLayer(m_sourceLayerName);
    frame.renameLayer(m_tempLayerName, m_sourceLayerName);
    m_groups.release();
    return true;
}

} // namespace zr
