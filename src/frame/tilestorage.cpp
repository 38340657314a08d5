/*
 * Holds a layer's tiles in one block and keeps a limited number of them in memory. The cache finds
 * a tile through a map that points into a list ordered by entry; a miss takes a new buffer or the
 * oldest tile's, then loads it if asked. Changes made in a buffer reach the store when its tile is
 * evicted or the cache is destroyed.
 */
#include "frame/tilestorage.h"

#include <algorithm>

#include "platform/log.h"

namespace zr {

namespace {
constexpr int LOG_CHANNEL = 6;
// TileKey holds 16 bits per coordinate.
constexpr int64_t MAX_TILES_PER_AXIS = 65536;

// Tiles needed to cover `size` pixels with tiles of `tile` pixels.
int64_t tilesFor(int64_t size, int64_t tile) {
    // With tiles of 64, 128 pixels need 2 tiles and 100 also need 2; a size of 0 needs none.
    return size % tile == 0 ? size / tile : size / tile + 1;
}
} // namespace

// --- MMFileTiledStorageT

template <class T>
MMFileTiledStorageT<T>::MMFileTiledStorageT(const Vec2<int>& resolution, const Vec2<int>& tileSize)
    : m_tileWidth(tileSize.x), m_tileHeight(tileSize.y) {
    if (m_tileWidth > 0 && m_tileHeight > 0) {
        const int64_t tilesX = tilesFor(std::max(resolution.x, 0), m_tileWidth);
        const int64_t tilesY = tilesFor(std::max(resolution.y, 0), m_tileHeight);
        if (tilesX < MAX_TILES_PER_AXIS && tilesY < MAX_TILES_PER_AXIS) {
            m_tilesPerRow = static_cast<int32_t>(tilesX);
            // Each padded side stays below 2^32, because size and tile are both below 2^31, so the
            // unsigned product of the two fits 64 bits.
            const uint64_t elements = static_cast<uint64_t>(tilesX * m_tileWidth) *
                                      static_cast<uint64_t>(tilesY * m_tileHeight);
            m_block.reset(LargeMemory<T>::create(elements));
        }
    }
    // A bad tile size, too large a grid and a failed block all end here with m_block null, the one
    // state the other methods test.
    if (!m_block)
        logMessage(LOG_ERROR, LOG_CHANNEL, "Failed to initialize Tiled memory layer");
}

template <class T>
void MMFileTiledStorageT<T>::writeTile(const std::string&, int32_t tx, int32_t ty, const T* tile) {
    if (!m_block)
        return;
    const int64_t count = static_cast<int64_t>(m_tileWidth) * m_tileHeight;
    ScopedLock lock(m_block->mutex.get());
    // File offsets are in bytes. With float tiles of 64 x 64, two per row, tile (1, 2) starts at
    // element (1 + 2 * 2) * 4096 = 20480, which is byte 81920.
    m_block->file->write(tile, tileStart(tx, ty) * int64_t(sizeof(T)), count * int64_t(sizeof(T)));
}

template <class T>
bool MMFileTiledStorageT<T>::readTile(const std::string&, int32_t tx, int32_t ty, T* tile) {
    if (!m_block)
        return false;
    const int64_t count = static_cast<int64_t>(m_tileWidth) * m_tileHeight;
    ScopedLock lock(m_block->mutex.get());
    m_block->file->read(tile, tileStart(tx, ty) * int64_t(sizeof(T)), count * int64_t(sizeof(T)));
    return true;
}

template class MMFileTiledStorageT<bool>;
template class MMFileTiledStorageT<float>;
template class MMFileTiledStorageT<Color>;

// --- TileStorageCacheT

template <class T>
TileStorageCacheT<T>::TileStorageCacheT(const std::string& layerName, TiledStorageT<T>* storage,
                                        int32_t capacity)
    : m_storage(storage), m_capacity(std::max(capacity, 1)), m_layerName(layerName),
      m_mutex(createMutex(true, true)) {
    const Vec2<int> tileSize = storage->getTileSize();
    // A negative tile side counts as 0, so the buffer size can't become negative.
    m_tileElementCount = static_cast<int64_t>(std::max(tileSize.x, 0)) * std::max(tileSize.y, 0);
}

template <class T>
TileStorageCacheT<T>::~TileStorageCacheT() {
    ScopedLock lock(m_mutex.get());
    for (Entry& entry : m_entries) {
        // The store is used here for the last time, so it must still exist when the cache is
        // destroyed.
        m_storage->writeTile(m_layerName, entry.key.tx, entry.key.ty, entry.buffer);
        delete[] entry.buffer;
    }
    m_entries.clear();
    m_index.clear();
}

template <class T>
T* TileStorageCacheT<T>::getTile(int32_t tx, int32_t ty, bool load) {
    ScopedLock lock(m_mutex.get());
    return getTileLocked(tx, ty, load);
}

template <class T>
T* TileStorageCacheT<T>::getTileLocked(int32_t tx, int32_t ty, bool load) {
    const TileKey key(tx, ty);
    auto hit = m_index.find(key);
    if (hit != m_index.end())
        return hit->second->buffer; // FIFO: a hit keeps the entry's place

    T* buffer;
    if (static_cast<int64_t>(m_index.size()) < m_capacity) {
        // The new buffer isn't initialised, and a reused one still holds the evicted tile's
        // pixels; without load the caller must therefore fill it completely.
        buffer = new T[static_cast<size_t>(m_tileElementCount)];
    } else {
        // Evict the tile that entered first and reuse its buffer.
        Entry oldest = m_entries.back();
        // The entry was copied before this, because pop_back destroys the list node while its key
        // and buffer are still needed.
        m_entries.pop_back();
        // The write-back must come before the buffer gets a new tile, or the old tile's changes
        // would be lost.
        m_storage->writeTile(m_layerName, oldest.key.tx, oldest.key.ty, oldest.buffer);
        m_index.erase(oldest.key);
        buffer = oldest.buffer;
    }
    m_entries.push_front(Entry{key, buffer});
    // The map can keep list iterators, since adding or removing other entries leaves them valid.
    m_index.emplace(key, m_entries.begin());
    if (load)
        m_storage->readTile(m_layerName, tx, ty, buffer);
    return buffer;
}

template class TileStorageCacheT<bool>;
template class TileStorageCacheT<float>;
template class TileStorageCacheT<Color>;

} // namespace zr
