// A frame: named layers of one nominal resolution, plus named data objects
// that frame commands leave for the driver (such as "MinMaxData").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "frame/layer.h"
#include "frame/region.h"

namespace zr {

// The frame owns its layers and data objects. It has no lock: its maps change
// only on the thread that owns it while nobody pastes; render threads only
// look names up and rely on the layers' own locking.
class Frame {
public:
    using LayerMap = std::map<std::string, Layer*>;

    explicit Frame(const Resolution& resolution);
    virtual ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Deletes every layer, in name order.
    void clear();
    // Deletes every layer and takes the new resolution; data objects stay.
    void reset(const Resolution& resolution);
    Resolution getResolution() const { return Resolution(m_width, m_height); }

    // Takes the layer over under its own name; false (with a warning, the
    // layer staying with the caller) when the name is taken.
    bool addLayer(Layer* layer);
    bool hasLayer(const std::string& name) const;
    Layer* getLayer(const std::string& name) const;
    // Down-casts by class, not by type code: null for a layer of another class.
    LayerT<bool>* getBoolLayer(const std::string& name) const;
    LayerT<float>* getFloatLayer(const std::string& name) const;
    LayerT<Color>* getColorLayer(const std::string& name) const;
    CustomFloatLayer* getCustomFloatLayer(const std::string& name) const;
    const LayerMap& getLayers() const { return m_layers; }
    // Appends the layers whose names end with the suffix, in name order;
    // returns the vector's size afterwards.
    size_t getLayersWithSuffix(const std::string& suffix, std::vector<Layer*>& out) const;

    // Hand region, pixels and stride (-1: packed) on to the named layer;
    // false with an error when it is missing or of another kind.
    bool pasteFloatRegion(const std::string& name, const Region& region, const float* pixels,
                          int32_t stride);
    bool pasteColorRegion(const std::string& name, const Region& region, const Color* pixels,
                          int32_t stride);
    bool pasteCustomFloatRegion(const std::string& name, const Region& region,
                                const float* pixels, int32_t stride);
    bool readFloatRegion(const std::string& name, const Region& region, float* pixels,
                         int32_t stride);

    bool flushLayer(const std::string& name);
    // Deletes the layer and removes its entry.
    bool deleteLayer(const std::string& name);
    // Removes the entry; the layer now belongs to the caller.
    bool detachLayer(const std::string& name);
    // True when the layer now bears the new name (or the names are equal);
    // false, silently and changing nothing, when old is missing or new taken.
    bool renameLayer(const std::string& oldName, const std::string& newName);

    // Stores a named object that the frame owns and deletes through the
    // object's own type; a different object stored earlier under the name is
    // deleted, the same one stays.
    template <class T>
    void setData(const std::string& name, T* object) {
        setDataEntry(name, object, [](void* p) { delete static_cast<T*>(p); });
    }
    // The object stored under the name, or null; the caller knows its type.
    void* getData(const std::string& name) const;

private:
    struct DataObject {
        void* object;
        void (*destroy)(void*);
    };
    void setDataEntry(const std::string& name, void* object, void (*destroy)(void*));

    LayerMap m_layers;
    uint32_t m_width;
    uint32_t m_height;
    std::map<std::string, DataObject> m_dataObjects;
};

} // namespace zr
