#include "imageio/imagelayers.h"

#include <memory>
#include <mutex>
#include <new>

namespace zr {

namespace {

// Pixels in one zero-filled array, one lock for the whole layer.
template <class T>
class ImageMemoryLayerT final : public LayerT<T> {
public:
    ImageMemoryLayerT(const std::string& name, const Resolution& resolution, T* pixels)
        : LayerT<T>(name, resolution), m_pixels(pixels) {}

    void pasteRegion(const Region& region, const T* pixels, int32_t stride) override {
        if (!this->checkRegion(region))
            return;
        const int64_t s = resolveStride(region, stride);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int32_t y = region.minY; y < region.maxY; ++y) {
                const T* src = pixels + int64_t(y - region.minY) * s;
                T* dst = m_pixels.get() + int64_t(y) * this->width + region.minX;
                std::copy(src, src + region.width(), dst);
            }
        }
        this->notifyObservers(region, int32_t(s), pixels);
    }

    void readRegion(const Region& region, T* pixels, int32_t stride) override {
        if (!this->checkRegion(region))
            return;
        const int64_t s = resolveStride(region, stride);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int32_t y = region.minY; y < region.maxY; ++y) {
            const T* src = m_pixels.get() + int64_t(y) * this->width + region.minX;
            std::copy(src, src + region.width(), pixels + int64_t(y - region.minY) * s);
        }
    }

private:
    std::unique_ptr<T[]> m_pixels;
    std::mutex m_mutex;
};

template <class T>
LayerT<T>* createLayer(const std::string& name, const Resolution& resolution) {
    const size_t count = size_t(resolution.width) * resolution.height;
    T* pixels = new (std::nothrow) T[count]();
    if (!pixels)
        return nullptr;
    return new ImageMemoryLayerT<T>(name, resolution, pixels);
}

} // namespace

LayerT<float>* createImageFloatLayer(const std::string& name, const Resolution& resolution) {
    return createLayer<float>(name, resolution);
}

LayerT<Color>* createImageColorLayer(const std::string& name, const Resolution& resolution) {
    return createLayer<Color>(name, resolution);
}

} // namespace zr
