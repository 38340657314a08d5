/*
 * Hands out blocks of tile memory cut from large chunks, with at most one open chunk per
 * power-of-two block size. allocateTile rounds the tile's size up to its class, makes a chunk when
 * that class has none open, and lets the chunk point the tile at its next block. Full chunks stay
 * with the pool until its last reference goes.
 */
#include "texture/tilememorypool.h"

#include <new>

#include "platform/log.h"

namespace zr {

namespace {

bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

// A tile of 49152 bytes gets blocks of 65536, so a chunk of 4 MiB holds 64 of them.
TileMemoryChunk::TileMemoryChunk(std::unique_ptr<char[]> mem, uint32_t bytes, uint32_t requestedSize)
    : chunkBytes(bytes), blockSize(uint32_t(1) << TileMemoryPool::sizeClass(requestedSize)),
      blockCount(bytes / blockSize), memory(std::move(mem)) {
    tiles.reserve(blockCount);
}

void TileMemoryChunk::placeTile(TextureTileBase* tile) {
    tile->setData(memory.get() + size_t(used) * blockSize);
    tiles.push_back(tile);
    ++used;
}

int TileMemoryPool::sizeClass(uint64_t bytes) {
    for (int k = 0; k < SIZE_CLASSES; ++k)
        if (bytes <= (uint64_t(1) << k))
            return k;
    return 0;
}

bool TileMemoryPool::validOptions(const Options& o) {
    const uint64_t largestTile = uint64_t(o.tileWidth) * o.tileHeight * 16;
    if (isPowerOfTwo(o.tileWidth) && isPowerOfTwo(o.tileHeight) && o.chunkBytes >= largestTile &&
        o.chunkBytes <= (uint64_t(1) << 30))
        return true;
    logMessage(LOG_ERROR, 3, "Invalid texture cache options: tiles %ux%u, chunk %llu bytes",
               o.tileWidth, o.tileHeight, (unsigned long long)o.chunkBytes);
    return false;
}

TileMemoryPool::TileMemoryPool(const Options& o)
    : chunkBytes(uint32_t(o.chunkBytes)), chunkLimit(o.chunkLimit), mutex(createMutex(true, true)),
      rwLock(createRWLock(true)), evict(o.evict), tileSize{o.tileWidth, o.tileHeight} {}

TileMemoryPool::~TileMemoryPool() {
    delete rwLock;
    delete mutex;
}

void TileMemoryPool::release() {
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference.
    if (refCount.fetch_sub(1) == 1)
        delete this;
}

bool TileMemoryPool::allocateTile(TextureTileBase* tile) {
    ScopedLock lock(mutex);
    if (tile->isLoaded())
        return true;
    // The limit is no hard stop: the allocation goes on whatever the callback did, adding a chunk
    // if needed.
    if (chunkLimit > 0 && chunks.size() >= chunkLimit && evict)
        evict();
    const uint32_t size = tile->getByteSize();
    const int k = sizeClass(size);
    if (!openChunks[k]) {
        std::unique_ptr<char[]> memory(new (std::nothrow) char[chunkBytes]);
        if (!memory) {
            logMessage(LOG_ERROR, 3, "Cannot allocate %u bytes of texture tile memory", chunkBytes);
            return false;
        }
        chunks.emplace_back(new TileMemoryChunk(std::move(memory), chunkBytes, size));
        openChunks[k] = chunks.back().get();
        ++chunksMade;
    }
    openChunks[k]->placeTile(tile);
    // Closing a full chunk keeps placeTile from running past its end; the next tile of this class
    // starts a new one.
    if (openChunks[k]->getFreeBlockCount() == 0)
        openChunks[k] = nullptr;
    return true;
}

} // namespace zr
