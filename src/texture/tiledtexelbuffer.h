// Tiled texel buffers: one mip level whose texels stay in a texture cache
// file until a read needs them; each tile is given pool memory and read from
// the file on its first use, then stays.
#pragma once

#include <cstdint>

#include "imageio/imagereader.h"
#include "platform/mutex.h"
#include "texture/texelbuffer.h"
#include "texture/tilememorypool.h"

namespace zr {

class TiledTexelBufferBase : public TexelBuffer {
public:
    // Releases the next level and the reference on the pool.
    ~TiledTexelBufferBase() override;

    TexelBuffer* getNextLevel() const override { return nextLevel; }
    // Through lock, getTexel and unlock; coordinates wrap.
    bool getMinMax(const Vec2<int>& min, const Vec2<int>& max, float& outMin, float& outMax,
                   bool alpha) override;
    // Tiled levels offer no rectangle reads.
    void getTexels(const Vec2<int>&, const Vec2<int>&, Color*) override {}
    // Tile memory is the pool's alone: nothing to measure, age or purge.
    uint32_t getMemoryUsage() const override { return 0; }
    uint32_t getAge() const override { return 0; }
    void addAge(uint32_t) override {}
    void purge(uint32_t) override {}
    // The pool's lock shared, then the level's mutex (re-entrant).
    void lock() override;
    void unlock() override;

    // Links the next coarser level and takes a reference on it.
    void setNextLevel(TexelBuffer* next);

protected:
    explicit TiledTexelBufferBase(TileMemoryPool* pool);

    TexelBuffer* nextLevel = nullptr;
    TileMemoryPool* pool;
    ZRMutex* mutex;
};

// A new level of the layout chosen as for whole-image levels (an
// unsupported bit count gives 8-bit RGBA silently), taking over the reader
// of its level, with no reference counted; null when it cannot be made (the
// reader then stays the caller's). Tiles are tileWidth x tileHeight, powers
// of two, and every tile rectangle handed to the reader is one whole tile.
TexelBuffer* createTiledTexelBuffer(int bitsPerComponent, bool grey, bool alpha,
                                    ImageReader* reader, uint32_t tileWidth, uint32_t tileHeight,
                                    TileMemoryPool* pool);

} // namespace zr
