// The preview window: shows the frame being rendered while its commands run.
// Render threads paste into the frame's layers, the layers notify this
// observer, and it converts each pasted block into 8-bit RGB pixels of its
// own buffer; the main thread redraws the window from that buffer four times
// a second until the run is finished or aborted. Esc or closing the window
// aborts the run.
#pragma once

#include "frame/layer.h"
#include "platform/random.h"
#include "platform/vec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace zr {

class RenderIOInterface;
class ZRMutex;

class GLObserver : public LayerObserver {
public:
    // Opens the 256 x 256 window unless `openWindow` is false, which gives a
    // preview that only converts (no GLFW or OpenGL call at all). A window
    // that cannot be opened leaves isOpen() false and openError() telling
    // why. `io` is borrowed.
    GLObserver(RenderIOInterface* io, float gamma, bool openWindow = true);
    // Closes the window.
    ~GLObserver() override;
    GLObserver(const GLObserver&) = delete;
    GLObserver& operator=(const GLObserver&) = delete;

    bool isOpen() const { return window != nullptr; }
    const std::string& openError() const { return error; }

    void attach(Layer*) override {}
    void notify(const Region& region, const Color* pixels, int32_t stride, const std::string& layerName) override;
    void notify(const Region& region, const float* pixels, int32_t stride, const std::string& layerName) override;
    void notify(const Region& region, const bool* pixels, int32_t stride, const std::string& layerName) override;
    void notify(const Region& region, const float* pixels, uint32_t componentCount, int32_t stride,
        const std::string& layerName) override;
    void synchronize(LayerT<Color>*) override {}
    void synchronize(LayerT<float>*) override {}
    void synchronize(LayerT<bool>*) override {}

    // Redraws until the run is finished or aborted; Esc or a closed (or
    // never opened) window aborts it. Main thread only.
    bool refresh() override;
    // Handles the window's events once and aborts the run as refresh does;
    // true when the run is aborted. Main thread only, for work that keeps it
    // busy outside refresh.
    bool pollAbort();

    // Sizes the buffer (kept bytes stay, new ones are black) and the window
    // to one pixel per frame pixel. Main thread, while nothing pastes.
    void setSize(const Vec2<int>& size);
    Vec2<int> getSize() const { return Vec2<int>(width, height); }

    // A copy of the buffer: rows of 3 x width bytes, red, green, blue.
    std::vector<uint8_t> copyPixels() const;

private:
    void updateTexture();
    void drawQuad();
    void checkGL(const char* label);
    // The part of the region inside the preview.
    Region clip(const Region& region) const;
    // Gamma, dither and truncation of one colour into the buffer.
    void storeColor(uint8_t* out, float r, float g, float b, float a);

    GLFWwindow* window = nullptr;
    std::string error;
    uint32_t texture = 0;
    std::vector<uint8_t> pixels;
    RandomGenerator random;
    std::unique_ptr<ZRMutex> mutex;
    // Set by notifications on the render threads, read by the main thread.
    std::atomic<bool> dirty{true};
    RenderIOInterface* io;
    float gamma;
    int32_t width = 256;
    int32_t height = 256;
};

// The observer of a run that shows its frame: a GLObserver with its window,
// or, when no window can be opened (no display), a NullObserver after a
// warning. Owned by the caller.
LayerObserver* createPreviewObserver(RenderIOInterface* io, float gamma);

} // namespace zr
