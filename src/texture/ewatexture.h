// Elliptical weighted average filtering (Heckbert, "Fundamentals of Texture
// Mapping and Image Warping", 1989; Greene and Heckbert 1986): the pixel's
// footprint becomes an ellipse in texture space, widened by one texel, and
// the texels inside it are summed with Gaussian weights from a shared table
// on one mip level chosen from the ellipse's minor axis.
#pragma once

#include <cstdint>
#include <vector>

#include "texture/texture.h"

namespace zr {

// Entries of the shared weight table: entry i is e^(-2 i / 4095).
constexpr int32_t EWA_TABLE_SIZE = 20480;

// The process-wide weight table, built on first use.
const float* ewaWeightTable();

class EWATexture final : public ChainTexture {
public:
    explicit EWATexture(TexelBuffer* finest);
    Color lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                 const Vec2<float>& dTdy) const override;

private:
    // The coarser levels: level L >= 1 is entry L - 1.
    std::vector<TexelBuffer*> levels;
    bool hasMipMaps = false;
    const float* weights;
};

} // namespace zr
