// Giving every input point cloud the points of the other inputs that lie
// near it (-pmbo), all inputs held in memory and compared pair by pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// Writes each input grown by copies of the other inputs' points strictly
// within `radius` of one of its own, to outputDirectory + outputName + "_" +
// the input's name as listed (outputDirectory + the name when outputName is
// empty). Each file is written whole under a temporary name beside it and
// then renamed over it, so a failed write leaves what was there. Returns 0;
// 0x20000005 without inputs; 0x20000000 when an input cannot be loaded;
// 0x2000000b, before any work, for an input of another kind than the first
// (array clouds: also another value count); 0x2000000C when an output could
// not be written, after the others were.
uint32_t runBoundaryOnlyMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, float radius);

} // namespace zr
