// Joining path tracer cache files into one cache file (-pmpt), optionally
// precalculating the merged points' irradiance, in the loaded scene when
// visibility is to be checked.
#pragma once

#include "app/runinputs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class PassThreadData;
class PathTracerCache;
class RenderIOInterface;
class ZRConfigBase;

// The -pmpt action. `spacing` is the cache's point size (0 or less: 0.5 %
// of the merged bounds' diagonal), `threshold` its normal cosine, or, with
// a scene and `checkVisibility`, the cosine whose doubled arc becomes the
// configuration's normal threshold. Writes outputDirectory directly
// followed by outputName. 0; 0x20000005 without inputs, for an input whose
// header cannot be read or that holds precalculated irradiance; 0x20000002,
// before anything is read, when that file is one of `runInputs` (or, once
// the scene is loaded, a texture it names); 0x20000000
// when the scene cannot be loaded, an input cannot be read or the result
// cannot be written.
uint32_t runPathTracerCacheMergeAction(const std::vector<std::string>& sceneFiles,
    const std::vector<std::string>& inputs, const std::string& outputDirectory, const std::string& outputName,
    ZRConfigBase& configuration, RenderIOInterface& reporter, float spacing, float threshold, bool checkVisibility,
    bool precalculate, const RunInputs& runInputs = noRunInputs());

// Adds every input's points to the cache, joining those within its point
// size, then builds its tree (precalculating with the record and reporter
// when asked and both are given) and saves it.
uint32_t mergePathTracerCacheFiles(PathTracerCache& cache, const std::vector<std::string>& inputs,
    const std::string& outputDirectory, const std::string& outputName, PassThreadData* shading,
    RenderIOInterface* reporter, bool precalculate);

// Loads the scene, sets the configuration's cache settings from the
// parameters, prepares the cache in the scene and merges in it; 0x20000002,
// before the merge, when the output is one of `runInputs` or of the
// textures the scene names.
uint32_t mergePathTracerCachesWithScene(PathTracerCache& cache, const std::vector<std::string>& sceneFiles,
    const std::vector<std::string>& inputs, const std::string& outputDirectory, const std::string& outputName,
    ZRConfigBase& configuration, RenderIOInterface& reporter, float spacing, float threshold, bool precalculate,
    const RunInputs& runInputs = noRunInputs());

} // namespace zr
