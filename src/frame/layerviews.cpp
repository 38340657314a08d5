/*
 * Converts pixel blocks between layouts so that layers of one kind can be read, and through the RW
 * classes also written, as another kind. A supported transfer checks the region, then works
 * through a temporary packed block of the region's size; the caller's stride matters only when
 * components move between that block and the caller's buffer. Reads fetch from the presented
 * layers first and rearrange afterwards. Pastes rearrange first and store last, with a preceding
 * read where the view may cover only some of the source's components. No pixels are kept between
 * calls.
 */
#include "frame/layerviews.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace zr {

namespace {

constexpr int LOG_CHANNEL = 6;

// Region extents as non-negative 64-bit counts, for sizing temporary blocks.
int64_t extentX(const Region& r) { return std::max<int64_t>(0, int64_t(r.maxX) - r.minX); }
// Widening before the subtraction keeps it from overflowing 32 bits, and an inverted region counts
// as 0, so the block sizes computed from these extents are never negative.
int64_t extentY(const Region& r) { return std::max<int64_t>(0, int64_t(r.maxY) - r.minY); }

// Runs while the base class is being built, before the constructor moves the list into m_layers,
// so the list is still full here.
Resolution resolutionOfFirst(const std::vector<LayerT<float>*>& layers) {
    if (layers.empty() || !layers.front())
        return Resolution();
    return Resolution(layers.front()->width, layers.front()->height);
}

Resolution resolutionOf(const Layer* layer) {
    return layer ? Resolution(layer->width, layer->height) : Resolution();
}

} // namespace

// --- CFFromFloatLayerRW

CFFromFloatLayerRW::CFFromFloatLayerRW(const std::string& name,
                                       std::vector<LayerT<float>*> layers)
    : CustomFloatLayer(name, resolutionOfFirst(layers), static_cast<uint32_t>(layers.size())),
      m_layers(std::move(layers)) {}

// Fetches one packed plane per channel, then interleaves the planes into the caller's buffer. For
// a 3 x 2 region of 2 channels, channel 1's plane starts at float 6.
void CFFromFloatLayerRW::readRegion(const Region& region, float* pixels, int32_t stride) {
    if (!checkRegion(region))
        return;
    const int64_t w = extentX(region), h = extentY(region), n = m_componentCount;
    const int64_t s = resolveStride(region, stride);
    // The zero fill decides what a channel reads as when its layer returns without storing
    // anything, as a linear layer without storage does.
    std::vector<float> planes(static_cast<size_t>(w * h * n), 0.0f);
    for (int64_t c = 0; c < n; ++c)
        m_layers[c]->readRegion(region, planes.data() + c * w * h, PACKED_STRIDE);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // p counts pixels in a packed plane, q in the caller's buffer. With w = 3 and s = 5,
            // pixel (1, 1) has p = 4 and q = 6; of 2 channels, channel 1 goes from planes[10] to
            // pixels[13].
            const int64_t p = y * w + x, q = y * s + x;
            for (int64_t c = 0; c < n; ++c)
                pixels[q * n + c] = planes[c * w * h + p];
        }
}

// The reverse of readRegion: all planes are filled before the first channel is stored, then the
// channels are pasted one after another in list order.
void CFFromFloatLayerRW::pasteRegion(const Region& region, const float* pixels, int32_t stride) {
    if (!checkRegion(region))
        return;
    const int64_t w = extentX(region), h = extentY(region), n = m_componentCount;
    const int64_t s = resolveStride(region, stride);
    std::vector<float> planes(static_cast<size_t>(w * h * n), 0.0f);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t p = y * w + x, q = y * s + x;
            for (int64_t c = 0; c < n; ++c)
                planes[c * w * h + p] = pixels[q * n + c];
        }
    // Each channel layer notifies its own observers with its plane.
    for (int64_t c = 0; c < n; ++c)
        m_layers[c]->pasteRegion(region, planes.data() + c * w * h, PACKED_STRIDE);
}

// --- ColorFromCFLayer

ColorFromCFLayer::ColorFromCFLayer(const std::string& name, CustomFloatLayer* source,
                                   uint32_t firstComponent)
    : LayerT<Color>(name, resolutionOf(source)), m_source(source),
      m_firstComponent(firstComponent) {}

// The refusal shows only in the log; the call returns normally.
void ColorFromCFLayer::pasteRegion(const Region&, const Color*, int32_t) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "ColorFromCFLayer.pasteRegion not implemented");
    logMessage(LOG_DEBUG, LOG_CHANNEL, "Use ColorFromCFLayerRW instead");
}

void ColorFromCFLayer::readRegion(const Region& region, Color* pixels, int32_t stride) {
    if (!checkRegion(region))
        return;
    const int64_t w = extentX(region), h = extentY(region);
    const int64_t n = m_source->getComponentCount();
    const int64_t s = resolveStride(region, stride);
    // Held in 64 bits so that f + 3 cannot wrap, even for a first component near the top of the
    // 32-bit range.
    const int64_t f = m_firstComponent;
    std::vector<float> block(static_cast<size_t>(w * h * n), 0.0f);
    m_source->readRegion(region, block.data(), PACKED_STRIDE);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const float* t = block.data() + (y * w + x) * n;
            Color& out = pixels[y * s + x];
            // Each component is tested on its own, so a view may run past the source's end. With n
            // = 5 and f = 3, r and g come from t[3] and t[4], b is 0 and a is 1.
            out.r = f < n ? t[f] : 0.0f;
            out.g = f + 1 < n ? t[f + 1] : 0.0f;
            out.b = f + 2 < n ? t[f + 2] : 0.0f;
            out.a = f + 3 < n ? t[f + 3] : 1.0f;
        }
}

// --- ColorFromCFLayerRW

ColorFromCFLayerRW::ColorFromCFLayerRW(const std::string& name, CustomFloatLayer* source,
                                       uint32_t firstComponent)
    : ColorFromCFLayer(name, source, firstComponent), m_target(source) {}

void ColorFromCFLayerRW::pasteRegion(const Region& region, const Color* pixels, int32_t stride) {
    if (!checkRegion(region))
        return;
    const int64_t w = extentX(region), h = extentY(region);
    const int64_t n = m_target->getComponentCount();
    const int64_t s = resolveStride(region, stride);
    const int64_t f = m_firstComponent;
    // The source's block is read first so that components outside the view
    // keep their values.
    std::vector<float> block(static_cast<size_t>(w * h * n), 0.0f);
    m_target->readRegion(region, block.data(), PACKED_STRIDE);
    // The number of components stored per pixel. With n = 6 and f = 4, k is 2, so r and g are
    // stored while b and a are dropped; with f >= n it is 0 and the block goes back unchanged.
    const int64_t k = f < n ? std::min<int64_t>(n - f, 4) : 0;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const Color& in = pixels[y * s + x];
            const float rgba[4] = {in.r, in.g, in.b, in.a};
            float* t = block.data() + (y * w + x) * n;
            for (int64_t c = 0; c < k; ++c)
                t[f + c] = rgba[c];
        }
    m_target->pasteRegion(region, block.data(), PACKED_STRIDE);
}

// --- CFFromColorLayer

CFFromColorLayer::CFFromColorLayer(const std::string& name, LayerT<Color>* source)
    : CustomFloatLayer(name, resolutionOf(source), 4), m_source(source) {}

void CFFromColorLayer::pasteRegion(const Region&, const float*, int32_t) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "CFFromColorLayer.pasteRegion not implemented");
    logMessage(LOG_DEBUG, LOG_CHANNEL, "Use CFFromColorLayerRW instead");
}

// The factor 4 below matches the component count given to the base class; the stride counts
// pixels, so it is scaled to floats as well.
void CFFromColorLayer::readRegion(const Region& region, float* pixels, int32_t stride) {
    if (!checkRegion(region))
        return;
    const int64_t w = extentX(region), h = extentY(region);
    const int64_t s = resolveStride(region, stride);
    std::vector<Color> block(static_cast<size_t>(w * h), Color(0.0f, 0.0f, 0.0f, 0.0f));
    m_source->readRegion(region, block.data(), PACKED_STRIDE);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const Color& c = block[y * w + x];
            float* out = pixels + (y * s + x) * 4;
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
}

} // namespace zr
