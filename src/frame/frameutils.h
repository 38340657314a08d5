// Cropping frames: copies of a rectangle of a frame's layers, so that a
// render region can be written out as images of its own size.
#pragma once

#include <string>

#include "frame/frame.h"

namespace zr {

// The region is in the source frame's coordinates and must lie inside every
// layer cropped; source and target are different frames. The copies are new
// layers chosen by pixel kind (bool, float and colour become tiled layers of
// 64 x 64 tiles, custom float a linear layer), never views; each keeps the
// name and the view flag of its source; the target takes the source's marks
// of normalised layers.
class FrameUtils {
public:
    // Resets the target to the region's size and copies every layer of the
    // source into it; a layer that cannot be copied is logged and skipped.
    static void crop(const Frame& source, Frame& target, const Region& region);
    // The same for one layer.
    static void crop(const Frame& source, Frame& target, const Region& region,
                     const std::string& layerName);
    // A new layer, owned by the caller, holding the region of the named
    // layer; null (logged) when it is missing or of an unknown kind.
    static Layer* cropLayer(const Frame& source, const Region& region,
                            const std::string& layerName);
};

} // namespace zr
