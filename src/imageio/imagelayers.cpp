#include "imageio/imagelayers.h"

#include <memory>

#include "frame/linearlayer.h"

namespace zr {

namespace {

template <class T>
LayerT<T>* createLayer(const std::string& name, const Resolution& resolution) {
    std::unique_ptr<LinearMemoryLayerT<T>> layer(new LinearMemoryLayerT<T>(name, resolution));
    // Without storage a layer silently drops every pixel: report it instead.
    if (!layer->hasStorage())
        return nullptr;
    return layer.release();
}

} // namespace

LayerT<float>* createImageFloatLayer(const std::string& name, const Resolution& resolution) {
    return createLayer<float>(name, resolution);
}

LayerT<Color>* createImageColorLayer(const std::string& name, const Resolution& resolution) {
    return createLayer<Color>(name, resolution);
}

} // namespace zr
