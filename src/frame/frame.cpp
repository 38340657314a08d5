/*
 * Keeps layers and data objects in two maps by name and manages their lifetime. A layer enters
 * through addLayer, is found by name through getLayer or a typed getter, and leaves by being
 * deleted or detached. The paste and read calls go through typedLayer, which logs a missing layer
 * or one of the wrong kind, and then leave the work to the layer itself. Data objects are untyped
 * pointers, each stored with the function that can delete it.
 */
#include "frame/frame.h"

#include "platform/log.h"

namespace zr {

namespace {
constexpr int LOG_CHANNEL = 6;
}

Frame::Frame(const Resolution& resolution)
    : m_width(resolution.width), m_height(resolution.height) {}

// Data objects are held as void pointers, which cannot be deleted as such, so each one goes
// through the destroy function stored beside it.
Frame::~Frame() {
    clear();
    for (auto& entry : m_dataObjects)
        entry.second.destroy(entry.second.object);
    m_dataObjects.clear();
}

// Between the loop and the final clear the map holds pointers to freed layers, so nothing may look
// a layer up in that time.
void Frame::clear() {
    for (auto& entry : m_layers)
        delete entry.second;
    m_layers.clear();
}

void Frame::reset(const Resolution& resolution) {
    clear();
    m_width = resolution.width;
    m_height = resolution.height;
}

// The map key is a copy of the name the layer has now. A later change of name has to go through
// renameLayer, or the key and the layer's own name drift apart. The layer's resolution is not
// compared with the frame's.
bool Frame::addLayer(Layer* layer) {
    const std::string& name = layer->getName();
    if (m_layers.find(name) != m_layers.end()) {
        logMessage(LOG_WARNING, LOG_CHANNEL, "Layer %s already present in frame, this may leak memory",
                   name.c_str());
        return false;
    }
    m_layers.emplace(name, layer);
    return true;
}

bool Frame::hasLayer(const std::string& name) const {
    return m_layers.find(name) != m_layers.end();
}

Layer* Frame::getLayer(const std::string& name) const {
    auto it = m_layers.find(name);
    return it == m_layers.end() ? nullptr : it->second;
}

LayerT<bool>* Frame::getBoolLayer(const std::string& name) const {
    return dynamic_cast<LayerT<bool>*>(getLayer(name));
}

// A missing layer gives null too, since a dynamic_cast of a null pointer is null.
LayerT<float>* Frame::getFloatLayer(const std::string& name) const {
    return dynamic_cast<LayerT<float>*>(getLayer(name));
}

LayerT<Color>* Frame::getColorLayer(const std::string& name) const {
    return dynamic_cast<LayerT<Color>*>(getLayer(name));
}

CustomFloatLayer* Frame::getCustomFloatLayer(const std::string& name) const {
    return dynamic_cast<CustomFloatLayer*>(getLayer(name));
}

size_t Frame::getLayersWithSuffix(const std::string& suffix, std::vector<Layer*>& out) const {
    for (const auto& entry : m_layers) {
        const std::string& name = entry.first;
        // The length test comes first because the subtraction is unsigned: for a name shorter than
        // the suffix it would wrap to a huge position and compare would throw. For the name
        // a_depth and the suffix _depth, the comparison starts at 7 - 6 = 1. An empty suffix
        // matches every layer.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(entry.second);
    }
    return out.size();
}

namespace {

// Finds the named layer as class L with the given type code, logging the
// frame's message for a missing layer or one of another kind.
template <class L>
L* typedLayer(const Frame& frame, const std::string& name, uint32_t type, const char* missing,
              const char* wrongType) {
    Layer* layer = frame.getLayer(name);
    if (!layer) {
        logMessage(LOG_ERROR, LOG_CHANNEL, missing, name.c_str());
        return nullptr;
    }
    L* typed = dynamic_cast<L*>(layer);
    // The class and the type code both have to match, unlike in the typed getters, which look at
    // the class alone.
    if (!typed || layer->type != type) {
        logMessage(LOG_ERROR, LOG_CHANNEL, wrongType, name.c_str());
        return nullptr;
    }
    return typed;
}

// These serve as format strings in typedLayer, so each needs exactly one %s for the layer's name.
const char* const PASTE_MISSING = "Pasting in non existing layer %s";
const char* const PASTE_WRONG_TYPE = "Pasting region of incorrect type in layer %s";

} // namespace

// True means that the layer was found and has the right kind; the outcome of the paste itself is
// not looked at.
bool Frame::pasteFloatRegion(const std::string& name, const Region& region, const float* pixels,
                             int32_t stride) {
    auto* layer = typedLayer<LayerT<float>>(*this, name, LAYER_FLOAT, PASTE_MISSING, PASTE_WRONG_TYPE);
    if (!layer)
        return false;
    layer->pasteRegion(region, pixels, stride);
    return true;
}

bool Frame::pasteColorRegion(const std::string& name, const Region& region, const Color* pixels,
                             int32_t stride) {
    auto* layer = typedLayer<LayerT<Color>>(*this, name, LAYER_COLOR, PASTE_MISSING, PASTE_WRONG_TYPE);
    if (!layer)
        return false;
    layer->pasteRegion(region, pixels, stride);
    return true;
}

bool Frame::pasteCustomFloatRegion(const std::string& name, const Region& region,
                                   const float* pixels, int32_t stride) {
    auto* layer = typedLayer<CustomFloatLayer>(*this, name, LAYER_CUSTOM_FLOAT, PASTE_MISSING,
                                               PASTE_WRONG_TYPE);
    if (!layer)
        return false;
    layer->pasteRegion(region, pixels, stride);
    return true;
}

bool Frame::readFloatRegion(const std::string& name, const Region& region, float* pixels,
                            int32_t stride) {
    auto* layer = typedLayer<LayerT<float>>(*this, name, LAYER_FLOAT,
                                            "Reading region from non existing layer %s",
                                            "Reading region from incorrect type in layer %s");
    if (!layer)
        return false;
    layer->readRegion(region, pixels, stride);
    return true;
}

bool Frame::flushLayer(const std::string& name) {
    Layer* layer = getLayer(name);
    if (!layer) {
        // The third character is the single byte 0xFC (Windows-1252).
        logMessage(LOG_ERROR, LOG_CHANNEL, "Fl\xFCshing non existing layer %s", name.c_str());
        return false;
    }
    layer->flush();
    return true;
}

bool Frame::deleteLayer(const std::string& name) {
    auto it = m_layers.find(name);
    if (it == m_layers.end()) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Deleting non existing layer %s", name.c_str());
        return false;
    }
    Layer* layer = it->second;
    // The entry goes before the layer, so the map holds no pointer to a layer that is being
    // destroyed.
    m_layers.erase(it);
    delete layer;
    return true;
}

bool Frame::detachLayer(const std::string& name) {
    auto it = m_layers.find(name);
    if (it == m_layers.end()) {
        logMessage(LOG_ERROR, LOG_CHANNEL, "Detaching non existing layer %s", name.c_str());
        return false;
    }
    m_layers.erase(it);
    return true;
}

bool Frame::renameLayer(const std::string& oldName, const std::string& newName) {
    // Equal names succeed even when no layer bears that name.
    if (oldName == newName)
        return true;
    auto from = m_layers.find(oldName);
    if (from == m_layers.end() || !from->second)
        return false;
    auto to = m_layers.find(newName);
    // An entry that holds a null pointer counts as free. That is why the layer is stored with
    // operator[] below, which overwrites such an entry where emplace would leave it.
    if (to != m_layers.end() && to->second)
        return false;
    Layer* layer = from->second;
    layer->setName(newName);
    // A map's keys cannot be changed in place, so the entry is removed and made again under the
    // new name; the layer object itself stays the same.
    m_layers.erase(from);
    m_layers[newName] = layer;
    return true;
}

// The frame keeps ownership. The pointer holds until a different object is stored under the name
// or the frame is destroyed; reset leaves it valid.
void* Frame::getData(const std::string& name) const {
    auto it = m_dataObjects.find(name);
    return it == m_dataObjects.end() ? nullptr : it->second.object;
}

void Frame::setDataEntry(const std::string& name, void* object, void (*destroy)(void*)) {
    auto it = m_dataObjects.find(name);
    if (it == m_dataObjects.end()) {
        m_dataObjects.emplace(name, DataObject{object, destroy});
        return;
    }
    // Storing the same object again has to stop here, or the next step would destroy it and keep a
    // dangling pointer.
    if (it->second.object == object)
        return;
    // The old object is deleted by its own function, since the new one may be of another type.
    it->second.destroy(it->second.object);
    it->second = DataObject{object, destroy};
}

} // namespace zr
