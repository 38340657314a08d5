// Tile memory for the tiled texel buffers: blocks whose sizes are powers of
// two, carved from large chunks, one open chunk per block size, with a
// chunk limit that calls an evict callback. One pool serves every tiled
// level of a texture cache and carries the tile size of its files and the
// reader-writer lock that the levels' lock and unlock take shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "platform/vec.h"

namespace zr {

// One tile of a tiled level; it does not own its memory.
class TextureTileBase {
public:
    virtual ~TextureTileBase() = default;
    virtual void setData(void* memory) = 0;
    virtual void clearData() = 0;
    // Tile width x tile height x bytes per texel.
    virtual uint32_t getByteSize() const = 0;
    virtual bool isLoaded() const = 0;

    // The pool's clock at the tile's latest read; 0 when made.
    uint32_t lastUse = 0;
};

// One chunk of tile memory cut into equal blocks.
class TileMemoryChunk {
public:
    // Blocks of the smallest power of two that holds requestedSize.
    TileMemoryChunk(std::unique_ptr<char[]> memory, uint32_t chunkBytes, uint32_t requestedSize);
    TileMemoryChunk(const TileMemoryChunk&) = delete;
    TileMemoryChunk& operator=(const TileMemoryChunk&) = delete;

    uint32_t getFreeBlockCount() const { return blockCount - used; }
    // Gives the tile the next free block and lists it.
    void placeTile(TextureTileBase* tile);

    uint32_t getBlockSize() const { return blockSize; }
    // The tiles placed here, in order; tiles of destroyed levels stay listed.
    const std::vector<TextureTileBase*>& getTiles() const { return tiles; }

private:
    uint32_t chunkBytes;
    uint32_t blockSize;
    uint32_t used = 0;
    uint32_t blockCount;
    std::unique_ptr<char[]> memory;
    std::vector<TextureTileBase*> tiles;
};

class TileMemoryPool {
public:
    struct Options {
        // Powers of two.
        uint32_t tileWidth = 64;
        uint32_t tileHeight = 64;
        // At least one tile of 16-byte texels, at most 2^30.
        uint64_t chunkBytes = uint64_t(4) << 20;
        // From this many chunks on, every allocation first calls `evict`;
        // 0: no limit.
        uint32_t chunkLimit = 0;
        // Called under the pool's mutex, on a reading thread that holds the
        // pool's lock shared and its level's mutex: it must not wait for the
        // exclusive side of the lock. Empty: frees nothing.
        std::function<void()> evict;
    };

    // True when the options can make a pool; otherwise logs "Invalid texture
    // cache options: tiles %ux%u, chunk %llu bytes".
    static bool validOptions(const Options& options);

    // A pool with one reference, held by its creator; the options must be
    // valid.
    explicit TileMemoryPool(const Options& options);

    // The pool lives while its creator and every tiled level over it hold
    // a reference; the last release frees every chunk.
    void addRef() { refCount.fetch_add(1); }
    void release();

    // Gives a tile without memory a block (a loaded tile is left alone).
    // False, logged, when no chunk memory could be had.
    bool allocateTile(TextureTileBase* tile);

    // Width then height.
    const uint32_t* getTileSize() const { return tileSize; }
    uint32_t getClock() const { return clock.load(std::memory_order_relaxed); }
    void tick() { clock.fetch_add(1, std::memory_order_relaxed); }

    // Readers hold it shared for a series of reads; nothing takes it
    // exclusively.
    ZRRWLock& getLock() { return *rwLock; }

    // The chunks made so far, in order, and the open chunk of size class k
    // (blocks of 2^k bytes), or null.
    size_t getChunkCount() const { return chunks.size(); }
    const TileMemoryChunk& getChunk(size_t i) const { return *chunks[i]; }
    const TileMemoryChunk* getOpenChunk(int k) const { return openChunks[k]; }

    // The smallest k in 0..30 with bytes <= 2^k; 0 when there is none.
    static int sizeClass(uint64_t bytes);

private:
    ~TileMemoryPool();
    TileMemoryPool(const TileMemoryPool&) = delete;
    TileMemoryPool& operator=(const TileMemoryPool&) = delete;

    static constexpr int SIZE_CLASSES = 31;

    std::atomic<uint32_t> clock{0};
    uint32_t chunkBytes;
    uint32_t chunkLimit;
    uint32_t chunksMade = 0;
    std::vector<std::unique_ptr<TileMemoryChunk>> chunks;
    ZRMutex* mutex;
    ZRRWLock* rwLock;
    TileMemoryChunk* openChunks[SIZE_CLASSES] = {};
    std::function<void()> evict;
    uint32_t tileSize[2];
    std::atomic<uint32_t> refCount{1};
};

} // namespace zr
