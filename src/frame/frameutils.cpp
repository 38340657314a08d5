/*
 * Copies a rectangle of a frame's layers into new layers whose origin is the rectangle's lower
 * corner. Both crop functions first reset the target to the rectangle's size and take over the
 * normalised marks, then get each copy from cropLayer and hand it to the target. cropLayer chooses
 * the copy's class by the layer's type code and moves the pixels through a packed block in memory,
 * so the whole rectangle is held twice for a moment.
 */
#include "frame/frameutils.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "frame/linearlayer.h"
#include "frame/normalizedlayers.h"
#include "frame/tiledlayer.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr int LOG_CHANNEL = 6;
const Vec2<int> CROP_TILE_SIZE(64, 64);

// The maximum is exclusive: (10, 20) to (74, 50) gives 64 x 30. An inverted region gives 0 instead
// of a negative number that would turn into a huge unsigned size.
Resolution regionSize(const Region& region) {
    return Resolution(static_cast<uint32_t>(std::max(0, region.maxX - region.minX)),
                      static_cast<uint32_t>(std::max(0, region.maxY - region.minY)));
}

// Reads the region of a typed source layer packed, then pastes it into a new
// tiled copy at (0, 0).
template <class T>
Layer* cropTyped(LayerT<T>* source, const Region& region, const Resolution& size, T zero) {
    // The cast widens the product to size_t before the multiplication.
    const size_t count = static_cast<size_t>(size.width) * size.height;
    // A plain array works for bool as well, where std::vector<bool> packs its values into bits and
    // has no bool pointer to give to readRegion.
    std::unique_ptr<T[]> block(new T[count]);
    std::fill(block.get(), block.get() + count, zero);
    source->readRegion(region, block.get(), PACKED_STRIDE);
    auto* copy = new TiledMemoryLayerT<T>(source->getName(), size, CROP_TILE_SIZE);
    copy->pasteRegion(Region(size), block.get(), PACKED_STRIDE);
    return copy;
}

} // namespace

Layer* FrameUtils::cropLayer(const Frame& source, const Region& region,
                             const std::string& layerName) {
    const Resolution size = regionSize(region);
    Layer* layer = source.getLayer(layerName);
    if (!layer) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Crop failed, layer %s is not present in frame",
                   layerName.c_str());
        return nullptr;
    }
    Layer* copy = nullptr;
    switch (layer->type) {
    case LAYER_BOOL:
        // The type code picks the case and the getter confirms the class. If the two disagree,
        // copy stays null and nothing is logged here; crop then reports the failure.
        if (auto* typed = source.getBoolLayer(layerName))
            copy = cropTyped<bool>(typed, region, size, false);
        break;
    case LAYER_FLOAT:
        if (auto* typed = source.getFloatLayer(layerName))
            copy = cropTyped<float>(typed, region, size, 0.0f);
        break;
    case LAYER_COLOR:
        if (auto* typed = source.getColorLayer(layerName))
            copy = cropTyped<Color>(typed, region, size, Color(0.0f, 0.0f, 0.0f, 0.0f));
        break;
    case LAYER_CUSTOM_FLOAT:
        if (auto* typed = source.getCustomFloatLayer(layerName)) {
            const uint32_t n = typed->getComponentCount();
            // Each pixel takes n floats in a row, so a 64 x 30 region of 4 components needs 7680
            // floats.
            std::vector<float> block(static_cast<size_t>(size.width) * size.height * n, 0.0f);
            typed->readRegion(region, block.data(), PACKED_STRIDE);
            auto* linear = new LinearMemoryLayerCF(layerName, size, n);
            linear->pasteRegion(Region(size), block.data(), PACKED_STRIDE);
            copy = linear;
        }
        break;
    default:
        logMessage(LOG_ERROR, LOG_CHANNEL, "Unknown layer type FrameUtils::crop");
        return nullptr;
    }
    if (copy)
        copy->setView(layer->isView());
    return copy;
}

void FrameUtils::crop(const Frame& source, Frame& target, const Region& region) {
    // This deletes the layers the target held before, so pointers to them end here.
    target.reset(regionSize(region));
    setNormalizedLayers(target, normalizedLayers(source));
    // A copy of the map, so that walking it does not depend on the source.
    const Frame::LayerMap layers = source.getLayers();
    for (const auto& entry : layers) {
        Layer* copy = cropLayer(source, region, entry.first);
        // addLayer leaves a refused layer with the caller, so the copy is deleted here; when
        // cropLayer returned null, the delete does nothing.
        if (!copy || !target.addLayer(copy)) {
            delete copy;
            logMessage(LOG_ERROR, LOG_CHANNEL, "Failed to crop layer %s in FrameUtils::crop",
                       entry.first.c_str());
        }
    }
}

void FrameUtils::crop(const Frame& source, Frame& target, const Region& region,
                      const std::string& layerName) {
    target.reset(regionSize(region));
    // All the marks of the source are taken over, although only one layer is copied.
    setNormalizedLayers(target, normalizedLayers(source));
    Layer* copy = cropLayer(source, region, layerName);
    if (!copy || !target.addLayer(copy)) {
        delete copy;
        logMessage(LOG_ERROR, LOG_CHANNEL, "Failed to crop layer %s in FrameUtils::crop",
                   layerName.c_str());
    }
}

} // namespace zr
