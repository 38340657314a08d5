// Test doubles for the image tests: layers held in a plain vector, frames
// built from them, serializer sinks and log capture helpers.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/frame.h"
#include "frame/layer.h"
#include "imageio/colorserializer.h"

namespace zrtest {

// A layer of T in a vector, pixel (x, y) at element y * width + x. Bool
// pixels are kept (and copied) as raw bytes, so a test can store any byte.
template <class T>
class VecLayer : public zr::LayerT<T> {
    using S = typename std::conditional<std::is_same<T, bool>::value, uint8_t, T>::type;

public:
    VecLayer(const std::string& name, uint32_t w, uint32_t h)
        : zr::LayerT<T>(name, zr::Resolution(w, h)), pixels(size_t(w) * h, S()) {}

    void pasteRegion(const zr::Region& r, const T* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        const S* in = reinterpret_cast<const S*>(data);
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                at(x, y) = in[int64_t(y - r.minY) * s + (x - r.minX)];
    }
    void readRegion(const zr::Region& r, T* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        S* out = reinterpret_cast<S*>(data);
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                out[int64_t(y - r.minY) * s + (x - r.minX)] = at(x, y);
    }
    S& at(int x, int y) { return pixels[size_t(y) * this->width + x]; }

    std::vector<S> pixels;
};

class VecLayerCF : public zr::CustomFloatLayer {
public:
    VecLayerCF(const std::string& name, uint32_t w, uint32_t h, uint32_t n)
        : zr::CustomFloatLayer(name, zr::Resolution(w, h), n), pixels(size_t(w) * h * n, 0.0f) {}

    void pasteRegion(const zr::Region& r, const float* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                for (uint32_t c = 0; c < m_componentCount; ++c)
                    at(x, y, c) = data[(int64_t(y - r.minY) * s + (x - r.minX)) * m_componentCount + c];
    }
    void readRegion(const zr::Region& r, float* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                for (uint32_t c = 0; c < m_componentCount; ++c)
                    data[(int64_t(y - r.minY) * s + (x - r.minX)) * m_componentCount + c] = at(x, y, c);
    }
    float& at(int x, int y, uint32_t c) {
        return pixels[(size_t(y) * width + x) * m_componentCount + c];
    }

    std::vector<float> pixels;
};

// Pixel values that differ everywhere and between channels.
inline float pattern(int x, int y, int c) {
    return float(x) * 0.01f + float(y) * 1.5f + float(c) * 100.0f;
}

// Count of occurrences of `needle` in `text`.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

} // namespace zrtest
