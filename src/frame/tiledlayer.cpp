/*
 * Copies rectangles of pixels between a caller's buffer and a layer cut into tiles. Pastes and
 * reads check the region, resolve the stride and hand forEachTile a copy step, which runs on the
 * buffer the cache supplies for each touched tile. Pasted pixels reach the store only when the
 * cache evicts their tile or is destroyed.
 */
#include "frame/tiledlayer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zr {

namespace {

// A width or height above INT_MAX is capped, since a plain cast to int would turn it negative.
Vec2<int> clampedSize(const Resolution& r) {
    return Vec2<int>(static_cast<int>(std::min<uint32_t>(r.width, INT_MAX)),
                     static_cast<int>(std::min<uint32_t>(r.height, INT_MAX)));
}

int32_t clampTo32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

} // namespace

template <class T>
TiledMemoryLayerT<T>::TiledMemoryLayerT(const std::string& name, const Resolution& resolution,
                                        const Vec2<int>& tileSize)
    : LayerT<T>(name, resolution), m_tileWidth(tileSize.x), m_tileHeight(tileSize.y) {
    auto* storage = new MMFileTiledStorageT<T>(clampedSize(resolution), tileSize);
    // TiledStorageT has no hasBlock, so the question is put while the concrete type is at hand.
    m_usable = storage->hasBlock();
    m_storage.reset(storage);
    m_cache.reset(new TileStorageCacheT<T>(name, storage, CACHE_TILES));
}

template <class T>
TiledMemoryLayerT<T>::TiledMemoryLayerT(const std::string& name, const Resolution& resolution,
                                        TiledStorageT<T>* storage)
    : LayerT<T>(name, resolution), m_storage(storage) {
    const Vec2<int> tileSize = storage->getTileSize();
    m_tileWidth = tileSize.x;
    m_tileHeight = tileSize.y;
    // Of a caller's store only the tile size is tested. A zero size must not reach forEachTile,
    // which divides by it.
    m_usable = m_tileWidth > 0 && m_tileHeight > 0;
    m_cache.reset(new TileStorageCacheT<T>(name, storage, CACHE_TILES));
}

template <class T>
double TiledMemoryLayerT<T>::storageBytes(const Resolution& resolution, const Vec2<int>& tileSize) {
    if (tileSize.x <= 0 || tileSize.y <= 0)
        return 0.0;
    const Vec2<int> size = clampedSize(resolution);
    // Rounds up to whole tiles: 100 pixels with tiles of 64 give (100 + 63) / 64 * 64 = 128.
    // 64-bit operands keep the sum from overflowing near INT_MAX.
    const auto padded = [](int64_t extent, int64_t tile) { return (extent + tile - 1) / tile * tile; };
    return double(padded(size.x, tileSize.x)) * double(padded(size.y, tileSize.y)) * double(sizeof(T));
}

template <class T>
TiledMemoryLayerT<T>::~TiledMemoryLayerT() {
    m_cache.reset();
    m_storage.reset();
}

// Visits the tiles that the region touches, by tile row, then column, and
// hands `copy` each tile's buffer with the part of the region inside it. The
// buffer is fetched and copied under the cache's mutex in one step.
template <class T>
template <class Copy>
void TiledMemoryLayerT<T>::forEachTile(const Region& region, bool paste, Copy&& copy) {
    const int32_t tw = m_tileWidth, th = m_tileHeight;
    // The maxima are exclusive, so the last pixel is max - 1: x from 10 to 128 with tiles of 64
    // touches columns 0 and 1, not 2. An empty span such as 10 to 10 still visits column 0, with
    // nothing to copy.
    const int32_t tx0 = region.minX / tw, tx1 = (region.maxX - 1) / tw;
    const int32_t ty0 = region.minY / th, ty1 = (region.maxY - 1) / th;
    for (int32_t ty = ty0; ty <= ty1; ++ty) {
        for (int32_t tx = tx0; tx <= tx1; ++tx) {
            // Bounds in 64 bits: the last tile of a layer near 2^31 pixels
            // wide would end beyond the 32-bit range.
            const Region tile(tx * tw, ty * th, clampTo32(int64_t(tx + 1) * tw),
                              clampTo32(int64_t(ty + 1) * th), true);
            const Region part = Region::intersect(tile, region);
            // A paste that covers the whole tile need not read it first.
            const bool whole = part.maxX - part.minX == tw && part.maxY - part.minY == th;
            // A tile that is only partly pasted must be loaded first, or its other pixels would be
            // lost. On a layer 100 wide with tiles of 64, the second column's part is at most 36
            // wide, so it is loaded even when the paste reaches the layer's edge.
            m_cache->accessTile(tx, ty, !(paste && whole),
                                [&](T* buffer) { copy(buffer, tile, part); });
        }
    }
}

template <class T>
void TiledMemoryLayerT<T>::pasteRegion(const Region& region, const T* pixels, int32_t stride) {
    if (!m_usable || !this->checkRegion(region))
        return;
    const int32_t s = resolveStride(region, stride);
    const int32_t tw = m_tileWidth;
    forEachTile(region, true, [&](T* buffer, const Region& tile, const Region& part) {
        const size_t bytes = sizeof(T) * static_cast<size_t>(part.maxX - part.minX);
        if (bytes == 0)
            return;
        for (int32_t y = part.minY; y < part.maxY; ++y) {
            // The tile's rows are tw apart, the caller's s apart, each counted from its own
            // corner. For a region starting at x = 10 and the tile at 64, a row goes to tile
            // offset 0 and comes from caller offset 54.
            const int64_t into = int64_t(y - tile.minY) * tw + (part.minX - tile.minX);
            const int64_t from = int64_t(y - region.minY) * s + (part.minX - region.minX);
            std::memcpy(buffer + into, pixels + from, bytes);
        }
    });
    // Observers are called once, after the last tile and outside the cache's mutex, with the
    // resolved stride.
    this->notifyObservers(region, s, pixels);
}

template <class T>
void TiledMemoryLayerT<T>::readRegion(const Region& region, T* pixels, int32_t stride) {
    if (!m_usable || !this->checkRegion(region))
        return;
    const int32_t s = resolveStride(region, stride);
    const int32_t tw = m_tileWidth;
    // Passing false makes each tile missing from the cache load from the store before its pixels
    // are copied out.
    forEachTile(region, false, [&](T* buffer, const Region& tile, const Region& part) {
        const size_t bytes = sizeof(T) * static_cast<size_t>(part.maxX - part.minX);
        if (bytes == 0)
            return;
        for (int32_t y = part.minY; y < part.maxY; ++y) {
            const int64_t from = int64_t(y - tile.minY) * tw + (part.minX - tile.minX);
            const int64_t into = int64_t(y - region.minY) * s + (part.minX - region.minX);
            std::memcpy(pixels + into, buffer + from, bytes);
        }
    });
}

// The header declares these instantiations extern, so they must be made here; another element type
// needs a line in both places.
template class TiledMemoryLayerT<bool>;
template class TiledMemoryLayerT<float>;
template class TiledMemoryLayerT<Color>;

} // namespace zr
