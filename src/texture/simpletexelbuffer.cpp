/*
 * Keeps each mip level as one array that is filled from its image reader on the first read and can
 * be freed and filled again. Reads pass through ensureLoaded, which takes the mutex only while the
 * guard is not done; purge resets the guard. In a mip chain, loading a coarse level reads the
 * finer one, which may load in turn, back to the source image. Every level holds a reference on
 * the next, and ages, memory use and purging are passed down the same links.
 */
#include "texture/simpletexelbuffer.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <new>

#include "imageio/colorserializer.h"
#include "platform/log.h"
#include "texture/mipmapreader.h"

namespace zr {

namespace {

// Whole levels below this many bytes are never purged: reloading them would
// cost more than they hold.
constexpr uint64_t MIN_PURGE_BYTES = 2048;

template <typename T, int N>
class SimpleTexelBufferT final : public SimpleTexelBufferBase {
public:
    using Texel = ColorT<T, N>;

    explicit SimpleTexelBufferT(ImageReader* r) : SimpleTexelBufferBase(r) {}
    // The array comes from calloc, so it goes back through free, not delete.
    ~SimpleTexelBufferT() override { std::free(pixels); }

    Color& getTexel(Color& out, const Vec2<int>& xy) override {
        ensureLoaded();
        out = pixels ? texelToColor(at(xy.x, xy.y)) : MISSING;
        return out;
    }

    void getTexels(const Vec2<int>& min, const Vec2<int>& max, Color* out) override {
        ensureLoaded();
        for (int32_t y = min.y; y <= max.y; ++y)
            for (int32_t x = min.x; x <= max.x; ++x)
                *out++ = pixels ? texelToColor(at(x, y)) : MISSING;
    }

    bool getMinMax(const Vec2<int>& min, const Vec2<int>& max, float& outMin, float& outMax,
                   bool alpha) override {
        ensureLoaded();
        // Without pixels the range is 0 to 0, whatever the rectangle or the alpha flag, and not
        // that of MISSING.
        if (!pixels) {
            outMin = 0.0f;
            outMax = 0.0f;
            return true;
        }
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (int32_t y = min.y; y <= max.y; ++y)
            for (int32_t x = min.x; x <= max.x; ++x) {
                // A NaN fails both comparisons and leaves the range as it was.
                const float v = minMaxValue(texelToColor(at(x, y)), alpha);
                if (v < lo)
                    lo = v;
                if (v > hi)
                    hi = v;
            }
        outMin = lo;
        outMax = hi;
        return true;
    }

    uint32_t getMemoryUsage() const override {
        const uint64_t own = pixels ? byteSize() : 0;
        return uint32_t(own + (nextLevel ? nextLevel->getMemoryUsage() : 0));
    }

    // Only while nobody reads the chain: the next read loads again.
    void purge(uint32_t maxAge) override {
        // Returning also ends the walk, as coarser levels are no larger. With four bytes per
        // texel, 32 x 16 makes exactly 2048 bytes and can be purged, while 16 x 16 stops here.
        if (byteSize() < MIN_PURGE_BYTES)
            return;
        if (pixels && age > maxAge) {
            ScopedLock lock(loadGuard->mutex);
            std::free(pixels);
            // The pointer is cleared before the guard is reset, because load fills the level only
            // when pixels is null.
            pixels = nullptr;
            loadGuard->done.store(false, std::memory_order_release);
        }
        if (nextLevel)
            nextLevel->purge(maxAge);
    }

    Vec2<int> getFormat() const override { return Vec2<int>(texelComponentBits<T>(), N); }

private:
    // What a level without pixels (its array could not be had) reads.
    static constexpr Color MISSING{0.0f, 0.0f, 0.0f, 1.0f};

    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    uint64_t byteSize() const { return uint64_t(width) * height * sizeof(Texel); }

    // Needs loaded pixels, and so a size of at least 1 x 1. Indices repeat: x = -1 on a width of 4
    // reads column 3.
    const Texel& at(int32_t x, int32_t y) const {
        return pixels[size_t(wrapTexelIndex(y, int32_t(height))) * width +
                      size_t(wrapTexelIndex(x, int32_t(width)))];
    }

    void ensureLoaded() {
        if (!loadGuard->isDone())
            load();
    }

    void load() {
        ScopedLock lock(loadGuard->mutex);
        // Another thread may have finished the load while this one waited for the mutex.
        if (loadGuard->isDone())
            return;
        // Only a load resets the age; later reads do not make the level younger.
        age = 0;
        if (!pixels && width > 0 && height > 0) {
            // Zeroed, so texels a reader leaves unwritten read as 0.
            Texel* array = static_cast<Texel*>(std::calloc(size_t(width) * height, sizeof(Texel)));
            try {
                if (!array)
                    throw std::bad_alloc();
                ColorSerializerT<T, N> sink;
                // For a MipMapReader this reads the finer level and may load it. Each level has
                // its own mutex, and they are taken from coarse to fine.
                reader->readPixels(Vec2<int>(0, 0), Vec2<int>(int(width) - 1, int(height) - 1),
                                   array, sink);
                // Set only after the reader has finished, so a bad_alloc on the way leaves the
                // level without pixels.
                pixels = array;
            } catch (const std::bad_alloc&) {
                std::free(array);
                logMessage(LOG_ERROR, 3, "Failed to allocate memory for texture %s",
                           reader->getFileName().c_str());
            }
        }
        // Done is also set after a failed allocation or for an empty level. Reads then give
        // MISSING with no further attempt, since purge resets only levels that hold pixels.
        loadGuard->setDone();
    }

    Texel* pixels = nullptr;
};

} // namespace

// Negative sizes count as 0, which makes an empty level.
SimpleTexelBufferBase::SimpleTexelBufferBase(ImageReader* r)
    : reader(r), loadGuard(new LazyInitGuard()), width(uint32_t(std::max(r->getWidth(), 0))),
      height(uint32_t(std::max(r->getHeight(), 0))) {}

SimpleTexelBufferBase::~SimpleTexelBufferBase() {
    if (nextLevel)
        nextLevel->release();
    delete reader;
    delete loadGuard;
}

void SimpleTexelBufferBase::release() {
    // The count starts at 0, so each release needs an earlier addRef; without one it would wrap
    // around instead of reaching 0. It is a plain integer and not atomic.
    if (--refCount == 0)
        delete this;
}

uint32_t SimpleTexelBufferBase::getAge() const {
    const uint32_t coarser = nextLevel ? nextLevel->getAge() : 0;
    return coarser > age ? coarser : age;
}

void SimpleTexelBufferBase::addAge(uint32_t ticks) {
    age += ticks;
    if (nextLevel)
        nextLevel->addAge(ticks);
}

void SimpleTexelBufferBase::setNextLevel(TexelBuffer* next) {
    // next must not be null, and a link set earlier would not be released.
    nextLevel = next;
    next->addRef();
}

SimpleTexelBufferBase* createSimpleTexelBuffer(int bitsPerComponent, bool grey, bool alpha,
                                               ImageReader* reader) {
    const TexelLayout layout = chooseTexelLayout(bitsPerComponent, grey, alpha, *reader);
    if (!layout.valid)
        logMessage(LOG_ERROR, 3, "Could not create appropriate texelbuffer for %d, %d. Defaulting to 8, 4",
                   bitsPerComponent, (grey ? 1 : 3) + (alpha ? 1 : 0));
    // The downcast holds because every SimpleTexelBufferT derives from this base.
    return static_cast<SimpleTexelBufferBase*>(
        makeTexelBuffer<SimpleTexelBufferT>(layout, reader));
}

SimpleTexelBufferBase* createMipChain(int bitsPerComponent, bool grey, bool alpha,
                                      ImageReader* reader) {
    SimpleTexelBufferBase* first = createSimpleTexelBuffer(bitsPerComponent, grey, alpha, reader);
    SimpleTexelBufferBase* level = first;
    // Sides round up, so 5 x 3 is followed by 3 x 2, 2 x 1 and 1 x 1, where the loop ends. An
    // empty image gets no further levels once neither side reaches 2.
    for (Vec2<int> size = level->getResolution(); size.x >= 2 || size.y >= 2;
         size = level->getResolution()) {
        // MipMapReader reports HDR, so a 16-bit source that is not HDR has integers in the first
        // level and halves in the coarser ones.
        SimpleTexelBufferBase* next =
            createSimpleTexelBuffer(bitsPerComponent, grey, alpha, new MipMapReader(level));
        level->setNextLevel(next);
        level = next;
    }
    return first;
}

} // namespace zr
