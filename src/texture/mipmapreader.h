// The image reader through which each coarser mip level is computed from the
// level before it: each side halves, rounding up, with a three-tap filter
// that keeps the first and last texels of odd sides in place.
#pragma once

#include <string>

#include "imageio/imagereader.h"
#include "texture/texelbuffer.h"

namespace zr {

class MipMapReader final : public ImageReader {
public:
    // Reads `source` without a reference: the level this reader fills is
    // held by the source as its next level, so it never outlives it.
    explicit MipMapReader(TexelBuffer* source) : source(source) {}

    // A level filled from here stores floating point where its bits allow.
    bool isHDR() const override { return true; }
    // Writes the whole reduced image; the rectangle is ignored.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;
    int32_t getWidth() const override { return (source->getResolution().x + 1) / 2; }
    int32_t getHeight() const override { return (source->getResolution().y + 1) / 2; }
    std::string getFileName() const override { return "MipMapReader"; }

private:
    TexelBuffer* source;
};

} // namespace zr
