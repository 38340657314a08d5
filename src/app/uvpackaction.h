// The UV pack action (-uvpack): loads the scene, packs the UV charts of the
// surface transfer textures into atlases and writes the configuration that
// results.
#pragma once

#include "app/runinputs.h"
#include "schema/configroot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class RenderIOInterface;

// Writes the packed configuration (or, with nothing to pack, the loaded one)
// to outputDirectory + outputBase without a trailing ".xml" in any case +
// ".xml". 0 on success; 0x20000002, before the scene is loaded, when that
// file is one of `inputs`; 0x20000000 when the scene cannot be loaded;
// 0x2000000d when packing fails; 0x2000000c when the file cannot be written.
uint32_t runUVPackAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, RenderIOInterface& reporter,
    const RunInputs& inputs = noRunInputs());

} // namespace zr
