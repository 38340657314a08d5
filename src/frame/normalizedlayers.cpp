/*
 * Keeps the marked layer names as one data item on the frame; adding a mark copies the set,
 * inserts the name and stores the whole set again.
 */
#include "frame/normalizedlayers.h"

#include <memory>

namespace zr {

namespace {
const char* const DATA_NAME = "NormalizedLayers";
}

std::set<std::string> normalizedLayers(const Frame& frame) {
    const auto* names = static_cast<const std::set<std::string>*>(frame.getData(DATA_NAME));
    return names ? *names : std::set<std::string>();
}

void markNormalizedLayer(Frame& frame, const std::string& name) {
    std::set<std::string> names = normalizedLayers(frame);
    names.insert(name);
    setNormalizedLayers(frame, names);
}

void setNormalizedLayers(Frame& frame, const std::set<std::string>& names) {
    // An empty set is stored as null, which normalizedLayers reads back as no marks.
    std::unique_ptr<std::set<std::string>> copy(names.empty() ? nullptr : new std::set<std::string>(names));
    frame.setData(DATA_NAME, copy.get());
    copy.release();
}

} // namespace zr
