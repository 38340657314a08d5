// Named pixel layers of a frame and the observers that watch them.
//
// All pixel traffic goes through two typed operations: pasteRegion stores a
// block of the caller's pixels into a region of the layer, readRegion copies
// a block out. A block is (region, pointer to the region's top-left pixel in
// the caller's buffer, row stride in pixels); the stride -1 (all bits set)
// means packed rows of the region's width. Layers do not clip: callers
// intersect with the layer's whole region first.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "frame/region.h"
#include "platform/color.h"

namespace zr {

class Layer;
template <class T> class LayerT;
class CustomFloatLayer;

// Kind codes of Layer::type.
enum LayerType : uint32_t {
    LAYER_BOOL = 0,
    LAYER_FLOAT = 1,
    LAYER_COLOR = 2,
    LAYER_CUSTOM_FLOAT = 3,
};

// The row stride that stands for "packed rows of the region's width".
constexpr int32_t PACKED_STRIDE = -1;

// Watches layers: after every paste each registered observer is handed the
// pasted block (reading the caller's buffer, never the layer); on flush it is
// asked to synchronise with the whole layer. notify may run on several render
// threads at once: an observer guards its own state.
class LayerObserver {
public:
    virtual ~LayerObserver() = default;

    virtual void attach(Layer* layer) = 0;

    virtual void notify(const Region& region, const Color* pixels, int32_t stride,
                        const std::string& layerName);
    virtual void notify(const Region& region, const float* pixels, int32_t stride,
                        const std::string& layerName);
    virtual void notify(const Region& region, const bool* pixels, int32_t stride,
                        const std::string& layerName);
    virtual void notify(const Region& region, const float* pixels, uint32_t componentCount,
                        int32_t stride, const std::string& layerName);

    virtual void synchronize(LayerT<Color>* layer);
    virtual void synchronize(LayerT<float>* layer);
    virtual void synchronize(LayerT<bool>* layer);

    // The main thread's loop while a frame's commands run; returns at once
    // unless the observer shows the frame.
    virtual bool refresh() { return true; }
};

// Stands in when no preview is wanted: does nothing, silently.
class NullObserver : public LayerObserver {
public:
    void attach(Layer*) override {}
    void notify(const Region&, const Color*, int32_t, const std::string&) override {}
    void notify(const Region&, const float*, int32_t, const std::string&) override {}
    void notify(const Region&, const bool*, int32_t, const std::string&) override {}
    void notify(const Region&, const float*, uint32_t, int32_t, const std::string&) override {}
    void synchronize(LayerT<Color>*) override {}
    void synchronize(LayerT<float>*) override {}
    void synchronize(LayerT<bool>*) override {}
    bool refresh() override { return true; }
};

// What every kind of layer shares. The observer set takes no lock: observers
// are added and removed only while nobody pastes into the layer.
class Layer {
public:
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Tells the observers to synchronise (typed layers) or does nothing
    // (custom float).
    virtual void flush() = 0;

    const std::string& getName() const { return m_name; }
    // Only Frame::renameLayer renames, keeping the frame's key equal.
    void setName(const std::string& name) { m_name = name; }

    uint32_t getType() const { return type; }
    uint32_t getWidth() const { return width; }
    uint32_t getHeight() const { return height; }
    Resolution getResolution() const { return Resolution(width, height); }

    // A view only presents pixels held by other layers of the same frame;
    // the multi-layer image writer skips views.
    bool isView() const { return m_view; }
    void setView(bool view) { m_view = view; }

    // Registers each observer of the list once, attaching it; a second
    // registration is logged and ignored.
    void addObservers(const std::vector<LayerObserver*>& list);
    // Unregisters each observer of the list; one never registered is logged.
    void removeObservers(const std::vector<LayerObserver*>& list);
    const std::set<LayerObserver*>& getObservers() const { return m_observers; }

    // Kind code (LayerType) and resolution, fixed by the constructor.
    const uint32_t type;
    const uint32_t width;
    const uint32_t height;

protected:
    Layer(const std::string& name, uint32_t layerType, const Resolution& resolution);

    // True when the region lies inside the layer (an empty region too);
    // otherwise logs the refusal. Storage classes check before they address
    // their block, since a region outside would reach other rows or tiles.
    bool checkRegion(const Region& region) const;

    std::string m_name;
    std::set<LayerObserver*> m_observers;
    bool m_view = false;
};

// A layer of bool (type 0), float (1) or Color (2) pixels.
template <class T>
class LayerT : public Layer {
public:
    // Synchronises every observer with this layer.
    void flush() override;

    virtual void pasteRegion(const Region& region, const T* pixels, int32_t stride) = 0;
    virtual void readRegion(const Region& region, T* pixels, int32_t stride) = 0;

    // Hands every observer a copy of the region, the caller's pixels and the
    // resolved stride, on the calling thread.
    virtual void notifyObservers(const Region& region, int32_t stride, const T* pixels);

protected:
    LayerT(const std::string& name, const Resolution& resolution);
};

// A layer of componentCount interleaved floats per pixel (type 3).
class CustomFloatLayer : public Layer {
public:
    void flush() override {}

    virtual void pasteRegion(const Region& region, const float* pixels, int32_t stride) = 0;
    virtual void readRegion(const Region& region, float* pixels, int32_t stride) = 0;
    virtual void notifyObservers(const Region& region, int32_t stride, const float* pixels);

    uint32_t getComponentCount() const { return m_componentCount; }

protected:
    CustomFloatLayer(const std::string& name, const Resolution& resolution,
                     uint32_t componentCount);

    uint32_t m_componentCount;
};

// The stride a block really has: -1 stands for the region's width.
inline int32_t resolveStride(const Region& region, int32_t stride) {
    return stride == PACKED_STRIDE ? region.maxX - region.minX : stride;
}

extern template class LayerT<bool>;
extern template class LayerT<float>;
extern template class LayerT<Color>;

} // namespace zr
