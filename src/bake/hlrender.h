// The protocol through which the action drivers run every output mode: a
// render is asked for its GI prepasses, passes and targets and is stepped
// through them; the family bases add the rendering calls with the
// arguments of what the family produces. Also the helpers that several
// renders share: the UV rectangle a bake covers and the integrator counts
// of the run statistics.
#pragma once

#include "bake/renderpassmap.h"
#include "platform/renderio.h"
#include "tilerender/meshsearch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class Frame;
class GatherEventHandler;
class GIManagerImpl;
class Instance;
class Scene;
class PointCloud;
class RunStatistics;
class TextureBakeSettingsBase;
struct Region;

// Results of the operations that can fail.
enum : uint32_t {
    RENDER_OK = 0,
    // The run was aborted; seen after the render's commands ran.
    RENDER_ABORTED = 1,
    // The render gave up for a reason it logged.
    RENDER_FAILED = 2,
};

class HLRenderInterface {
public:
    // Builds the near-square factor table the tile orders read.
    HLRenderInterface();
    virtual ~HLRenderInterface() = default;
    HLRenderInterface(const HLRenderInterface&) = delete;
    HLRenderInterface& operator=(const HLRenderInterface&) = delete;

    // Keeps the driver's outputs; 2 when there is nothing to render.
    virtual uint32_t init(RenderPassMap* outputs) = 0;
    virtual void resetPrepasses() = 0;
    virtual bool nextPrepass() = 0;
    virtual uint32_t runPrepassStep() = 0;
    virtual uint32_t finishPrepasses() = 0;
    virtual void beginPasses() = 0;
    // The next pass in name order, null after the last.
    virtual RenderPass* nextPass() = 0;
    // Prepares the next target and writes its display name; false after
    // the last.
    virtual bool nextTarget(std::string& name) = 0;
    virtual uint32_t getNumPrepasses() = 0;
    virtual uint32_t getNumPasses() = 0;
    virtual uint32_t getNumTargets() = 0;
    // The GI integrators write the cache files they keep for later runs,
    // once, and only when every prepass ran to its end (a merge runs none).
    // The driver calls it when the run did all it was asked for; a run that
    // fails, is aborted or unwinds leaves those files as they were.
    virtual void endRender() = 0;
};

// Renders that fill the layers of a frame.
class HLImageRender : public HLRenderInterface {
public:
    virtual uint32_t renderTarget(Frame* frame, const std::string& passName) = 0;
    virtual uint32_t renderPrepassTarget(Frame* frame) = 0;
    // The copies of a target's layers the driver makes after a target's
    // commands to write them (none by default): they count with the layers
    // the target holds at once.
    virtual void setWrittenCopies(const LayerCopies& copies) = 0;
};

// Renders that give one new point cloud per target.
class HLVertexRender : public HLRenderInterface {
public:
    virtual uint32_t renderTarget(PointCloud*& result) = 0;
    virtual uint32_t renderPrepassTarget() = 0;
};

// Renders that shade the points of an input cloud into an output cloud.
class HLPointCloudRender : public HLRenderInterface {
public:
    virtual uint32_t renderTarget(PointCloud* input, PointCloud* output) = 0;
    virtual uint32_t renderPrepassTarget(PointCloud* input) = 0;
};

// The UV rectangle that a bake of `instances` covers, as the settings'
// range type chooses it.
UVRange computeUVRange(const std::vector<const Instance*>& instances, const TextureBakeSettingsBase& settings);

// The part of `uv` (the rectangle that the full region covers) that the
// pixel region `region` covers. A full region without width or height
// covers nothing: the result is invalid.
UVRange regionToUVRect(const UVRange& uv, const Region& full, const Region& region);

// The end of a render's GI work: RenderEnd, on which the integrators write
// the cache files they keep for later runs, fired once and only after
// prepasses that ran to their end (a merge runs none): a cache from
// prepasses cut short would replace a good file.
class GICacheEnd {
public:
    // The prepasses start again, or have finished (`finished`: all of them
    // to their end).
    void restart() { prepassesFinished = false; }
    void finish(bool finished) { prepassesFinished = finished; }
    // Fires RenderEnd on `events` when the prepasses finished and it was not
    // fired yet.
    void fire(GatherEventHandler& events);

private:
    bool prepassesFinished = false;
    bool fired = false;
};

// Adds the GI manager's integrator point counts and sizes to the current
// target of the run statistics; nothing for a role whose counts are 0.
void addIntegratorStatistics(const GIManagerImpl& manager, RunStatistics& statistics);

// False, after "Scene Bounding Box is broken, not rendering (...)", when the
// box of the scene's instances has finite extents but a diagonal that
// overflows single precision: rays would get no finite length across it.
bool sceneDiagonalIsFinite(const Scene& scene);

} // namespace zr
