// The drivers of the bakes whose results are point clouds: the vertex bake
// (-vb) and vertex transfer (-vt), which write one cloud of per-vertex
// values per pass and target, and the point cloud bake (-pb), which shades
// the points of each target's input cloud.
#pragma once

#include "app/runinputs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr {

class GatherEventHandler;
class HLPointCloudRender;
class HLVertexRender;
class IntersectionExtraDataRegistry;
class RenderIOInterface;
class RunStatistics;
class Scene;
class ZRConfigBase;

// What a point cloud or vertex render is built from: the loaded scene, the
// configuration in use, the driver's reporter and the run's registry,
// statistics, gather event handler and output directory.
struct CloudRenderContext {
    uint32_t action;
    Scene& scene;
    ZRConfigBase& configuration;
    RenderIOInterface& reporter;
    IntersectionExtraDataRegistry& registry;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    const std::string& outputDirectory;
};

// Make the render of the action, owned by the caller; null for a render
// the program does not have.
using VertexRenderFactory = std::function<HLVertexRender*(const CloudRenderContext&)>;
using PointCloudRenderFactory = std::function<HLPointCloudRender*(const CloudRenderContext&)>;

// The program's renders.
HLVertexRender* createVertexRender(const CloudRenderContext& context);
HLPointCloudRender* createPointCloudRender(const CloudRenderContext& context);

// The vertex bake (4) or vertex transfer (5): writes each pass and target's
// cloud to outputDirectory + outputBase + "_" + target + "_" + pass + ".pc"
// (no base and "_" when outputBase is empty), reporting to a progress
// reporter of its own. Returns 0, 1223 (aborted, also when an abort ended
// the loops early or a script's set-up), 0x20000000 (also after a script
// failed during the bake: the clouds written so far stay), 0x20000002 (a
// cloud would be one of `inputs`: refused once the passes are known, before
// anything is written), 0x2000000A (no valid components, or a script's
// set-up failed) or 0x2000000C (a cloud could not be written).
uint32_t runVertexBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const RunInputs& inputs = noRunInputs());
// The same with the renders made by `factory`, reporting to `reporter`.
uint32_t runVertexBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const VertexRenderFactory& factory, RenderIOInterface& reporter, const RunInputs& inputs = noRunInputs());

// The point cloud bake (16): writes each pass and target's cloud, with the
// pass's wide output's values per point (4 without one), to outputDirectory
// + outputBase + "_" + the target's outputFile. Returns 0, 1223,
// 0x20000000, 0x20000002 (before any work, when a cloud would be one of
// `inputs`), 0x20000004 (another action), 0x2000000A or 0x2000000C.
uint32_t runPointCloudBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const RunInputs& inputs = noRunInputs());
uint32_t runPointCloudBakeAction(const std::vector<std::string>& sceneFiles, const std::string& outputDirectory,
    const std::string& outputBase, ZRConfigBase& configuration, uint32_t action, RunStatistics& statistics,
    const PointCloudRenderFactory& factory, RenderIOInterface& reporter, const RunInputs& inputs = noRunInputs());

} // namespace zr
