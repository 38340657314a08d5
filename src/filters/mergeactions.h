// The -im and -rm actions: one texture frame assembled from several renders
// of one bake target (blended by their coverage, or laid out as tiles), then
// handed to the image bake driver, which runs the target's post-filters on
// it and writes the outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/region.h"

namespace zr {

class Frame;
class LayerObserver;
class RenderIOInterface;
class RunStatistics;
class ZRConfigBase;
template <class T> class LayerT;

// The image bake driver as the merges call it; its arguments in order:
// scene files, output directory, output base name, configuration, action,
// quit-when-done, display, output format, run statistics, observer slot,
// progress reporter, merge mode, frame. Returns the exit code.
using ImageBakeDriver = std::function<uint32_t(
    const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, bool quitWhenDone,
    bool display, uint32_t outputFormat, RunStatistics& statistics, LayerObserver** observerSlot,
    RenderIOInterface& reporter, bool mergeMode, Frame& frame)>;

// The actions handed to the driver: the texture bake's (-b) and the surface
// transfer's (-s).
constexpr uint32_t MERGE_TEXTURE_BAKE_ACTION = 2;
constexpr uint32_t MERGE_SURFACE_TRANSFER_ACTION = 3;

// Blends every input over the ones before by its clamped "Z" and calls the
// driver with the regrouped frame: every custom-float layer read back from
// its channels <name>0 .. <name>n-1, every colour from its R, G, B (A).
// Cuts the configuration's target list down to the merge target. Failure
// codes: 0x20000005 no inputs, 0x20000004 a render type other than
// TextureBake or SurfaceTransfer, 0x20000007 an unknown target, 0x20000009
// an input that cannot be read or does not fit (other layers, another
// resolution, a layer that is no float layer, layers its header marks
// normalised), 0x20000000 an input without "Z" (named, with every later one
// without it, before the failure).
uint32_t runImageMergeAction(const std::vector<std::string>& inputs, const std::string& targetName,
                             const std::vector<std::string>& sceneFiles, ZRConfigBase& configuration,
                             const std::string& outputBase, const std::string& outputDirectory,
                             bool display, uint32_t outputFormat, RunStatistics& statistics,
                             LayerObserver** observerSlot, RenderIOInterface& reporter,
                             const ImageBakeDriver& driver);

// Lays the inputs out as tiles, row by row in input order, and calls the
// driver like the image merge. Failure codes as there, 0x20000009 also for a
// tile that would reach past the frame's right or bottom edge or whose
// height differs from its row's, for tiles that leave texels of the frame
// uncovered, for a file given twice (under whatever path), and for an input
// without "Z" (named like the image merge names it).
uint32_t runRegionMergeAction(const std::vector<std::string>& inputs, const std::string& targetName,
                              const std::vector<std::string>& sceneFiles, ZRConfigBase& configuration,
                              const std::string& outputBase, const std::string& outputDirectory,
                              bool display, uint32_t outputFormat, RunStatistics& statistics,
                              LayerObserver** observerSlot, RenderIOInterface& reporter,
                              const ImageBakeDriver& driver);

// True when no input names a file an earlier one names, under whatever
// path; else logs "Merge input <input> is given twice" for the first that
// does. Inputs that name no file are left to their reader.
bool mergeInputsAreDistinct(const std::vector<std::string>& inputs);

// Fills the rectangle of the layer with the value; false after "Region
// outside layer!" when it does not lie inside the layer.
bool placeMergeRegion(LayerT<float>& layer, const Region& region, float value);

} // namespace zr
