#include "texture/mipmapreader.h"

#include <algorithm>
#include <vector>

namespace zr {

namespace {

// Weights of the source samples 2x - 1, 2x and 2x + 1 for output sample x of
// an axis of `size` source samples and `out` output samples. An even size
// averages pairs; an odd one spreads so that the ends stay put.
struct Taps {
    float w[3];
};

std::vector<Taps> axisTaps(int32_t size, int32_t out) {
    std::vector<Taps> taps(size_t(std::max(out, 0)));
    for (int32_t x = 0; x < out; ++x) {
        if (size % 2 == 0)
            taps[size_t(x)] = Taps{{0.0f, 0.5f, 0.5f}};
        else
            taps[size_t(x)] = Taps{{float(out - 1 - x) / float(size), float(out) / float(size),
                                    float(x) / float(size)}};
    }
    return taps;
}

} // namespace

void MipMapReader::readPixels(const Vec2<int>&, const Vec2<int>&, void* destination,
                              ColorSerializer& serializer) {
    const Vec2<int> size = source->getResolution();
    const int32_t w = getWidth(), h = getHeight();
    const std::vector<Taps> columns = axisTaps(size.x, w);
    const std::vector<Taps> rows = axisTaps(size.y, h);
    const size_t pixelSize = serializer.getPixelSize();
    char* out = static_cast<char*>(destination);
    source->lock();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            Color sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (int32_t j = 0; j < 3; ++j) {
                const int32_t sy = std::min(std::max(2 * y - 1 + j, 0), size.y - 1);
                const float wy = rows[size_t(y)].w[j];
                for (int32_t i = 0; i < 3; ++i) {
                    const int32_t sx = std::min(std::max(2 * x - 1 + i, 0), size.x - 1);
                    const float weight = columns[size_t(x)].w[i] * wy;
                    Color c;
                    source->getTexel(c, Vec2<int>(sx, sy));
                    sum.r += c.r * weight;
                    sum.g += c.g * weight;
                    sum.b += c.b * weight;
                    sum.a += c.a * weight;
                }
            }
            serializer.fromColor(sum, out);
            out += pixelSize;
        }
    }
    source->unlock();
}

} // namespace zr
