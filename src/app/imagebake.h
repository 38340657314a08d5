// The driver of every bake whose result is an image: the camera render
// (-r), the texture bake (-b) and the surface transfer (-s), and the last
// step of the image and region merges, which hand it a filled frame in
// merge mode so it only post-filters and writes the outputs.
#pragma once

#include "app/runinputs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr {

class Frame;
class GatherEventHandler;
class HLImageRender;
class IntersectionExtraDataRegistry;
class LayerObserver;
class RenderIOInterface;
class RunStatistics;
class Scene;
class ZRConfigBase;

// What a high-level image render is built from: the loaded scene, the
// configuration in use, and the run's observer, reporter, registry,
// statistics and gather event handler.
struct ImageRenderContext {
    uint32_t action;
    bool mergeMode;
    Scene& scene;
    ZRConfigBase& configuration;
    LayerObserver* observer;
    RenderIOInterface& reporter;
    IntersectionExtraDataRegistry& registry;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
};

// Makes the render of the action, owned by the caller; null for an action
// whose render the program does not have.
using ImageRenderFactory = std::function<HLImageRender*(const ImageRenderContext&)>;

// The program's renders: the camera render (1), the texture bake (2) and the
// surface transfer (3).
HLImageRender* createImageRender(const ImageRenderContext& context);

// Runs the action (1, 2 or 3) over the scene files and writes each target's
// outputs. `observerSlot` keeps a given observer; else the driver puts the
// preview (or, without display or window, a NullObserver) there for the
// caller to delete. Returns 0, 1223 (aborted), or a failure code:
// 0x20000000, 0x20000008 (a target without pixels), 0x20000009 (an empty
// render region), 0x2000000A (no valid render components), 0x2000000C (an
// image could not be written), 0x2000000D (the UV packing of a surface
// transfer failed), 0x20000002 (a file the run would write, the images,
// value ranges and packed configuration of every pass and target, is one of
// `inputs`: refused once the passes are built, before anything is written).
// A surface transfer whose packing changed the configuration writes the
// packed one to outputDirectory + outputBase + ".xml" before rendering with
// it. A camera render asked to show the final gather's ambient occlusion
// renders one "tpAO" pass and switches GI off in `configuration`.
uint32_t runImageBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, bool quitWhenDone, bool display,
    uint32_t outputFormat, RunStatistics& statistics, LayerObserver** observerSlot, RenderIOInterface& reporter,
    bool mergeMode, Frame& frame, const RunInputs& inputs = noRunInputs());

// The same with the renders made by `factory`.
uint32_t runImageBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, bool quitWhenDone, bool display,
    uint32_t outputFormat, RunStatistics& statistics, LayerObserver** observerSlot, RenderIOInterface& reporter,
    bool mergeMode, Frame& frame, const ImageRenderFactory& factory, const RunInputs& inputs = noRunInputs());

} // namespace zr
