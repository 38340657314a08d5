/*
 * Condenses three basis colours into one shared colour and three intensities, written to a
 * temporary layer with as many components as the source. Preparation lays four-component colour
 * views over both layers, three for reading and two for writing, and puts a cache on each view.
 * Every pixel is computed through these caches. Finishing writes the targets back, swaps the
 * temporary layer in under the source's name and frees the caches and views.
 */
#include "filters/rnmaveragemaxfilter.h"

#include <algorithm>
#include <cmath>

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "frame/layerviews.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr const char* FILTER_NAME = "RNM Average/Max filter";

float largestColorChannel(const Color& c) { return std::max(std::max(c.r, c.g), c.b); }

} // namespace

RNMAverageMaxFilter::RNMAverageMaxFilter(const std::string& sourceLayerName)
    : m_sourceLayerName(sourceLayerName), m_tempLayerName(sourceLayerName + "_rnmaveragemax") {}

// A run that stopped before finish leaves its blocks unwritten.
RNMAverageMaxFilter::~RNMAverageMaxFilter() {
    // The check for null covers a run that finished, where the caches are already gone, and one
    // whose preparation failed before creating them.
    for (auto& cache : m_targets)
        if (cache)
            cache->clear();
    release();
}

bool RNMAverageMaxFilter::prepare(Frame& frame, std::vector<LayerObserver*>& observers) {
    CustomFloatLayer* source = frame.getCustomFloatLayer(m_sourceLayerName);
    if (!source) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Source layer %s not found in RNM Average/Max filter",
                   m_sourceLayerName.c_str());
        return false;
    }
    CustomFloatLayer* target = addTemporaryCustomFloatLayer(
        frame, m_tempLayerName, source->getComponentCount(), FILTER_NAME);
    if (!target)
        return false;
    const uint32_t budget = colorCacheBudget(frame.getResolution().width);
    for (uint32_t g = 0; g < 3; ++g) {
        m_sourceViews[g].reset(new ColorFromCFLayer("temp", source, 4 * g));
        m_sources[g].reset(new LayerCacheGCT<Color, 0>(m_sourceViews[g].get(), budget, FILTER_BLOCK_SHIFT));
        // The result fills only eight components, so two target views are enough for the three
        // source views.
        if (g < 2) {
            m_targetViews[g].reset(new ColorFromCFLayerRW("temp", target, 4 * g));
            m_targets[g].reset(
                new LayerCacheGCT<Color, 1>(m_targetViews[g].get(), budget, FILTER_BLOCK_SHIFT));
        }
    }
    target->addObservers(observers);
    return true;
}

bool RNMAverageMaxFilter::processPixel(int32_t x, int32_t y) {
    const Color c0 = m_sources[0]->getPixel(x, y);
    const Color c1 = m_sources[1]->getPixel(x, y);
    const Color c2 = m_sources[2]->getPixel(x, y);
    Color mean((c0.r + c1.r + c2.r) / 3.0f, (c0.g + c1.g + c2.g) / 3.0f,
               (c0.b + c1.b + c2.b) / 3.0f, (c0.a + c1.a + c2.a) / 3.0f);
    // A mean of (0.4, 0.2, 0.1) with alpha 1 has the largest channel 0.4 and becomes (1, 0.5,
    // 0.25) with alpha 2.5, as alpha is divided too. A mean whose largest channel is almost zero
    // is stored undivided, which avoids huge or infinite values.
    const float m = largestColorChannel(mean);
    if (std::fabs(m) > 1e-7f) {
        mean.r /= m;
        mean.g /= m;
        mean.b /= m;
        mean.a /= m;
    }
    m_targets[0]->getPixel(x, y) = mean;
    // The intensities come from the separate basis colours, not from the mean, so they keep the
    // differences between the three directions that the shared colour loses.
    m_targets[1]->getPixel(x, y) =
        Color(largestColorChannel(c0), largestColorChannel(c1), largestColorChannel(c2), 1.0f);
    return true;
}

bool RNMAverageMaxFilter::finish(Frame& frame, std::vector<LayerObserver*>&) {
    // The source caches are emptied and the targets written back before the source layer, which
    // the source views refer to, is deleted.
    for (auto& cache : m_sources)
        cache->clear();
    for (auto& cache : m_targets)
        cache->flush();
    frame.deleteLayer(m_sourceLayerName);
    frame.renameLayer(m_tempLayerName, m_sourceLayerName);
    release();
    return true;
}

void RNMAverageMaxFilter::release() {
    // Caches go before the views they were built on. Resetting an empty pointer does nothing, so
    // this also works after a partial preparation and when the destructor calls it again after
    // finishing.
    for (auto& cache : m_sources)
        cache.reset();
    for (auto& cache : m_targets)
        cache.reset();
    for (auto& view : m_sourceViews)
        view.reset();
    for (auto& view : m_targetViews)
        view.reset();
}

} // namespace zr
