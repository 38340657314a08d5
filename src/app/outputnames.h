// How the drivers name their output files, size each bake target and write
// the layer of one pass of one target as images.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class ColorCorrectionSettingsBase;
class Frame;
template <class T> class LayerT;
struct Color;
class ZRConfigBase;

// `name` without a trailing `extension` (with its dot), compared without
// regard to case ("render.TGA" gives "render", ".tga" gives ""); else `name`
// unchanged, also a name that is the extension's word alone ("tga").
std::string stripExtension(const std::string& name, const std::string& extension);

// The image size of a target with a resolution override: the override times
// the texture bake's resolution scale truncated to a whole number (0.5 gives
// 0, 1.5 gives 1).
Vec2<int> scaledTargetResolution(const Vec2<int>& resolutionOverride, float resolutionScale);

// For a texture bake (2) or surface transfer (3): when a target of that
// exact name has a resolution override, writes its scaled size into
// `resolution` and returns true (the first such entry wins). Else false,
// `resolution` untouched.
bool lookupTargetResolution(const ZRConfigBase& configuration, const std::string& targetName, uint32_t action,
    Vec2<int>& resolution);

// The names the program's renders give their targets, in render order, for
// the actions that name their outputs after them: "shape" for a camera
// render (1), the texture names of a texture bake (2), surface transfer (3)
// or vertex transfer (5), "targets" for a vertex bake (4); none for others.
std::vector<std::string> renderTargetNames(const ZRConfigBase& configuration, uint32_t action);

// True when a target of that size has pixels; else logs the refusal of the
// target ("BakeTextureTarget" or, for a surface transfer (3),
// "SurfaceTransferTexture") and returns false.
bool checkTargetPixels(uint32_t action, const std::string& targetName, const Vec2<int>& size);

// The per-layer image file name of the format (1, 3, 4, 5):
// directory + [base without the extension + "_"] + target + "_" + layer +
// extension.
std::string layerImageName(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, const std::string& outputDirectory);

// The file of one pass of a point cloud bake target in a run of several
// passes: `outputFile` with "_" and the pass's name before its last
// extension, which keeps deciding the file's kind ("cloud.xml" gives
// "cloud_tpIllumination.xml", "sub.d/cloud" "sub.d/cloud_tpIllumination").
std::string pointCloudPassFile(const std::string& outputFile, const std::string& passName);

// Writes the colour layer under its per-layer image name in the format;
// formats 0, 2 and above 5 write nothing and succeed. The writer's result.
bool saveImageByExtension(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, LayerT<Color>& colorLayer, const ColorCorrectionSettingsBase& correction,
    bool dither, const std::string& outputDirectory);

// Writes the frame's layer `layerName`: a colour layer as one image; a
// custom-float layer of n components as ceil(n / 4) images of four
// components each, named "<layer> <i>" when there is more than one. A
// missing layer, or one of another kind, writes nothing and succeeds.
bool writeTargetLayerImages(uint32_t outputFormat, const std::string& outputBase, const std::string& targetName,
    const std::string& layerName, Frame& frame, const ColorCorrectionSettingsBase& correction, bool dither,
    const std::string& outputDirectory);

} // namespace zr
