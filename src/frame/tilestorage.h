// Tile stores and the tile cache behind tiled layers.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "frame/largememory.h"
#include "platform/color.h"
#include "platform/mutex.h"
#include "platform/vec.h"

namespace zr {

// A store of fixed-size tiles addressed by tile column and row. A tile is
// tile width x tile height elements, row 0 (smallest y) first. Every call
// carries the layer's name.
template <class T>
class TiledStorageT {
public:
    virtual ~TiledStorageT() = default;
    virtual void writeTile(const std::string& layerName, int32_t tx, int32_t ty,
                           const T* tile) = 0;
    virtual bool readTile(const std::string& layerName, int32_t tx, int32_t ty, T* tile) = 0;
    virtual Vec2<int> getTileSize() = 0;
};

// All tiles of a layer back to back in one memory-mapped block: the layer's
// size padded up to whole tiles, tiles ordered by tile row, then column.
// Transfers run under the block's lock.
template <class T>
class MMFileTiledStorageT : public TiledStorageT<T> {
public:
    // Logs "Failed to initialize Tiled memory layer" and keeps no block when
    // the block cannot be made, the tile size is not positive, or the grid
    // has 65536 or more tiles per row or column (the cache's keys would
    // alias).
    MMFileTiledStorageT(const Vec2<int>& resolution, const Vec2<int>& tileSize);

    // Without a block these copy nothing; readTile then returns false.
    void writeTile(const std::string& layerName, int32_t tx, int32_t ty, const T* tile) override;
    bool readTile(const std::string& layerName, int32_t tx, int32_t ty, T* tile) override;
    Vec2<int> getTileSize() override { return Vec2<int>(m_tileWidth, m_tileHeight); }

    bool hasBlock() const { return m_block != nullptr; }
    int32_t getTilesPerRow() const { return m_tilesPerRow; }
    // Size of the block in elements (0 without a block).
    uint64_t getElementCount() const { return m_block ? m_block->byteSize / sizeof(T) : 0; }
    // Element index at which tile (tx, ty) starts.
    int64_t tileStart(int32_t tx, int32_t ty) const {
        return (static_cast<int64_t>(tx) + static_cast<int64_t>(ty) * m_tilesPerRow) *
               m_tileWidth * m_tileHeight;
    }

private:
    std::unique_ptr<LargeMemory<T>> m_block;
    int32_t m_tileWidth;
    int32_t m_tileHeight;
    int32_t m_tilesPerRow = 0;
};

// The cache's key: the low 16 bits of the tile column and row. Layers stay
// below 65536 tiles per row and column (the storage refuses larger grids).
struct TileKey {
    uint16_t tx;
    uint16_t ty;
    TileKey(int32_t x, int32_t y) : tx(static_cast<uint16_t>(x)), ty(static_cast<uint16_t>(y)) {}
    bool operator<(const TileKey& o) const { return tx != o.tx ? tx < o.tx : ty < o.ty; }
};

// Up to `capacity` tiles in ordinary memory. When full, a miss evicts the
// tile that entered first (FIFO: a hit does not refresh a tile) and writes it
// back, changed or not; its buffer is reused. Each access runs whole under
// the cache's mutex, storage transfers included (lock order: cache, then
// block).
template <class T>
class TileStorageCacheT {
public:
    // `storage` is not owned and must outlive the cache. A capacity below 1
    // is taken as 1.
    TileStorageCacheT(const std::string& layerName, TiledStorageT<T>* storage, int32_t capacity);
    // Writes every held tile back, last entered first, and frees the buffers.
    virtual ~TileStorageCacheT();
    TileStorageCacheT(const TileStorageCacheT&) = delete;
    TileStorageCacheT& operator=(const TileStorageCacheT&) = delete;

    // The buffer of tile (tx, ty), valid until the tile is evicted by a later
    // miss of any thread. With load, a tile not in the cache is read from the
    // storage; without, the caller overwrites every element.
    T* getTile(int32_t tx, int32_t ty, bool load);

    // getTile and the caller's copy into or out of the buffer as one step
    // under the cache's mutex, so no other thread can evict and reuse the
    // buffer meanwhile. `copy` is called with the buffer.
    template <class Copy>
    void accessTile(int32_t tx, int32_t ty, bool load, Copy&& copy) {
        ScopedLock lock(m_mutex.get());
        copy(getTileLocked(tx, ty, load));
    }

    int64_t getTileElementCount() const { return m_tileElementCount; }
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        TileKey key;
        T* buffer;
    };

    T* getTileLocked(int32_t tx, int32_t ty, bool load);

    TiledStorageT<T>* m_storage;
    std::map<TileKey, typename std::list<Entry>::iterator> m_index;
    std::list<Entry> m_entries; // last entered at the front
    int32_t m_capacity;
    int64_t m_tileElementCount;
    std::string m_layerName;
    std::unique_ptr<ZRMutex> m_mutex;
};

extern template class MMFileTiledStorageT<bool>;
extern template class MMFileTiledStorageT<float>;
extern template class MMFileTiledStorageT<Color>;
extern template class TileStorageCacheT<bool>;
extern template class TileStorageCacheT<float>;
extern template class TileStorageCacheT<Color>;

} // namespace zr
