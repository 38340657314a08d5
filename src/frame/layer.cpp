/*
 * Connects layers to the observers that follow their pixels. A layer keeps a set of observers, to
 * which addObservers attaches it; notifyObservers then passes them a rectangle of pixels with the
 * layer's name, and flush asks them to synchronize with the whole layer. The overload called
 * follows from the pixel type, and an observer that does not override it ends in the defaults
 * here, which only log an error.
 */
#include "frame/layer.h"

#include "platform/log.h"

namespace zr {

namespace {
constexpr int LOG_CHANNEL = 6;
}

// --- LayerObserver defaults: an observer that forgot an overload says so.

void LayerObserver::notify(const Region&, const Color*, int32_t, const std::string&) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented notify called");
}

void LayerObserver::notify(const Region&, const float*, int32_t, const std::string&) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented notify called");
}

void LayerObserver::notify(const Region&, const bool*, int32_t, const std::string&) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented notify called");
}

// The additional uint32_t is the component count, which CustomFloatLayer passes ahead of the
// stride; it tells this overload from the one for single floats.
void LayerObserver::notify(const Region&, const float*, uint32_t, int32_t, const std::string&) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented notify called");
}

void LayerObserver::synchronize(LayerT<Color>*) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented synchronize called");
}

void LayerObserver::synchronize(LayerT<float>*) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented synchronize called");
}

void LayerObserver::synchronize(LayerT<bool>*) {
    logMessage(LOG_ERROR, LOG_CHANNEL, "Non implemented synchronize called");
}

// --- Layer

Layer::Layer(const std::string& name, uint32_t layerType, const Resolution& resolution)
    : type(layerType), width(resolution.width), height(resolution.height), m_name(name) {}

// An observer that is already in the set is not attached a second time. New ones are called at
// once, so the list must not hold null.
void Layer::addObservers(const std::vector<LayerObserver*>& list) {
    for (LayerObserver* observer : list) {
        if (!m_observers.insert(observer).second) {
            logMessage(LOG_WARNING, LOG_CHANNEL, "Layer observer double registred for layer %s",
                       m_name.c_str());
            continue;
        }
        observer->attach(this);
    }
}

// The observer itself is not called, so it does not learn of the removal from here.
void Layer::removeObservers(const std::vector<LayerObserver*>& list) {
    for (LayerObserver* observer : list) {
        if (m_observers.erase(observer) == 0)
            logMessage(LOG_WARNING, LOG_CHANNEL, "Deleted layer observer didn't exist in layer %s",
                       m_name.c_str());
    }
}

// The maximum is exclusive: in a layer 64 wide, a maxX of 64 passes and 65 is logged and refused.
bool Layer::checkRegion(const Region& region) const {
    // Widened so that a maximum near INT32_MAX compares correctly.
    if (region.minX >= 0 && region.minY >= 0 &&
        static_cast<int64_t>(region.maxX) <= static_cast<int64_t>(width) &&
        static_cast<int64_t>(region.maxY) <= static_cast<int64_t>(height))
        return true;
    logMessage(LOG_ERROR, LOG_CHANNEL, "Region (%d, %d)-(%d, %d) lies outside layer %s",
               region.minX, region.minY, region.maxX, region.maxY, m_name.c_str());
    return false;
}

// --- LayerT<T>

namespace {
// The general template has no body, so a LayerT of another pixel type does not build until it gets
// a type code here.
template <class T> constexpr uint32_t layerTypeOf();
template <> constexpr uint32_t layerTypeOf<bool>() { return LAYER_BOOL; }
template <> constexpr uint32_t layerTypeOf<float>() { return LAYER_FLOAT; }
template <> constexpr uint32_t layerTypeOf<Color>() { return LAYER_COLOR; }
} // namespace

template <class T>
LayerT<T>::LayerT(const std::string& name, const Resolution& resolution)
    : Layer(name, layerTypeOf<T>(), resolution) {}

template <class T>
void LayerT<T>::flush() {
    // An observer must not remove itself from this layer during the call, as that would invalidate
    // the loop's iterator. The same holds for the notify loops.
    for (LayerObserver* observer : m_observers)
        observer->synchronize(this);
}

template <class T>
void LayerT<T>::notifyObservers(const Region& region, int32_t stride, const T* pixels) {
    // With a copy, all observers get the same rectangle even if the caller's region changes during
    // the loop.
    const Region copy = region;
    for (LayerObserver* observer : m_observers)
        observer->notify(copy, pixels, stride, m_name);
}

// The member bodies are in this source file and not in the header, so other sources can link only
// against the types instantiated here.
template class LayerT<bool>;
template class LayerT<float>;
template class LayerT<Color>;

// --- CustomFloatLayer

CustomFloatLayer::CustomFloatLayer(const std::string& name, const Resolution& resolution,
                                   uint32_t componentCount)
    : Layer(name, LAYER_CUSTOM_FLOAT, resolution), m_componentCount(componentCount) {}

void CustomFloatLayer::notifyObservers(const Region& region, int32_t stride, const float* pixels) {
    const Region copy = region;
    for (LayerObserver* observer : m_observers)
        observer->notify(copy, pixels, m_componentCount, stride, m_name);
}

} // namespace zr
