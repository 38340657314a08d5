// The layers that the readers build frames from: zero-initialised in-memory
// float and Color layers of one resolution.
#pragma once

#include <string>

#include "frame/layer.h"

namespace zr {

// New layers owned by the caller; null when the pixels cannot be allocated.
LayerT<float>* createImageFloatLayer(const std::string& name, const Resolution& resolution);
LayerT<Color>* createImageColorLayer(const std::string& name, const Resolution& resolution);

} // namespace zr
