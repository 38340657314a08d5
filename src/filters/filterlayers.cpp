/*
 * Sets up what a filter needs before it touches a pixel: cache sizes in bytes, a temporary layer
 * registered with the frame, and paired read and write caches over source and temporary layer.
 * openCoveredSource looks up the coverage layer first and then hands over to openBesideSource,
 * which picks the layer kind, adds the temporary layer through addChecked and opens the groups.
 * Failures are passed up as null or false. The frame owns the layers it accepted, while the caches
 * and views belong to the caller's groups and point into those layers.
 */
#include "filters/filterlayers.h"

#include <algorithm>

#include "frame/layerviews.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr uint64_t MIN_BUDGET = 5000000;
constexpr uint64_t MAX_BUDGET = 100000000;
constexpr int TILE = 64;

// Adds the layer when it has storage; the frame's layer of that name cast by
// `find` comes back, or null.
template <class L, class Find>
auto addChecked(Frame& frame, L* layer, const char* filterName, Find find)
    -> decltype(find(frame)) {
    // Holding the layer here means that the early return below deletes it.
    std::unique_ptr<L> owned(layer);
    if (!owned->hasStorage()) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Cannot create layer %s in %s",
                   owned->getName().c_str(), filterName);
        return nullptr;
    }
    // Ownership passes to the frame only when addLayer accepts the layer. After a refusal the new
    // layer is deleted on return, and the lookup below can then yield a layer that already had
    // this name and kind.
    if (frame.addLayer(owned.get()))
        owned.release();
    return find(frame);
}

} // namespace

uint32_t boundCacheBudget(uint64_t bytes) {
    return static_cast<uint32_t>(std::min(std::max(bytes, MIN_BUDGET), MAX_BUDGET));
}

uint32_t colorCacheBudget(uint32_t width) {
    // Width 4096 gives 4096 * 3 * 64 * 16 = 12,582,912 bytes; width 1024 gives 3,145,728, which is
    // raised to 5,000,000. The product is formed in 64 bits so that a huge width reaches the upper
    // bound instead of wrapping.
    return boundCacheBudget(uint64_t(width) * 3u * 64u * 16u);
}

uint32_t floatRowsBudget(uint32_t width, uint32_t blockRows, uint32_t atLeast) {
    // The extra block takes in a partly filled last column: width 100 gives 1 + 1 = 2. An exact
    // multiple gets one to spare, so 128 gives 3.
    const uint64_t blocksAcross = (uint64_t(width) >> FILTER_BLOCK_SHIFT) + 1;
    const uint64_t blockBytes = uint64_t(sizeof(float)) << (2 * FILTER_BLOCK_SHIFT);
    // The bounds are applied last, so an atLeast above 100,000,000 is still cut to that.
    return boundCacheBudget(std::max<uint64_t>(blocksAcross * blockRows * blockBytes, atLeast));
}

LayerT<Color>* addTemporaryColorLayer(Frame& frame, const std::string& name,
                                      const char* filterName) {
    return addChecked(frame,
                      new TiledMemoryLayerT<Color>(name, frame.getResolution(), Vec2<int>(TILE, TILE)),
                      filterName, [&](Frame& f) { return f.getColorLayer(name); });
}

LayerT<float>* addTemporaryFloatLayer(Frame& frame, const std::string& name,
                                      const char* filterName) {
    return addChecked(frame,
                      new TiledMemoryLayerT<float>(name, frame.getResolution(), Vec2<int>(TILE, TILE)),
                      filterName, [&](Frame& f) { return f.getFloatLayer(name); });
}

CustomFloatLayer* addTemporaryCustomFloatLayer(Frame& frame, const std::string& name,
                                               uint32_t componentCount, const char* filterName) {
    return addChecked(frame, new LinearMemoryLayerCF(name, frame.getResolution(), componentCount),
                      filterName, [&](Frame& f) { return f.getCustomFloatLayer(name); });
}

template <int TargetMode>
void ColorGroupCaches<TargetMode>::open(CustomFloatLayer* source, CustomFloatLayer* target,
                                        uint32_t budget) {
    // Caches from an earlier open must go before their views, which release takes care of.
    release();
    const uint32_t groups = colorGroupCount(source->getComponentCount());
    for (uint32_t g = 0; g < groups; ++g) {
        // Six components make two groups, starting at components 0 and 4. Each cache keeps a raw
        // pointer to its view; the views are separate heap objects, so growth of m_views does not
        // move them.
        m_views.emplace_back(new ColorFromCFLayer("temp", source, 4 * g));
        m_sources.emplace_back(new SourceCache(m_views.back().get(), budget, FILTER_BLOCK_SHIFT));
        m_views.emplace_back(new ColorFromCFLayerRW("temp", target, 4 * g));
        m_targets.emplace_back(new TargetCache(m_views.back().get(), budget, FILTER_BLOCK_SHIFT));
    }
}

template <int TargetMode>
Layer* openBesideSource(Frame& frame, const std::string& sourceName, const std::string& tempName,
                        const char* filterName, ColorGroupCaches<TargetMode>& groups) {
    // The budget applies to each cache, not to the whole set: eight components open two groups,
    // hence four caches of this size.
    const uint32_t budget = colorCacheBudget(frame.getResolution().width);
    if (LayerT<Color>* source = frame.getColorLayer(sourceName)) {
        LayerT<Color>* target = addTemporaryColorLayer(frame, tempName, filterName);
        if (target)
            groups.open(source, target, budget);
        return target;
    }
    CustomFloatLayer* source = frame.getCustomFloatLayer(sourceName);
    if (!source) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Source layer %s not found in %s", sourceName.c_str(),
                   filterName);
        return nullptr;
    }
    CustomFloatLayer* target =
        addTemporaryCustomFloatLayer(frame, tempName, source->getComponentCount(), filterName);
    if (target)
        groups.open(source, target, budget);
    return target;
}

template <int TargetMode>
bool openCoveredSource(Frame& frame, const std::string& sourceName, const std::string& tempName,
                       const char* filterName, ColorGroupCaches<TargetMode>& groups, CoveredSource& out) {
    // Checked before anything is created, so a frame without coverage gains no temporary layer.
    out.coverage = frame.getFloatLayer("Z");
    if (!out.coverage) {
        logMessage(LOG_ERROR, FILTER_LOG_CHANNEL, "Source Z layer not found in %s", filterName);
        return false;
    }
    out.temp = openBesideSource(frame, sourceName, tempName, filterName, groups);
    const Resolution resolution = frame.getResolution();
    out.width = int32_t(resolution.width);
    out.height = int32_t(resolution.height);
    out.budget = colorCacheBudget(resolution.width);
    return out.temp != nullptr;
}

// The template bodies are visible only here, so a filter using another TargetMode needs its own
// instantiations in this list to link.
template class ColorGroupCaches<1>;
template class ColorGroupCaches<2>;
template Layer* openBesideSource<1>(Frame&, const std::string&, const std::string&, const char*,
                                    ColorGroupCaches<1>&);
template Layer* openBesideSource<2>(Frame&, const std::string&, const std::string&, const char*,
                                    ColorGroupCaches<2>&);
template bool openCoveredSource<1>(Frame&, const std::string&, const std::string&, const char*,
                                   ColorGroupCaches<1>&, CoveredSource&);
template bool openCoveredSource<2>(Frame&, const std::string&, const std::string&, const char*,
                                   ColorGroupCaches<2>&, CoveredSource&);

} // namespace zr
