// Test doubles for the frame tests: layers held in a plain vector that record
// every transfer, and an observer that records every call.
#pragma once

#include <string>
#include <vector>

#include "frame/layer.h"

namespace zrtest {

// One recorded paste or read.
struct Transfer {
    bool paste;
    zr::Region region;
    // The stride after resolveStride, so a test sees the row length in use and not a marker such
    // as PACKED_STRIDE.
    int32_t stride;
};

// A layer of T (or of n floats per pixel through VectorLayerCF) in a vector,
// pixel (x, y) at element (y * width + x) * n. Records transfers in order.
template <class T>
class VectorLayerT : public zr::LayerT<T> {
public:
    VectorLayerT(const std::string& name, uint32_t w, uint32_t h)
        : zr::LayerT<T>(name, zr::Resolution(w, h)), pixels(size_t(w) * h, T()) {}

    // Data starts at the region's own corner, not at the layer's: with a minimum of (1, 1) and a
    // stride of 4, pixel (2, 2) comes from data[1 * 4 + 1] = data[5]. The maxima are exclusive,
    // and the region must lie within the layer, since the indices are not checked.
    void pasteRegion(const zr::Region& r, const T* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        transfers.push_back({true, r, s});
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                pixels[size_t(y) * this->width + x] = data[int64_t(y - r.minY) * s + (x - r.minX)];
        // Observers are told after the pixels are stored, so one that reads the layer back sees
        // the new values. They get the caller's block and the resolved stride.
        this->notifyObservers(r, s, data);
    }
    // The mirror of pasteRegion; it is recorded as a transfer but notifies nobody.
    void readRegion(const zr::Region& r, T* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        transfers.push_back({false, r, s});
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                data[int64_t(y - r.minY) * s + (x - r.minX)] = pixels[size_t(y) * this->width + x];
    }
    // Direct access for tests that want to set or check a pixel without adding to transfers or
    // notifying observers.
    T& at(int x, int y) { return pixels[size_t(y) * this->width + x]; }

    std::vector<T> pixels;
    std::vector<Transfer> transfers;
};

// Works like VectorLayerT, but keeps the components of a pixel next to each other. The stride
// still counts pixels, so it is multiplied by n together with the column: in a layer 4 wide with 3
// components, pixel (1, 2) starts at (2 * 4 + 1) * 3 = 27.
class VectorLayerCF : public zr::CustomFloatLayer {
public:
    VectorLayerCF(const std::string& name, uint32_t w, uint32_t h, uint32_t n)
        : zr::CustomFloatLayer(name, zr::Resolution(w, h), n), pixels(size_t(w) * h * n, 0.0f) {}

    void pasteRegion(const zr::Region& r, const float* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        transfers.push_back({true, r, s});
        const uint32_t n = m_componentCount;
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                for (uint32_t c = 0; c < n; ++c)
                    pixels[(size_t(y) * width + x) * n + c] =
                        data[(int64_t(y - r.minY) * s + (x - r.minX)) * n + c];
        notifyObservers(r, s, data);
    }
    void readRegion(const zr::Region& r, float* data, int32_t stride) override {
        const int32_t s = zr::resolveStride(r, stride);
        transfers.push_back({false, r, s});
        const uint32_t n = m_componentCount;
        for (int32_t y = r.minY; y < r.maxY; ++y)
            for (int32_t x = r.minX; x < r.maxX; ++x)
                for (uint32_t c = 0; c < n; ++c)
                    data[(int64_t(y - r.minY) * s + (x - r.minX)) * n + c] =
                        pixels[(size_t(y) * width + x) * n + c];
    }
    float& at(int x, int y, int c) { return pixels[(size_t(y) * width + x) * m_componentCount + c]; }

    std::vector<float> pixels;
    std::vector<Transfer> transfers;
};

// Records every notify and synchronize; first float of each notified block.
class RecordingObserver : public zr::LayerObserver {
public:
    struct Call {
        // Names the overload that was called: "color", "float", "bool" or "custom".
        std::string kind;
        zr::Region region;
        int32_t stride;
        // The address as it was passed in, neither copied nor read here; use it for comparison, or
        // read through it only while the caller's block is still alive.
        const void* pixels;
        // Stays 0 except for "custom" calls, the only ones that carry a component count.
        uint32_t components;
        std::string layer;
    };

    void attach(zr::Layer* layer) override { attached.push_back(layer); }
    void notify(const zr::Region& r, const zr::Color* p, int32_t s, const std::string& n) override {
        calls.push_back({"color", r, s, p, 0, n});
    }
    void notify(const zr::Region& r, const float* p, int32_t s, const std::string& n) override {
        calls.push_back({"float", r, s, p, 0, n});
    }
    void notify(const zr::Region& r, const bool* p, int32_t s, const std::string& n) override {
        calls.push_back({"bool", r, s, p, 0, n});
    }
    // Differs from the plain float overload only by the count, which comes before the stride here
    // but after it in Call.
    void notify(const zr::Region& r, const float* p, uint32_t c, int32_t s,
                const std::string& n) override {
        calls.push_back({"custom", r, s, p, c, n});
    }
    // The three overloads share one list, so synced shows the order across layer types; the layer
    // itself is not touched.
    void synchronize(zr::LayerT<zr::Color>* l) override { synced.push_back(l); }
    void synchronize(zr::LayerT<float>* l) override { synced.push_back(l); }
    void synchronize(zr::LayerT<bool>* l) override { synced.push_back(l); }

    std::vector<zr::Layer*> attached;
    std::vector<Call> calls;
    std::vector<zr::Layer*> synced;
};

} // namespace zrtest
