/*
 * Rescales a layer's values by the value range of the instance, or of the whole image, that they
 * belong to. execute scans the frame twice: the first pass finds the instance behind each covered
 * texel and gathers its ranges, a step in between widens narrow ranges and joins them into the
 * image's, and the second pass writes the scaled texels to a separate output layer. The lookup
 * cache, range map and instance order are members that each run fills anew. The source layer is
 * replaced only after both passes, so an aborted run leaves it in the frame.
 */
#include "filters/shapenormalizationfilter.h"

#include <algorithm>
#include <cfloat>

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "frame/layercache.h"
#include "frame/layerviews.h"
#include "frame/linearlayer.h"
#include "frame/normalizedlayers.h"
#include "platform/log.h"
#include "scene/instance.h"
#include "tilerender/meshsearch.h"

namespace zr {

namespace {

constexpr const char* FILTER_NAME = "shape normalization filter";
constexpr float RANGE_FLOOR = 0.05f;

// Grows the pair just enough to take in lo and hi. From the empty pair (FLT_MAX, -FLT_MAX),
// folding in 0.2 and 0.2 gives (0.2, 0.2), and then 0.1 and 0.6 give (0.1, 0.6).
void fold(ValueRange& pair, float lo, float hi) {
    if (pair.first > lo)
        pair.first = lo;
    if (hi > pair.second)
        pair.second = hi;
}

} // namespace

ShapeNormalizationFilter::ShapeNormalizationFilter(const MeshSearch* meshSearch,
                                                   const std::string& sourceLayerName,
                                                   const std::string& depthLayerName,
                                                   bool rangeIsMinMax, bool outputPerChannel,
                                                   bool componentIsShape, bool normalizeAlpha,
                                                   const Region& renderRegion)
    : FrameCommand("Shape Normalization Filter", LOG_INFO, false), m_meshSearch(meshSearch),
      m_sourceLayerName(sourceLayerName), m_depthLayerName(depthLayerName),
      m_rangeIsMinMax(rangeIsMinMax), m_outputPerChannel(outputPerChannel),
      m_componentIsShape(componentIsShape), m_normalizeAlpha(normalizeAlpha), m_region(renderRegion) {}

ShapeNormalizationFilter::~ShapeNormalizationFilter() = default;

// Maps the pixel's centre and its box to UV space for the mesh search. The cache is made by
// execute, so a call before the first run returns null. With the region's corner at 0, pixel 3 of
// a width of 8 has its centre at 3.5 / 8 = 0.4375 and its box from 0.375 to 0.5.
const Instance* ShapeNormalizationFilter::lookupInstance(int32_t x, int32_t y, uint32_t width,
                                                         uint32_t height) {
    if (!m_meshSearch || !m_lookupCache)
        return nullptr;
    const float px = float(m_region.minX + x), py = float(m_region.minY + y);
    const float w = float(width), h = float(height);
    const Vec2<float> point((px + 0.5f) / w, (py + 0.5f) / h);
    const Vec2<float> boxMin(px / w, py / h);
    const Vec2<float> boxMax(px / w + 1.0f / w, py / h + 1.0f / h);
    MeshSearchElement hit{};
    if (!m_meshSearch->lookup(point, hit, *m_lookupCache, &boxMin, &boxMax))
        return nullptr;
    return hit.instance;
}

bool ShapeNormalizationFilter::execute(Frame& frame, std::vector<LayerObserver*>& observers,
                                       RenderIOInterface& io) {
    std::unique_ptr<CustomFloatLayer> colorView;
    CustomFloatLayer* source = nullptr;
    if (LayerT<Color>* color = frame.getColorLayer(m_sourceLayerName)) {
        colorView.reset(new CFFromColorLayer("temp", color));
        source = colorView.get();
    } else {
        source = frame.getCustomFloatLayer(m_sourceLayerName);
    }
    LayerT<float>* depth = frame.getFloatLayer(m_depthLayerName);
    if (!source || !depth) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Source layer %s not found in shape normalization filter",
                   m_sourceLayerName.c_str());
        return false;
    }
    const Resolution resolution = frame.getResolution();
    const int32_t width = int32_t(resolution.width), height = int32_t(resolution.height);
    const uint32_t n = source->getComponentCount();
    if (!colorView && !m_normalizeAlpha)
        warnOfValuesLeft(n);
    // The output bears the source's name but stays out of the frame for now: the second pass still
    // reads the source, and addLayer refuses a name that is taken.
    std::unique_ptr<LinearMemoryLayerCF> output(new LinearMemoryLayerCF(m_sourceLayerName, resolution, n));
    if (!output->hasStorage()) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Cannot create layer %s in %s", m_sourceLayerName.c_str(),
                   FILTER_NAME);
        return false;
    }
    // From here on an early return has to remove the observers again before the unique_ptr deletes
    // the output.
    output->addObservers(observers);
    m_lookupCache.reset(new MeshSearchCache{});
    m_instanceRanges.clear();
    m_instanceOrder.clear();

    const uint32_t budget = boundCacheBudget(192ull * resolution.width * n);
    LayerCacheGCT<float, 0> depthCache(depth, budget, FILTER_BLOCK_SHIFT);
    LayerCacheGCCFT<0> sourceCache(source, budget, FILTER_BLOCK_SHIFT);
    LayerCacheGCCFT<1> outputCache(output.get(), budget, FILTER_BLOCK_SHIFT);

    // Without min-max mode the lower end stays at 0 and values are divided by the maximum alone.
    // For values from 0.2 to 0.6, 0.4 becomes 0.4 / 0.6 = 0.67 then, but (0.4 - 0.2) / 0.4 = 0.5
    // in min-max mode.
    const float initialMin = m_rangeIsMinMax ? FLT_MAX : 0.0f;
    const size_t pairCount = m_outputPerChannel ? n : 1;
    const ValueRange empty(initialMin, -FLT_MAX);
    // With m_normalizeAlpha off, a layer of 8 components has indices 3 and 7 passed over in both
    // passes.
    auto counted = [this](uint32_t c) { return m_normalizeAlpha || c % 4 != 3; };
    std::vector<float> pixel(n);
    // Covered texels have a depth above 0; NaN counts as uncovered.
    auto covered = [&](int32_t x, int32_t y) { return depthCache.getPixel(x, y) > 0.0f; };

    for (int32_t y = 0; y < height; ++y) {
        io.setProgress(float(y) * 0.5f / float(height));
        for (int32_t x = 0; x < width; ++x) {
            if (!covered(x, y))
                continue;
            const Instance* instance = lookupInstance(x, y, resolution.width, resolution.height);
            // A covered texel without an instance adds to no range, not even the image's, though
            // the second pass still rescales it.
            if (!instance) {
                logMessage(LOG_DEBUG, FILTER_LOG_CHANNEL, "No instance found in sampled pixel %d, %d", x, y);
                continue;
            }
            auto found = m_instanceRanges.find(instance);
            if (found == m_instanceRanges.end()) {
                found = m_instanceRanges.emplace(instance, std::vector<ValueRange>(pairCount, empty)).first;
                // The map is sorted by pointer address, which can differ from run to run; this
                // list follows the scan instead.
                m_instanceOrder.push_back(instance);
            }
            std::vector<ValueRange>& pairs = found->second;
            const float* v = sourceCache.getPixel(x, y);
            float lo = initialMin, hi = -FLT_MAX;
            for (uint32_t c = 0; c < n; ++c) {
                if (!counted(c))
                    continue;
                if (m_rangeIsMinMax && v[c] <= lo)
                    lo = v[c];
                if (!(hi > v[c]))
                    hi = v[c];
                if (m_outputPerChannel) {
                    // Each channel folds in only its own value. Without the reset, a pixel of 0.9
                    // and 0.1 would carry the 0.9 into the second channel's maximum.
                    fold(pairs[c], lo, hi);
                    lo = initialMin;
                    hi = -FLT_MAX;
                }
            }
            if (!m_outputPerChannel)
                fold(pairs[0], lo, hi);
        }
        if (io.isAborted()) {
            output->removeObservers(observers);
            return false;
        }
    }

    std::vector<ValueRange> imageRanges(pairCount, empty);
    for (const Instance* instance : m_instanceOrder) {
        std::vector<ValueRange>& pairs = m_instanceRanges[instance];
        for (size_t i = 0; i < pairs.size(); ++i) {
            // A range of 0.50 to 0.52 becomes 0.50 to 0.55, so 0.52 comes out as 0.4 instead of 1.
            // The image ranges are joined from the widened ones, so the image's maximum can be an
            // end that no texel reaches.
            if (pairs[i].second - pairs[i].first < RANGE_FLOOR)
                pairs[i].second = pairs[i].first + RANGE_FLOOR;
            if (m_rangeIsMinMax && pairs[i].first < imageRanges[i].first)
                imageRanges[i].first = pairs[i].first;
            if (pairs[i].second > imageRanges[i].second)
                imageRanges[i].second = pairs[i].second;
        }
    }

    for (int32_t y = 0; y < height; ++y) {
        io.setProgress(0.5f + float(y) * 0.5f / float(height));
        for (int32_t x = 0; x < width; ++x) {
            if (!covered(x, y)) {
                float* out = outputCache.getPixel(x, y);
                std::fill(out, out + n, 0.0f);
                continue;
            }
            // The image range also serves covered texels whose lookup finds nothing. They were not
            // measured, so their results can leave 0 to 1: with a range of 0.2 to 0.6, a value of
            // 0.8 gives 1.5.
            const std::vector<ValueRange>* ranges = &imageRanges;
            if (m_componentIsShape) {
                auto found = m_instanceRanges.find(lookupInstance(x, y, resolution.width, resolution.height));
                if (found != m_instanceRanges.end())
                    ranges = &found->second;
            }
            const float* v = sourceCache.getPixel(x, y);
            for (uint32_t c = 0; c < n; ++c) {
                if (!counted(c)) {
                    pixel[c] = v[c];
                    continue;
                }
                const ValueRange& r = (*ranges)[m_outputPerChannel ? c : 0];
                // The ends can still be equal after widening: near 10000000 neighbouring floats
                // are 1 apart, so adding 0.05 changes nothing. The result is then 1 instead of a
                // division by zero.
                pixel[c] = r.second == r.first ? 1.0f : (v[c] - r.first) / (r.second - r.first);
            }
            std::copy(pixel.begin(), pixel.end(), outputCache.getPixel(x, y));
        }
        if (io.isAborted()) {
            outputCache.clear();
            output->removeObservers(observers);
            return false;
        }
    }

    // The source's cache and the colour view are let go before deleteLayer frees the layer they
    // were built on. The deletion in turn has to come before addLayer, which would otherwise
    // refuse the released output and leave it without an owner.
    depthCache.clear();
    sourceCache.clear();
    outputCache.flush();
    colorView.reset();
    frame.deleteLayer(m_sourceLayerName);
    frame.addLayer(output.release());
    storeMinMaxData(frame, imageRanges);
    markNormalizedLayer(frame, m_sourceLayerName);
    return true;
}

// A failed insert means that an earlier run has already warned about this name; layers of fewer
// than four values return before the insert. Values are counted from 1, so 12 components are
// listed as 4, 8 and 12.
void ShapeNormalizationFilter::warnOfValuesLeft(uint32_t components) {
    if (components < 4 || (m_warned && !m_warned->insert(m_sourceLayerName).second))
        return;
    // A wide layer's fourth values are values like the others, not coverage.
    std::string values;
    const uint32_t left = components / 4;
    for (uint32_t k = 1; k <= left; ++k)
        values += (k == 1 ? "" : k == left ? " and " : ", ") + std::to_string(4 * k);
    logMessage(LOG_WARNING, FILTER_LOG_CHANNEL, "normalizeAlpha is off: value%s %s of %s %s left as %s",
               left > 1 ? "s" : "", values.c_str(), m_sourceLayerName.c_str(), left > 1 ? "are" : "is",
               left > 1 ? "they are" : "it is");
}

// Has to run after the widening, so that the stored ranges are the ones the texels were divided
// by. The frame takes ownership of the built object.
void ShapeNormalizationFilter::storeMinMaxData(Frame& frame, const std::vector<ValueRange>& imageRanges) {
    MinMaxMeasurement measurement;
    measurement.imageRanges = imageRanges;
    for (const Instance* instance : m_instanceOrder)
        measurement.instanceRanges.emplace_back(instance->getName(), m_instanceRanges[instance]);
    measurement.componentIsShape = m_componentIsShape;
    measurement.normalizeAlpha = m_normalizeAlpha;
    frame.setData("MinMaxData", buildMinMaxData(measurement));
}

} // namespace zr
