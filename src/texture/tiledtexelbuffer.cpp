/*
 * Serves the texels of one mip level from a file, tile by tile. A read wraps its coordinates,
 * finds the tile and the place inside it by shifts and masks, and on first use gets the tile a
 * pool block and lets the reader fill it. getTexel takes no lock itself, so callers bracket a
 * series of reads with lock and unlock, as getMinMax does. Each level holds a reference on the
 * pool and on the next coarser level linked to it.
 */
#include "texture/tiledtexelbuffer.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <vector>

#include "imageio/colorserializer.h"

namespace zr {

namespace {

// log2 of a power of two below 2^31; 0 otherwise.
uint32_t shiftOf(uint32_t size) {
    uint32_t s = 0;
    while (s < 31 && size > (uint32_t(1) << s))
        ++s;
    return s == 31 ? 0 : s;
}

template <typename T, int N>
class TextureTile final : public TextureTileBase {
public:
    TextureTile(uint32_t bytes, uint32_t rowShift) : bytes(bytes), rowShift(rowShift) {}
    void setData(void* m) override { memory = static_cast<ColorT<T, N>*>(m); }
    void clearData() override { memory = nullptr; }
    uint32_t getByteSize() const override { return bytes; }
    bool isLoaded() const override { return memory != nullptr; }

    uint32_t bytes;
    // log2 of the tile width, the step from one row to the next; the level passes its columnShift
    // here, not its own rowShift.
    uint32_t rowShift;
    ColorT<T, N>* memory = nullptr;
};

template <typename T, int N>
class TiledTexelBuffer final : public TiledTexelBufferBase {
public:
    using Texel = ColorT<T, N>;

    TiledTexelBuffer(ImageReader* r, uint32_t tw, uint32_t th, TileMemoryPool* p)
        : TiledTexelBufferBase(p), tileWidth(tw), tileHeight(th), columnMask(tw - 1),
          rowMask(th - 1), columnShift(shiftOf(tw)), rowShift(shiftOf(th)),
          width(uint32_t(std::max(r->getWidth(), 0))), height(uint32_t(std::max(r->getHeight(), 0))),
          reader(r), tilesAcross((width + tw - 1) / tw), tilesDown((height + th - 1) / th) {
        // Only the tile records are made here, without texel memory. The vector must not grow or
        // move afterwards, because pool chunks keep pointers to its elements.
        tiles.assign(size_t(tilesAcross) * tilesDown,
                     TextureTile<T, N>(uint32_t(uint64_t(tw) * th * sizeof(Texel)), columnShift));
    }
    ~TiledTexelBuffer() override { delete reader; }

    Color& getTexel(Color& out, const Vec2<int>& xy) override {
        if (width == 0 || height == 0) {
            out = Color(0.0f, 0.0f, 0.0f, 1.0f);
            return out;
        }
        const uint32_t x = uint32_t(wrapTexelIndex(xy.x, int32_t(width)));
        const uint32_t y = uint32_t(wrapTexelIndex(xy.y, int32_t(height)));
        const uint32_t tx = x >> columnShift, ty = y >> rowShift;
        TextureTile<T, N>& tile = tiles[size_t(tx) + size_t(ty) * tilesAcross];
        if (!tile.isLoaded())
            load(tile, tx, ty);
        tile.lastUse = pool->getClock();
        // Still null when the pool had no memory: this read gives opaque black and the next one
        // tries the tile again.
        if (!tile.memory) {
            out = Color(0.0f, 0.0f, 0.0f, 1.0f);
            return out;
        }
        // With 64 x 64 tiles, texel (70, 5) lies in tile (1, 0) at offset (5 << 6) + 6 = 326.
        out = texelToColor(tile.memory[((y & rowMask) << tile.rowShift) + (x & columnMask)]);
        return out;
    }

    Vec2<int> getResolution() const override { return Vec2<int>(int(width), int(height)); }
    void addRef() override { ++refCount; }
    void release() override {
        if (--refCount == 0)
            delete this;
    }
    Vec2<int> getFormat() const override { return Vec2<int>(texelComponentBits<T>(), N); }

private:
    void load(TextureTile<T, N>& tile, uint32_t tx, uint32_t ty) {
        if (!pool->allocateTile(&tile))
            return;
        ColorSerializerT<T, N> sink;
        const Vec2<int> min(int(tx * tileWidth), int(ty * tileHeight));
        // Both corners are inclusive, and edge tiles are asked for in full: a level 100 wide has
        // two tiles across, the second spanning columns 64 to 127, so the row step is the same in
        // every tile.
        const Vec2<int> max(int((tx + 1) * tileWidth - 1), int((ty + 1) * tileHeight - 1));
        reader->readPixels(min, max, tile.memory, sink);
    }

    uint32_t tileWidth, tileHeight;
    uint32_t columnMask, rowMask;
    uint32_t columnShift, rowShift;
    uint32_t width, height;
    uint32_t refCount = 0;
    ImageReader* reader;
    std::vector<TextureTile<T, N>> tiles;
    uint32_t tilesAcross, tilesDown;
};

} // namespace

TiledTexelBufferBase::TiledTexelBufferBase(TileMemoryPool* p)
    : pool(p), mutex(createMutex(true, true)) {
    pool->addRef();
}

TiledTexelBufferBase::~TiledTexelBufferBase() {
    delete mutex;
    if (nextLevel)
        nextLevel->release();
    pool->release();
}

bool TiledTexelBufferBase::getMinMax(const Vec2<int>& min, const Vec2<int>& max, float& outMin,
                                     float& outMax, bool alpha) {
    lock();
    // An empty rectangle leaves these start values as the result.
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int32_t y = min.y; y <= max.y; ++y)
        for (int32_t x = min.x; x <= max.x; ++x) {
            Color c;
            const float v = minMaxValue(getTexel(c, Vec2<int>(x, y)), alpha);
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
        }
    unlock();
    outMin = lo;
    outMax = hi;
    return true;
}

void TiledTexelBufferBase::lock() {
    // Every tiled level takes the two locks in this order, and unlock gives them back in reverse.
    pool->getLock().lockShared();
    mutex->lock();
}

void TiledTexelBufferBase::unlock() {
    mutex->unlock();
    pool->getLock().unlockShared();
}

void TiledTexelBufferBase::setNextLevel(TexelBuffer* next) {
    nextLevel = next;
    next->addRef();
}

TexelBuffer* createTiledTexelBuffer(int bitsPerComponent, bool grey, bool alpha,
                                    ImageReader* reader, uint32_t tileWidth, uint32_t tileHeight,
                                    TileMemoryPool* pool) {
    const TexelLayout layout = chooseTexelLayout(bitsPerComponent, grey, alpha, *reader);
    try {
        return makeTexelBuffer<TiledTexelBuffer>(layout, reader, tileWidth, tileHeight, pool);
    } catch (const std::bad_alloc&) {
        // The destructor of a level whose constructor threw does not run, so the reader is not
        // deleted; a base part already built gives its pool reference back.
        return nullptr;
    }
}

} // namespace zr
