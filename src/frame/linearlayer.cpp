/*
 * Stores a layer's pixels row after row in one LargeMemory block and copies regions in and out of
 * it by byte offset. Both layer classes share copyRows and differ in the bytes they count per
 * pixel. A paste resolves the stride, stores the rows and then notifies the observers with the
 * caller's buffer; a read only copies. When the block could not be created, both operations return
 * without doing anything.
 */
#include "frame/linearlayer.h"

#include "platform/log.h"

namespace zr {

namespace {

constexpr int LOG_CHANNEL = 6;

// Copies the rows of a region between the caller's buffer and a block that
// holds `layerWidth` pixels of `pixelBytes` bytes per row. Every size and
// offset is formed in 64 bits, so no product wraps. Each row is one copy
// under the block's lock.
template <class E>
void copyRows(LargeMemory<E>& memory, const Region& region, uint32_t layerWidth,
              uint64_t pixelBytes, int32_t stride, const void* source, void* destination) {
    const int64_t w = static_cast<int64_t>(region.maxX) - region.minX;
    if (w <= 0)
        return;
    const int64_t rowBytes = w * static_cast<int64_t>(pixelBytes);
    for (int64_t y = region.minY; y < region.maxY; ++y) {
        // The row's place in the layer: at layer width 100 and 4 bytes per pixel, row 2 from minX
        // 10 starts at (200 + 10) * 4 = 840.
        const int64_t blockOffset =
            (y * static_cast<int64_t>(layerWidth) + region.minX) * static_cast<int64_t>(pixelBytes);
        // Relative to the region's first row and without minX, because the caller's pointer
        // already addresses the region's top-left pixel.
        const int64_t callerOffset =
            (y - region.minY) * static_cast<int64_t>(stride) * static_cast<int64_t>(pixelBytes);
        // Taken anew for each row, so another thread's copy may run between two rows of one
        // region.
        ScopedLock lock(memory.mutex.get());
        // A non-null source selects the direction; callers pass exactly one of the two pointers.
        if (source)
            memory.file->write(static_cast<const char*>(source) + callerOffset, blockOffset,
                               rowBytes);
        else
            memory.file->read(static_cast<char*>(destination) + callerOffset, blockOffset,
                              rowBytes);
    }
}

} // namespace

// --- LinearMemoryLayerT

template <class T>
LinearMemoryLayerT<T>::LinearMemoryLayerT(const std::string& name, const Resolution& resolution)
    : LayerT<T>(name, resolution) {
    // The cast makes the product 64-bit: 70000 x 70000 pixels would not fit in 32 bits.
    m_storage.reset(LargeMemory<T>::create(static_cast<uint64_t>(resolution.width) *
                                           resolution.height));
    if (!m_storage)
        logMessage(LOG_ERROR, LOG_CHANNEL, "Failed to initialize linear memory layer");
}

template <class T>
LinearMemoryLayerT<T>::~LinearMemoryLayerT() = default;

template <class T>
void LinearMemoryLayerT<T>::pasteRegion(const Region& region, const T* pixels, int32_t stride) {
    if (!m_storage || !this->checkRegion(region))
        return;
    // copyRows multiplies by the stride and observers expect the real one, so PACKED_STRIDE must
    // be replaced before either call.
    const int32_t s = resolveStride(region, stride);
    copyRows(*m_storage, region, this->width, sizeof(T), s, pixels, nullptr);
    this->notifyObservers(region, s, pixels);
}

template <class T>
void LinearMemoryLayerT<T>::readRegion(const Region& region, T* pixels, int32_t stride) {
    if (!m_storage || !this->checkRegion(region))
        return;
    copyRows(*m_storage, region, this->width, sizeof(T), resolveStride(region, stride), nullptr,
             pixels);
}

// The member definitions live in this source file, so a further pixel type needs its own
// instantiation here.
template class LinearMemoryLayerT<float>;
template class LinearMemoryLayerT<Color>;

// --- LinearMemoryLayerCF

LinearMemoryLayerCF::LinearMemoryLayerCF(const std::string& name, const Resolution& resolution,
                                         uint32_t componentCount)
    : CustomFloatLayer(name, resolution, componentCount) {
    // Counted in floats rather than pixels, hence the factor componentCount.
    m_storage.reset(LargeMemory<float>::create(static_cast<uint64_t>(resolution.width) *
                                               resolution.height * componentCount));
    if (!m_storage)
        logMessage(LOG_ERROR, LOG_CHANNEL, "Failed to initialize linear memory layer");
}

LinearMemoryLayerCF::~LinearMemoryLayerCF() = default;

void LinearMemoryLayerCF::pasteRegion(const Region& region, const float* pixels, int32_t stride) {
    if (!m_storage || !checkRegion(region))
        return;
    const int32_t s = resolveStride(region, stride);
    // A pixel is componentCount floats of 4 bytes, 28 bytes for 7 components, and is copied as one
    // unit.
    copyRows(*m_storage, region, width, uint64_t(4) * m_componentCount, s, pixels, nullptr);
    notifyObservers(region, s, pixels);
}

void LinearMemoryLayerCF::readRegion(const Region& region, float* pixels, int32_t stride) {
    if (!m_storage || !checkRegion(region))
        return;
    copyRows(*m_storage, region, width, uint64_t(4) * m_componentCount,
             resolveStride(region, stride), nullptr, pixels);
}

} // namespace zr
