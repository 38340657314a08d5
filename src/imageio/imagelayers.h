// The layers that the readers build frames from: linear float and Color
// layers whose pixels start at zero.
#pragma once

#include <string>

#include "frame/layer.h"

namespace zr {

// New layers owned by the caller; null when their storage cannot be made.
LayerT<float>* createImageFloatLayer(const std::string& name, const Resolution& resolution);
LayerT<Color>* createImageColorLayer(const std::string& name, const Resolution& resolution);

} // namespace zr
