// What the frame filters share: cache budgets, the temporary layers they
// write beside their source, and the colour channel groups through which a
// colour or custom-float layer is filtered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/layercache.h"

namespace zr {

// Every filter cache works in blocks of 64 x 64 pixels.
constexpr uint32_t FILTER_BLOCK_SHIFT = 6;
// The filters log on the general channel, the post-filter loop on channel 3.
constexpr int FILTER_LOG_CHANNEL = 6;

// The bytes clamped to 5,000,000 .. 100,000,000.
uint32_t boundCacheBudget(uint64_t bytes);
// Three rows of 64 x 64 colour blocks across the width, bounded.
uint32_t colorCacheBudget(uint32_t width);
// The bytes of float blocks covering `blockRows` rows of blocks across the
// width, never less than `atLeast`, bounded as above.
uint32_t floatRowsBudget(uint32_t width, uint32_t blockRows, uint32_t atLeast);

// Temporary layers at the frame's resolution, added to the frame under
// `name`, then looked up again. A layer that got no storage would silently
// keep nothing: it is deleted, not added, and "Cannot create layer <name> in
// <filterName>" is logged. Null also when the name is taken by a layer of
// another kind (the new layer is then deleted).
LayerT<Color>* addTemporaryColorLayer(Frame& frame, const std::string& name,
                                      const char* filterName);
LayerT<float>* addTemporaryFloatLayer(Frame& frame, const std::string& name,
                                      const char* filterName);
CustomFloatLayer* addTemporaryCustomFloatLayer(Frame& frame, const std::string& name,
                                               uint32_t componentCount, const char* filterName);

// The colour channel groups of a source and its temporary layer: a colour
// layer is one group; a custom-float layer of N components is ceil(N / 4)
// groups, each seen through "temp" colour views from component 4g. The
// source caches only read; the target caches work in TargetMode.
template <int TargetMode>
class ColorGroupCaches {
public:
    using SourceCache = LayerCacheGCT<Color, 0>;
    using TargetCache = LayerCacheGCT<Color, TargetMode>;

    ColorGroupCaches() = default;
    // A run that stopped early leaves its blocks unwritten: the layers they
    // belong to may be gone by the time the filter is destroyed.
    ~ColorGroupCaches() { discard(); }
    ColorGroupCaches(const ColorGroupCaches&) = delete;
    ColorGroupCaches& operator=(const ColorGroupCaches&) = delete;

    void open(LayerT<Color>* source, LayerT<Color>* target, uint32_t budget) {
        release();
        m_sources.emplace_back(new SourceCache(source, budget, FILTER_BLOCK_SHIFT));
        m_targets.emplace_back(new TargetCache(target, budget, FILTER_BLOCK_SHIFT));
    }
    void open(CustomFloatLayer* source, CustomFloatLayer* target, uint32_t budget);

    size_t size() const { return m_sources.size(); }
    SourceCache& source(size_t group) { return *m_sources[group]; }
    TargetCache& target(size_t group) { return *m_targets[group]; }

    // Drops the source blocks and writes the target blocks into the
    // temporary layer.
    void finish() {
        for (auto& cache : m_sources)
            cache->clear();
        for (auto& cache : m_targets)
            cache->flush();
    }
    // Drops every block unwritten, then deletes the caches and views.
    void discard() {
        for (auto& cache : m_sources)
            cache->clear();
        for (auto& cache : m_targets)
            cache->clear();
        release();
    }
    // Deletes the caches (writing caches write back first), then the views
    // they stand on.
    void release() {
        m_sources.clear();
        m_targets.clear();
        m_views.clear();
    }

private:
    std::vector<std::unique_ptr<SourceCache>> m_sources;
    std::vector<std::unique_ptr<TargetCache>> m_targets;
    std::vector<std::unique_ptr<LayerT<Color>>> m_views;
};

// Finds the source (a colour layer, else a custom-float layer), adds its
// temporary layer beside it (a tiled colour layer, or a linear custom-float
// layer of as many components) and opens the groups over both with the
// colour budget of the frame's width. Null when the source is missing
// ("Source layer <name> not found in <filterName>") or the temporary layer
// cannot be made.
template <int TargetMode>
Layer* openBesideSource(Frame& frame, const std::string& sourceName, const std::string& tempName,
                        const char* filterName, ColorGroupCaches<TargetMode>& groups);

// What the filters of baked frames work with: the coverage layer "Z" (0 or
// more: covered), the temporary layer, the frame's size and colour budget.
struct CoveredSource {
    LayerT<float>* coverage = nullptr;
    Layer* temp = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t budget = 0;
};

// Finds "Z" (else "Source Z layer not found in <filterName>") and then opens
// the groups as openBesideSource does; false when either fails.
template <int TargetMode>
bool openCoveredSource(Frame& frame, const std::string& sourceName, const std::string& tempName,
                       const char* filterName, ColorGroupCaches<TargetMode>& groups, CoveredSource& out);

// The number of colour groups of a custom-float layer of n components.
inline uint32_t colorGroupCount(uint32_t components) { return (components + 3) / 4; }

// Luminance weights of the filters' brightness comparisons.
inline float filterLuminance(const Color& c) {
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

extern template class ColorGroupCaches<1>;
extern template class ColorGroupCaches<2>;

} // namespace zr
