// The 8-bit writers: a Color layer as an uncompressed TGA file (with or
// without alpha) or as a JPEG file, one band of rows at a time, through the
// output colour correction and a dither seeded the same for every file, so
// that a frame always gives the same bytes.
#pragma once

#include <string>

#include "frame/layer.h"
#include "imageio/colorcorrectioninterface.h"

namespace zr {

// The seed of the dither generator, fixed for every file.
constexpr int32_t LDR_DITHER_SEED = 262484787;

// 32-bit pixels with alpha, else 24. False (logged) when the file could not
// be written completely, and then nothing replaces an earlier file of the
// name; a side above 65535 does not fit the format and is refused before the
// file is opened.
bool writeTGA(const std::string& path, LayerT<Color>& colorLayer, bool alpha,
              const ColorCorrectionSettings& correction, bool dither);

// Baseline JPEG at quality 100; `alpha` is accepted and not used.
bool writeJPEG(const std::string& path, LayerT<Color>& colorLayer, bool alpha,
               const ColorCorrectionSettings& correction, bool dither);

} // namespace zr
