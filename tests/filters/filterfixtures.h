// Fixtures of the filter tests: a progress interface that records what it is
// told, and frames filled from and read into plain vectors.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "platform/renderio.h"

namespace zr {
// Has to sit in the namespace of Color, where GoogleTest finds it by argument-dependent lookup
// when it prints a failed comparison.
inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
} // namespace zr

namespace zrtest {

// Records every progress call as text ("title Post Filtering", "start",
// "progress 0.1", "end") and can ask for an abort from a given poll on.
class RecordingIO : public zr::RenderIOInterface {
public:
    bool isAborted() override {
        ++polls;
        // With abortAtPoll = 1 the very first poll says abort. The >= keeps the answer true on
        // later polls, so a filter that polls again does not see the abort withdrawn.
        return aborted || (abortAtPoll > 0 && polls >= abortAtPoll);
    }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string& title) override { events.push_back("title " + title); }
    void reserved1() override {}
    void startProgress() override { events.push_back("start"); }
    void endProgress() override { events.push_back("end"); }
    // Fractions go to a list of their own, so events does not show where they fell between start
    // and end.
    void setProgress(float fraction) override { progress.push_back(fraction); }
    void abort() override { aborted = true; }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::vector<std::string> events;
    std::vector<float> progress;
    int polls = 0;
    int abortAtPoll = 0; // 0: never
    bool aborted = false;
};

// pixels has to hold width * height colours, row after row without gaps; the size is not checked
// here. The layer is made at the frame's resolution and handed over to the frame.
inline void addColorLayer(zr::Frame& frame, const std::string& name,
                          const std::vector<zr::Color>& pixels) {
    auto* layer = new zr::LinearMemoryLayerT<zr::Color>(name, frame.getResolution());
    layer->pasteRegion(zr::Region(frame.getResolution()), pixels.data(), zr::PACKED_STRIDE);
    frame.addLayer(layer);
}

inline void addFloatLayer(zr::Frame& frame, const std::string& name,
                          const std::vector<float>& pixels) {
    auto* layer = new zr::LinearMemoryLayerT<float>(name, frame.getResolution());
    layer->pasteRegion(zr::Region(frame.getResolution()), pixels.data(), zr::PACKED_STRIDE);
    frame.addLayer(layer);
}

// Expects width * height * components floats, with the components of a pixel side by side: 3 x 1
// pixels of 12 components take 36.
inline void addCustomFloatLayer(zr::Frame& frame, const std::string& name, uint32_t components,
                                const std::vector<float>& pixels) {
    auto* layer = new zr::LinearMemoryLayerCF(name, frame.getResolution(), components);
    layer->pasteRegion(zr::Region(frame.getResolution()), pixels.data(), zr::PACKED_STRIDE);
    frame.addLayer(layer);
}

inline size_t pixelCount(const zr::Frame& frame) {
    // Widened before the multiplication, so that the product is not cut to 32 bits.
    return size_t(frame.getResolution().width) * frame.getResolution().height;
}

// Empty when the frame has no colour layer of the name.
inline std::vector<zr::Color> readColorLayer(const zr::Frame& frame, const std::string& name) {
    zr::LayerT<zr::Color>* layer = frame.getColorLayer(name);
    std::vector<zr::Color> out;
    if (layer) {
        // Sized from the layer and not the frame, since a test may put a small layer into a frame
        // of a much larger resolution.
        out.resize(size_t(layer->width) * layer->height);
        layer->readRegion(zr::Region(layer->getResolution()), out.data(), zr::PACKED_STRIDE);
    }
    return out;
}

// A missing layer gives an empty vector, which a comparison with expected pixels then reports as a
// mismatch.
inline std::vector<float> readFloatLayer(const zr::Frame& frame, const std::string& name) {
    zr::LayerT<float>* layer = frame.getFloatLayer(name);
    std::vector<float> out;
    if (layer) {
        out.resize(size_t(layer->width) * layer->height);
        layer->readRegion(zr::Region(layer->getResolution()), out.data(), zr::PACKED_STRIDE);
    }
    return out;
}

inline std::vector<float> readCustomFloatLayer(const zr::Frame& frame, const std::string& name) {
    zr::CustomFloatLayer* layer = frame.getCustomFloatLayer(name);
    std::vector<float> out;
    if (layer) {
        // Component c of pixel i ends up at index i * getComponentCount() + c.
        out.resize(size_t(layer->width) * layer->height * layer->getComponentCount());
        layer->readRegion(zr::Region(layer->getResolution()), out.data(), zr::PACKED_STRIDE);
    }
    return out;
}

// Bit-wise equality, so that NaN and -0 count as themselves.
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Equal sizes are needed before the bytes are compared, and empty vectors return early because
    // their data pointer may be null, which memcmp does not accept.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

} // namespace zrtest
