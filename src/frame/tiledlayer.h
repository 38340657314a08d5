// Layers whose pixels live in fixed-size tiles on a memory-mapped block,
// reached only through a cache of 30 tiles: render targets, filter
// temporaries and cropped copies.
#pragma once

#include <memory>
#include <string>

#include "frame/layer.h"
#include "frame/tilestorage.h"

namespace zr {

// Pastes and reads cut the region at tile boundaries and copy tile by tile,
// each tile's copy under the cache's mutex. Render threads may paste into one
// layer at once, also into different pixels of one tile.
template <class T>
class TiledMemoryLayerT : public LayerT<T> {
public:
    static constexpr int32_t CACHE_TILES = 30;

    // Stores the tiles in an MMFileTiledStorageT for the resolution and tile
    // size. When that store has no block, the layer copies nothing and
    // notifies nobody.
    TiledMemoryLayerT(const std::string& name, const Resolution& resolution,
                      const Vec2<int>& tileSize);
    // The same over a store of the caller's making, which the layer takes
    // over; its tile size is the layer's.
    TiledMemoryLayerT(const std::string& name, const Resolution& resolution,
                      TiledStorageT<T>* storage);
    // Deletes the cache (writing its tiles back), then the store.
    ~TiledMemoryLayerT() override;

    void pasteRegion(const Region& region, const T* pixels, int32_t stride) override;
    void readRegion(const Region& region, T* pixels, int32_t stride) override;

    Vec2<int> getTileSize() const { return Vec2<int>(m_tileWidth, m_tileHeight); }
    bool hasStorage() const { return m_usable; }

    // The bytes of the block a layer of this resolution and tile size asks
    // for, its size padded up to whole tiles; a double, as the product can
    // pass 64 bits. 0 for a tile size that is not positive.
    static double storageBytes(const Resolution& resolution, const Vec2<int>& tileSize);

private:
    template <class Copy>
    void forEachTile(const Region& region, bool paste, Copy&& copy);

    int32_t m_tileWidth;
    int32_t m_tileHeight;
    bool m_usable;
    // Declared so that the cache goes first, while the store still stands.
    std::unique_ptr<TiledStorageT<T>> m_storage;
    std::unique_ptr<TileStorageCacheT<T>> m_cache;
};

extern template class TiledMemoryLayerT<bool>;
extern template class TiledMemoryLayerT<float>;
extern template class TiledMemoryLayerT<Color>;

} // namespace zr
