// Renders the current pass into its layer of the frame through a renderer.
#pragma once

#include "frame/region.h"
#include "platform/renderio.h"

#include <string>
#include <utility>
#include <vector>

namespace zr {

class GatherEventHandler;
class PassThreadData;
class RendererInterface;
class SampleGenerator;
class TileRenderer;

// The layers of a target at one time: those a render-frame command makes for
// an output of `components` floats a pixel (-1: a colour layer), with "Z"
// and "MV" as the frame settings ask, and the copies that each step after
// it makes beside them while it runs.
struct TargetLayers {
    int components = -1;
    std::vector<LayerCopies> steps;
};

class RenderFrameCommand : public FrameCommand {
public:
    // Borrows everything; `title` is the progress title ("Baking Texture").
    RenderFrameCommand(PassThreadData* passData, RendererInterface* renderer, GatherEventHandler* events,
        SampleGenerator* sampler, const std::string& title, const std::string& name);

    // The target the frame is rendered for. With a name, a layer whose
    // storage cannot be had is reported once with the target's size, what
    // all its layers need and the folder of the temporary files.
    void setTargetName(const std::string& name) { m_targetName = name; }
    // The target's layers in the phases its render runs from this command
    // on: its own steps after it and, for a prepass, the target's passes.
    // Before the command reserves a layer, the temporary folder must hold
    // the largest phase (this command's own layers count as one) at once,
    // or the command fails at once; a named target is then reported with
    // what that phase needs.
    void setTargetPhases(std::vector<TargetLayers> phases) { m_phases = std::move(phases); }

    using FrameCommand::execute;
    // False when a layer could not be had or the run was aborted.
    bool execute(Frame& frame, std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

private:
    // `bytes`: what the target's layers need at once.
    void reportUnallocated(const Resolution& resolution, double bytes) const;

    RendererInterface* m_renderer;
    GatherEventHandler* m_events;
    PassThreadData* m_passData;
    SampleGenerator* m_sampler;
    std::string m_title;
    std::string m_targetName;
    std::vector<TargetLayers> m_phases;
};

// The GI library's way to a render-frame command (its creation hook).
FrameCommand* createRenderFrameCommand(PassThreadData* passData, TileRenderer* renderer, GatherEventHandler* events,
    SampleGenerator* sampler, const std::string& title, const std::string& name);

} // namespace zr
