// The program's own attributes in the headers of its frame images, read and
// written in one place.
#pragma once

#include <set>
#include <string>

#include <OpenEXR/ImfHeader.h>

namespace zr {

// The layers the header's NORMALIZED_LAYERS_ATTRIBUTE names; empty without
// it.
std::set<std::string> normalizedLayersOf(const Imf::Header& header);
// Names the layers in the header; nothing when there are none.
void addNormalizedLayers(Imf::Header& header, const std::set<std::string>& names);

} // namespace zr
