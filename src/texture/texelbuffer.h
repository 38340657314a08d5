// One mip level of a texture, read as float RGBA whatever its stored layout,
// reference counted and chained to its next coarser level. Two families
// implement it: whole-image levels in memory and tiled levels paged from a
// texture cache file.
#pragma once

#include <cstdint>

#include "imageio/imagereader.h"
#include "platform/color.h"
#include "platform/vec.h"

namespace zr {

class TexelBuffer {
public:
    // Frees the level's storage and releases the next level.
    virtual ~TexelBuffer() = default;

    // The texel at xy converted to a Color; coordinates outside the level
    // repeat it. Returns out.
    virtual Color& getTexel(Color& out, const Vec2<int>& xy) = 0;
    // The texels of the inclusive rectangle, row by row from min.y, packed
    // with max.x - min.x + 1 colours per row.
    virtual void getTexels(const Vec2<int>& min, const Vec2<int>& max, Color* out) = 0;
    virtual Vec2<int> getResolution() const = 0;
    virtual void addRef() = 0;
    // Destroys the level when the last reference goes.
    virtual void release() = 0;
    // The next coarser level, or null; no reference is taken for the caller.
    virtual TexelBuffer* getNextLevel() const = 0;
    // Smallest and largest alpha (alpha true) or luminance over the inclusive
    // rectangle; an empty one gives FLT_MAX and -FLT_MAX. Always true.
    virtual bool getMinMax(const Vec2<int>& min, const Vec2<int>& max, float& outMin,
                           float& outMax, bool alpha) = 0;
    // Pixel bytes held now by this level and every coarser one, modulo 2^32.
    virtual uint32_t getMemoryUsage() const = 0;
    // The largest age of this level and every coarser one.
    virtual uint32_t getAge() const = 0;
    virtual void addAge(uint32_t ticks) = 0;
    // Frees the pixels of levels older than maxAge.
    virtual void purge(uint32_t maxAge) = 0;
    // Bracket every series of reads on one thread.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // (bits per component: 8, 16 or 32; channels: 1 to 4).
    virtual Vec2<int> getFormat() const = 0;

protected:
    TexelBuffer() = default;
    TexelBuffer(const TexelBuffer&) = delete;
    TexelBuffer& operator=(const TexelBuffer&) = delete;
};

// A texel index brought into [0, size): the level repeats in both
// directions. size must be at least 1.
inline int32_t wrapTexelIndex(int32_t i, int32_t size) {
    if (uint32_t(i) < uint32_t(size))
        return i;
    const int32_t r = i % size;
    return r < 0 ? r + size : r;
}

// The component types a level can store.
enum class TexelComponent { U8, U16, HALF, U32, FLOAT };

// The stored layout chosen for a source: 8 bits give bytes; 16 bits half
// (HDR) or 16-bit integers; 32 bits float (HDR) or 32-bit integers; grey
// gives 1 channel, colour 3, plus one for alpha. Any other bit count gives
// bytes with 4 channels and `valid` false. The reader is asked isHDR only
// for 16 and 32 bits.
struct TexelLayout {
    TexelComponent component = TexelComponent::U8;
    int channels = 4;
    bool valid = true;
};
TexelLayout chooseTexelLayout(int bitsPerComponent, bool grey, bool alpha, const ImageReader& reader);

namespace detail {
template <template <typename, int> class Buffer, typename T, typename... Args>
TexelBuffer* makeTexelBufferN(int channels, Args&... args) {
    switch (channels) {
    case 1: return new Buffer<T, 1>(args...);
    case 2: return new Buffer<T, 2>(args...);
    case 3: return new Buffer<T, 3>(args...);
    default: return new Buffer<T, 4>(args...);
    }
}
} // namespace detail

// A new Buffer<T, N>(args...) of the layout's component type T and channel
// count N.
template <template <typename, int> class Buffer, typename... Args>
TexelBuffer* makeTexelBuffer(const TexelLayout& layout, Args&... args) {
    switch (layout.component) {
    case TexelComponent::U16:
        return detail::makeTexelBufferN<Buffer, uint16_t>(layout.channels, args...);
    case TexelComponent::HALF:
        return detail::makeTexelBufferN<Buffer, half>(layout.channels, args...);
    case TexelComponent::U32:
        return detail::makeTexelBufferN<Buffer, uint32_t>(layout.channels, args...);
    case TexelComponent::FLOAT:
        return detail::makeTexelBufferN<Buffer, float>(layout.channels, args...);
    default:
        return detail::makeTexelBufferN<Buffer, uint8_t>(layout.channels, args...);
    }
}

// One stored texel as a Color: grey v reads (v, v, v, v), grey-alpha
// (v, v, v, a), colour without alpha carries its luminance as alpha.
template <typename T, int N>
inline Color texelToColor(const ColorT<T, N>& texel) {
    Color out;
    ColorImporterT<T, N>().toColor(&texel, out);
    return out;
}

// The value getMinMax compares: alpha, or the luminance.
inline float minMaxValue(const Color& c, bool alpha) {
    return alpha ? c.a : luminance(c.r, c.g, c.b);
}

// Bits that getFormat reports for a component type.
template <typename T>
constexpr int texelComponentBits() {
    return sizeof(T) == 1 ? 8 : (sizeof(T) == 2 ? 16 : 32);
}

} // namespace zr
