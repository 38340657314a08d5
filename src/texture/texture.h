// Texture lookup objects: a texture coordinate and its screen-space
// derivatives become one filtered colour. Kinds: nearest texel, trilinear
// mip-mapping, anisotropic probes along the footprint's major axis, a
// bilinear prepass kind, and the constant black stand-by texture. The EWA
// kind lives in ewatexture.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/color.h"
#include "platform/vec.h"
#include "texture/texelbuffer.h"

namespace zr {

// The kind number of TextureFactory::getTexture; other numbers give a
// MipMapTexture.
enum TextureLookupKind : int32_t {
    TEXTURE_SIMPLE = 0,
    TEXTURE_EWA = 1,
    TEXTURE_MIPMAP = 2,
    TEXTURE_ANISO = 3,
    TEXTURE_PREPASS = 4,
};

class ZRTexture {
public:
    // The filtered colour at uv; dTdx and dTdy are the changes of uv for one
    // pixel step in x and y. Non-finite inputs count as 0.
    virtual Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                         const Vec2<float>& dTdy) const = 0;
    // Smallest and largest alpha or luminance over a rectangle of texture
    // space on the finest level; a conservative bound.
    virtual bool getMinMax(const Vec2<float>& uvMin, const Vec2<float>& uvMax, float& outMin,
                           float& outMax, bool useAlpha) const = 0;
    virtual Vec2<int> getResolution() const = 0;
    // True when the finest level stores more than 8 bits per channel.
    virtual bool isHDR() const = 0;
    virtual ~ZRTexture() = default;

protected:
    ZRTexture() = default;
    ZRTexture(const ZRTexture&) = delete;
    ZRTexture& operator=(const ZRTexture&) = delete;
};

// The range over the texels that the uv rectangle covers on a level of the
// given resolution, wrapping rectangles split in pieces. An axis that starts
// outside [0, 1), spans 1 or more or is not finite covers the whole level.
bool getMinMaxUV(TexelBuffer* buffer, const Vec2<float>& uvMin, const Vec2<float>& uvMax,
                 const Vec2<int>& resolution, float& outMin, float& outMax, bool useAlpha);

// The bilinear sample of a level at texel position (x, y), texel centres at
// half-integers, indices wrapped; locks the level around its four reads.
Color bilinearSample(TexelBuffer* level, float x, float y);

// What the kinds over one chain share: a counted reference on the finest
// level and its resolution.
class ChainTexture : public ZRTexture {
public:
    bool getMinMax(const Vec2<float>& uvMin, const Vec2<float>& uvMax, float& outMin,
                   float& outMax, bool useAlpha) const override;
    Vec2<int> getResolution() const override { return Vec2<int>(width, height); }
    bool isHDR() const override { return buffer->getFormat().x > 8; }
    ~ChainTexture() override { buffer->release(); }

protected:
    explicit ChainTexture(TexelBuffer* finest);

    TexelBuffer* buffer;
    int32_t width;
    int32_t height;
};

// The nearest texel, by truncation toward zero; derivatives are ignored.
class SimpleTexture final : public ChainTexture {
public:
    explicit SimpleTexture(TexelBuffer* finest) : ChainTexture(finest) {}
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                 const Vec2<float>& dTdy) const override;
};

// The kinds that walk the mip chain: every level, finest first.
class MipChainTexture : public ChainTexture {
public:
    const std::vector<TexelBuffer*>& getLevels() const { return levels; }

protected:
    explicit MipChainTexture(TexelBuffer* finest);

    // The finer level, the coarser one and the finer one's weight for a
    // footprint of `length` texels of level 0 (length squared when
    // `squared`): level 0 alone below one texel or without mip levels.
    struct LevelChoice {
        int32_t fine = 0;
        int32_t coarse = 0;
        float fineWeight = 1.0f;
        bool blend = false;
    };
    LevelChoice chooseLevels(float lambda) const;
    // The bilinear sample of the choice at position p of the finer level;
    // the coarser level is sampled at p / 2.
    Color sampleChoice(const LevelChoice& choice, float px, float py) const;

    std::vector<TexelBuffer*> levels;
    bool hasMipMaps = false;
};

// Trilinear: the two levels around the footprint's length, blended.
class MipMapTexture final : public MipChainTexture {
public:
    explicit MipMapTexture(TexelBuffer* finest) : MipChainTexture(finest) {}
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                 const Vec2<float>& dTdy) const override;
};

// Up to six trilinear probes spread along the footprint's major axis.
class AnisoTexture final : public MipChainTexture {
public:
    explicit AnisoTexture(TexelBuffer* finest) : MipChainTexture(finest) {}
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                 const Vec2<float>& dTdy) const override;
    // The probes for footprint vectors a and b in texels: the anisotropy
    // ratio, truncated and kept within 1 to 6.
    static int32_t probeCount(const Vec2<float>& a, const Vec2<float>& b);
};

// One bilinear level, never blended; touches the next coarser level so that
// it loads ahead of the lookups that reach it.
class PrepassMipMapTexture final : public MipChainTexture {
public:
    explicit PrepassMipMapTexture(TexelBuffer* finest) : MipChainTexture(finest) {}
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                 const Vec2<float>& dTdy) const override;
};

// The constant stand-by: (0, 0, 0, 1) everywhere, range 0 to 0, size 0 x 0.
class BlackTexture final : public ZRTexture {
public:
    BlackTexture() = default;
    Color lookup(const Vec2<float>&, const Vec2<float>&, const Vec2<float>&) const override {
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    }
    bool getMinMax(const Vec2<float>&, const Vec2<float>&, float& outMin, float& outMax,
                   bool) const override {
        outMin = 0.0f;
        outMax = 0.0f;
        return true;
    }
    Vec2<int> getResolution() const override { return Vec2<int>(0, 0); }
    bool isHDR() const override { return true; }
};

namespace detail {

// 1 / ln 2 in single precision: log2 as ln times this.
constexpr float INV_LN2 = 1.44269504f;

// A finite value, or 0.
inline float finiteOrZero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// A texel position kept for conversion to int: positions beyond +-2^30 are
// reduced modulo the level size in double (keeping the sign); nearer ones
// stay as they are.
inline float reducePosition(float p, int32_t size) {
    if (std::fabs(p) < 1073741824.0f)
        return p;
    return float(std::fmod(double(p), double(size)));
}

} // namespace detail

} // namespace zr
