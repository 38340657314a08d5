// The tiled OpenEXR writers: every layer of a frame in one file (with the
// list of rendered tiles), or one Color layer as a plain RGB(A) image. Both
// write 32-bit floats as the layers hold them and flip rows so that the
// file's first scanline is the frame's top row.
#pragma once

#include <string>

#include "frame/frame.h"
#include "platform/outputfile.h"

namespace zr {

// The header attribute that lists the active tiles, one '1' or '0' per tile,
// the top-left tile first. The name is the 31 characters that the format's
// attribute names hold.
extern const char* const ACTIVE_TILES_ATTRIBUTE;

// The header attribute (a list of strings) naming the layers whose values
// the bake normalised: a frame's marks (frame/normalizedlayers.h) of the
// layers the file holds. The frame readers mark them again.
extern const char* const NORMALIZED_LAYERS_ATTRIBUTE;

// Writes every non-view layer of the frame, and the attribute naming those
// of them marked normalised; alpha adds the A channel of Color
// layers. False when the frame has no layers, holds a layer kind that cannot
// be written, or the file could not be written completely (logged).
// `written`, when given, takes the file put in place (OutputFile::committed).
bool writeTiledEXRFrame(const std::string& path, Frame& frame, bool alpha,
                        CommittedOutput* written = nullptr);

// Writes the frame as writeTiledEXRFrame does, together with the channels of
// the file an earlier write of this process committed under the same `path`
// (`earlier`, of the frame's size) that belong to no layer the frame writes:
// a layer of the frame replaces the earlier one of its name, its mark too.
// A layer's channels are its name, its name and ".R" .. ".A", or its name
// and a component number. The earlier file is read a row of tiles at a
// time while the new file is written under a temporary name, which
// replaces it only once whole. It is read only while `path` resolves to it
// and its folder and name hold it (opened without following a link,
// compared by device and inode): a link or another file put at its name
// since fails the write with "it was replaced while it was written"
// (OUTPUT_REPLACED), and nothing found there is read or written. False,
// `path` as it was, when writeTiledEXRFrame would fail or `earlier` cannot
// be read (logged).
bool writeTiledEXRFrameAdding(const std::string& path, Frame& frame, bool alpha,
                              const CommittedOutput& earlier, CommittedOutput* written = nullptr);

// Writes one Color layer as channels R, G, B (and A).
bool writeEXR(const std::string& path, LayerT<Color>& colorLayer, bool alpha);

} // namespace zr
