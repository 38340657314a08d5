// Layers that keep all their pixels row after row in one memory-mapped
// block: image channels, custom-float render targets, filter temporaries.
#pragma once

#include <memory>
#include <string>

#include "frame/largememory.h"
#include "frame/layer.h"

namespace zr {

// A float or Color layer on one block: pixel (x, y) is element y * width + x.
// Each row is copied under the block's lock, so render threads pasting their
// own tiles may interleave row by row.
template <class T>
class LinearMemoryLayerT : public LayerT<T> {
public:
    // Logs "Failed to initialize linear memory layer" when the block cannot
    // be made; such a layer copies nothing and notifies nobody.
    LinearMemoryLayerT(const std::string& name, const Resolution& resolution);
    ~LinearMemoryLayerT() override;

    void pasteRegion(const Region& region, const T* pixels, int32_t stride) override;
    void readRegion(const Region& region, T* pixels, int32_t stride) override;

    bool hasStorage() const { return m_storage != nullptr; }

private:
    std::unique_ptr<LargeMemory<T>> m_storage;
};

// A custom-float layer on one block: component c of pixel (x, y) is float
// (y * width + x) * componentCount + c.
class LinearMemoryLayerCF : public CustomFloatLayer {
public:
    LinearMemoryLayerCF(const std::string& name, const Resolution& resolution,
                        uint32_t componentCount);
    ~LinearMemoryLayerCF() override;

    void pasteRegion(const Region& region, const float* pixels, int32_t stride) override;
    void readRegion(const Region& region, float* pixels, int32_t stride) override;

    bool hasStorage() const { return m_storage != nullptr; }

    // The bytes of the block a layer of this resolution and component count
    // asks for; a double, as the product can pass 64 bits.
    static double storageBytes(const Resolution& resolution, uint32_t componentCount) {
        return double(resolution.width) * double(resolution.height) * double(componentCount) *
               double(sizeof(float));
    }

private:
    std::unique_ptr<LargeMemory<float>> m_storage;
};

extern template class LinearMemoryLayerT<float>;
extern template class LinearMemoryLayerT<Color>;

} // namespace zr
