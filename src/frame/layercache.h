// Block caches for pixel-by-pixel access to a layer (filters, light-probe
// scans, image fills). The layer is divided into square blocks of 2^s x 2^s
// pixels; a block is loaded when one of its pixels is first touched, and when
// the cache is full its least recently touched blocks are dropped down to 70
// percent of the capacity, written back first if the mode writes.
//
// Modes: 0 read-only (read when loaded, never written back), 1 write-only
// (not read; a new block reads as zero; written back), 2 read-write.
//
// A reference from getPixel is valid until the next getPixel on the same
// cache. A cache takes no lock and is driven by one thread at a time; the
// layer locks its own storage. Coordinates must lie inside the layer.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "frame/layer.h"

namespace zr {

namespace detail {

// What the two cache templates share. L is the layer class, E the element
// type stored per float/colour, PIXEL_BYTES the bytes per pixel counted
// against the budget (4 or 16, also for custom float whatever N is).
template <class L, class E, int M, uint32_t PIXEL_BYTES>
class LayerBlockCache {
    static_assert(M >= 0 && M <= 2, "mode is 0 (read), 1 (write) or 2 (read-write)");

public:
    struct CacheBlock {
        std::unique_ptr<E[]> pixels;
        uint32_t stamp;
        uint32_t blockX;
        uint32_t blockY;
    };

    virtual ~LayerBlockCache() {
        if (M != 0)
            for (CacheBlock* block : m_residentBlocks)
                writeBack(*block);
        for (CacheBlock* block : m_residentBlocks)
            delete block;
    }
    LayerBlockCache(const LayerBlockCache&) = delete;
    LayerBlockCache& operator=(const LayerBlockCache&) = delete;

    // The miss path: makes block (bx, by) resident, evicting first when the
    // cache is full.
    CacheBlock* loadBlock(uint32_t bx, uint32_t by) {
        if (m_residentBlocks.size() >= m_capacity)
            evictBlocks();
        std::unique_ptr<CacheBlock> block(new CacheBlock);
        const size_t elements = size_t(elementsPerPixel()) << (2 * m_blockShift);
        block->pixels.reset(new E[elements]);
        block->stamp = m_accessCounter;
        block->blockX = bx;
        block->blockY = by;
        // A write-only block starts at zero, as its users expect; so do the
        // pixels of an edge block that lie outside the layer and are never
        // read.
        const Region rect = blockRegion(bx, by);
        const int32_t b = int32_t(1) << m_blockShift;
        if (M == 1 || rect.maxX - rect.minX != b || rect.maxY - rect.minY != b)
            std::memset(static_cast<void*>(block->pixels.get()), 0, elements * sizeof(E));
        if (M != 1)
            transfer(*block, false);
        m_residentBlocks.reserve(m_capacity);
        CacheBlock* raw = block.release();
        m_slotTable[size_t(by) * m_blocksPerRow + bx] = raw;
        m_residentBlocks.push_back(raw);
        return raw;
    }

    // Drops the blocks with the oldest stamps down to keepCount, writing them
    // back oldest first in the writing modes.
    void evictBlocks() {
        const size_t count = m_residentBlocks.size();
        const size_t n = count - std::min<size_t>(m_keepCount, count);
        auto byStamp = [](const CacheBlock* a, const CacheBlock* b) { return a->stamp < b->stamp; };
        std::partial_sort(m_residentBlocks.rbegin(), m_residentBlocks.rbegin() + n,
                          m_residentBlocks.rend(), byStamp);
        // Every block is written before any is dropped: a write-back that
        // throws leaves each block listed and alive, never listed and freed.
        if (M != 0)
            for (size_t i = count; i-- > count - n;)
                writeBack(*m_residentBlocks[i]);
        for (size_t i = count; i-- > count - n;)
            drop(m_residentBlocks[i]);
        m_residentBlocks.resize(count - n);
    }

    // Writes every resident block back and drops it; a write-back that
    // throws leaves every block resident.
    void flush() {
        for (CacheBlock* block : m_residentBlocks)
            writeBack(*block);
        clear();
    }

    // Drops every resident block without writing it back.
    void clear() {
        for (CacheBlock* block : m_residentBlocks)
            drop(block);
        m_residentBlocks.clear();
    }

    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getKeepCount() const { return m_keepCount; }
    uint32_t getBlocksPerRow() const { return m_blocksPerRow; }
    uint32_t getBlockShift() const { return m_blockShift; }
    size_t getResidentCount() const { return m_residentBlocks.size(); }
    // The layer rectangle a block covers, clipped at the right and bottom.
    Region blockRegion(uint32_t bx, uint32_t by) const {
        const int64_t b = int64_t(1) << m_blockShift;
        const int64_t x0 = int64_t(bx) * b, y0 = int64_t(by) * b;
        const int64_t x1 = std::min<int64_t>(x0 + b, m_layer->width);
        const int64_t y1 = std::min<int64_t>(y0 + b, m_layer->height);
        return Region(int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1), x0 <= x1 && y0 <= y1);
    }

protected:
    LayerBlockCache(L* layer, uint32_t budget, uint32_t blockShift)
        : m_layer(layer), m_blockShift(blockShift), m_blockMask((1u << blockShift) - 1) {
        const uint32_t blockBytes = (1u << (2 * blockShift)) * PIXEL_BYTES;
        m_capacity = std::max(1u, budget / blockBytes);
        m_blocksPerRow = (static_cast<int32_t>(layer->width) >> blockShift) + 1;
        const uint32_t rows = (static_cast<int32_t>(layer->height) >> blockShift) + 1;
        m_slotTable.assign(size_t(rows) * m_blocksPerRow, nullptr);
        m_keepCount = static_cast<uint32_t>(static_cast<float>(m_capacity) * 0.7f);
    }

    uint32_t elementsPerPixel() const;

    // The element index of pixel (x, y) in its block, and its block; the hot
    // path, inline with no call on a hit.
    E* pixelAddress(int x, int y) {
        assert(x >= 0 && y >= 0 && uint32_t(x) < m_layer->width && uint32_t(y) < m_layer->height);
        const uint32_t bx = static_cast<uint32_t>(x >> m_blockShift);
        const uint32_t by = static_cast<uint32_t>(y >> m_blockShift);
        const uint32_t slot = by * m_blocksPerRow + bx;
        CacheBlock* block = m_slotTable[slot];
        if (!block)
            block = loadBlock(bx, by);
        block->stamp = m_accessCounter++;
        const uint32_t index = ((uint32_t(y) & m_blockMask) << m_blockShift) + (uint32_t(x) & m_blockMask);
        return block->pixels.get() + size_t(index) * elementsPerPixel();
    }

    L* m_layer;

private:
    void transfer(CacheBlock& block, bool write) {
        const Region rect = blockRegion(block.blockX, block.blockY);
        if (!rect.valid)
            return;
        const int32_t stride = int32_t(1) << m_blockShift;
        if (write)
            m_layer->pasteRegion(rect, block.pixels.get(), stride);
        else
            m_layer->readRegion(rect, block.pixels.get(), stride);
    }
    void writeBack(CacheBlock& block) { transfer(block, true); }
    void drop(CacheBlock* block) {
        m_slotTable[size_t(block->blockY) * m_blocksPerRow + block->blockX] = nullptr;
        delete block;
    }

    uint32_t m_blockShift;
    std::vector<CacheBlock*> m_slotTable;
    uint32_t m_blocksPerRow;
    uint32_t m_blockMask;
    std::vector<CacheBlock*> m_residentBlocks;
    uint32_t m_capacity;
    uint32_t m_keepCount;
    uint32_t m_accessCounter = 0; // wraps modulo 2^32
};

template <class L, class E, int M, uint32_t B>
inline uint32_t LayerBlockCache<L, E, M, B>::elementsPerPixel() const {
    if constexpr (std::is_same<L, CustomFloatLayer>::value)
        return m_layer->getComponentCount();
    else
        return 1;
}

} // namespace detail

// A block cache over a float or colour layer, T = float or Color.
template <class T, int M>
class LayerCacheGCT : public detail::LayerBlockCache<LayerT<T>, T, M, uint32_t(sizeof(T))> {
    using Base = detail::LayerBlockCache<LayerT<T>, T, M, uint32_t(sizeof(T))>;

public:
    // budget in bytes; block shift s gives blocks of 2^s x 2^s pixels.
    LayerCacheGCT(LayerT<T>* layer, uint32_t budget, uint32_t blockShift)
        : Base(layer, budget, blockShift) {}

    T& getPixel(int x, int y) { return *this->pixelAddress(x, y); }
};

// A block cache over a custom-float layer of N floats per pixel; it counts 4
// bytes per pixel against the budget whatever N is.
template <int M>
class LayerCacheGCCFT : public detail::LayerBlockCache<CustomFloatLayer, float, M, 4> {
    using Base = detail::LayerBlockCache<CustomFloatLayer, float, M, 4>;

public:
    LayerCacheGCCFT(CustomFloatLayer* layer, uint32_t budget, uint32_t blockShift)
        : Base(layer, budget, blockShift) {}

    // The address of the pixel's first float.
    float* getPixel(int x, int y) { return this->pixelAddress(x, y); }
};

} // namespace zr
