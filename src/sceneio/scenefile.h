// Reading one XML scene file into compact records.
#pragma once

#include "xml/scenefactory.h"

#include <string>
#include <vector>

namespace zr {

// Parses the file with one factory per element tag ("LightSource",
// "Camera", "Material", "Instance") and appends a compact record per
// completed element to `elements`, in document order; the caller owns
// them. False when the file cannot be read or is not well-formed; records
// of elements closed before the error stay appended.
bool readSceneFile(const std::string& path, std::vector<SceneCompactBase*>& elements);

} // namespace zr
