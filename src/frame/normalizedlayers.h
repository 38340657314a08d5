// Which layers of a frame hold values that a filter normalised. A normalised
// layer of six values looks like a raw one, so the mark travels with the
// frame (a cropped copy keeps it) and into its multi-layer OpenEXR image,
// where a merge reads it back and refuses to normalise the values again.
#pragma once

#include <set>
#include <string>

#include "frame/frame.h"

namespace zr {

// The marked names, in name order; empty when none is marked. A mark may
// name a layer the frame no longer holds: readers take it together with the
// frame's layers.
std::set<std::string> normalizedLayers(const Frame& frame);
void markNormalizedLayer(Frame& frame, const std::string& name);
// Replaces every mark of the frame; an empty set removes them.
void setNormalizedLayers(Frame& frame, const std::set<std::string>& names);

} // namespace zr
